/*
 * Wraps dlopen, dlsym and dlclose around one handle. It closes the handle on reload and on
 * destruction and keeps the last dlerror text.
 */
#include "platform/sys/SharedLibrary.h"

#include <dlfcn.h>

namespace qv::sys {

SharedLibrary::~SharedLibrary() {
    if (handle) ::dlclose(handle);
}

bool SharedLibrary::load(const std::string& path) {
    if (handle) ::dlclose(handle);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        lastError = text ? text : "cannot load " + path;
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const std::string& name) {
    if (!handle) {
        lastError = "no library loaded";
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(handle, name.c_str());
    if (!address) {
        const char* text = ::dlerror();
        lastError = text ? text : "no symbol " + name;
    }
    return address;
}

}  // namespace qv::sys
