#include "vcl/Package.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vcl {

LoadedPackage::~LoadedPackage() {
    if (handle_ != nullptr)
        dlclose(handle_);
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
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("cannot load package " + path + ": " + dlerror());
    const auto* info = static_cast<const TPackageInfo*>(dlsym(handle, PX3700_PACKAGE_INFO_SYMBOL));
    if (info == nullptr) {
        dlclose(handle);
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
