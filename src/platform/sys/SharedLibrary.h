#pragma once
// A shared library loaded at run time.
#include <string>

namespace qv::sys {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library (all symbols resolved now); false with error() set.
    bool load(const std::string& path);
    // The address of an exported symbol, or null with error() set.
    void* symbol(const std::string& name);
    const std::string& error() const { return lastError; }

private:
    void* handle = nullptr;
    std::string lastError;
};

}  // namespace qv::sys
