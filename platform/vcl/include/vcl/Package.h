// Package resources and the loader side of a runtime package.
//
// A package (a shared library) exports one TPackageInfo under the name
// PX3700_PACKAGE_INFO_SYMBOL: its resources and the entry that runs its Register
// functions.
// A design environment loads it with LoadPackage and reads both back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct TPackageResource {
    const char* Type; // "BITMAP", "DESCRIPTION"
    const char* Name; // e.g. the class name in capitals
    const unsigned char* Data;
    std::size_t Size;
};
struct TPackageInfo {
    const char* PackageName;
    const TPackageResource* Resources;
    std::size_t ResourceCount;
    void (*Register)();
};
}

// The exported symbol every package defines.
#define PX3700_PACKAGE_INFO_SYMBOL "PackageInfo"

namespace vcl {
struct LoadedResource {
    std::string type;
    std::string name;
    std::vector<unsigned char> data;
};

class LoadedPackage {
public:
    LoadedPackage(const LoadedPackage&) = delete;
    LoadedPackage& operator=(const LoadedPackage&) = delete;
    ~LoadedPackage();

    const std::string& Name() const { return name_; }
    const std::vector<LoadedResource>& Resources() const { return resources_; }
    const LoadedResource* Find(const std::string& type, const std::string& name) const;
    // Runs the package's Register functions, as installing it in the environment does.
    void Register() const;

private:
    friend class PackageLoader;
    LoadedPackage() = default;
    void* handle_ = nullptr;
    std::string name_;
    std::vector<LoadedResource> resources_;
    void (*register_)() = nullptr;
};

class PackageLoader {
public:
    // Loads the package at path. Throws std::runtime_error with the loader's reason
    // when the file is not a package.
    static std::unique_ptr<LoadedPackage> Load(const std::string& path);
};
} // namespace vcl
