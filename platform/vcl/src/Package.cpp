// The package loader: the system's dynamic loader (LoadLibraryA on Windows, dlopen
// elsewhere) and the package's exported TPackageInfo.
#include "vcl/Package.h"

#include <stdexcept>

#ifdef _WIN32
#include "win32/ErrorText.h"
#include "win32/windows.h"
#else
#include <dlfcn.h>
#endif

namespace vcl {
namespace {

#ifdef _WIN32
void* OpenLibrary(const std::string& path, std::string& reason) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        reason = win32::ErrorText(GetLastError());
    return reinterpret_cast<void*>(module);
}
const void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}
#else
void* OpenLibrary(const std::string& path, std::string& reason) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        reason = dlerror();
    return library;
}
const void* FindSymbol(void* library, const char* name) {
    return dlsym(library, name);
}
void CloseLibrary(void* library) {
    dlclose(library);
}
#endif

} // namespace

LoadedPackage::~LoadedPackage() {
    if (handle_ != nullptr)
        CloseLibrary(handle_);
}

const LoadedResource* LoadedPackage::Find(const std::string& type, const std::string& name) const {
    for (const auto& r : resources_)
        if (r.type == type && r.name == name)
            return &r;
    return nullptr;
}

void LoadedPackage::Register() const {
    if (register_ != nullptr)
        register_();
}

std::unique_ptr<LoadedPackage> PackageLoader::Load(const std::string& path) {
    std::string reason;
    void* handle = OpenLibrary(path, reason);
    if (handle == nullptr)
        throw std::runtime_error("cannot load package " + path + ": " + reason);
    const auto* info =
        static_cast<const TPackageInfo*>(FindSymbol(handle, PX3700_PACKAGE_INFO_SYMBOL));
    if (info == nullptr) {
        CloseLibrary(handle);
        throw std::runtime_error(path + " is not a package: no " PX3700_PACKAGE_INFO_SYMBOL);
    }
    std::unique_ptr<LoadedPackage> package(new LoadedPackage());
    package->handle_ = handle;
    package->name_ = info->PackageName != nullptr ? info->PackageName : "";
    package->register_ = info->Register;
    for (std::size_t i = 0; i < info->ResourceCount; ++i) {
        const TPackageResource& r = info->Resources[i];
        package->resources_.push_back({r.Type, r.Name, {r.Data, r.Data + r.Size}});
    }
    return package;
}

} // namespace vcl
