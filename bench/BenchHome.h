#pragma once
// A private environment for a benchmark process: a new temporary folder with
// the home, crypto home and settings store below it (and any other folders
// named), the environment pointed at them, and a log that writes nothing.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "Utils/Log.h"

inline std::filesystem::path makeBenchHome(std::initializer_list<const char*> more = {}) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "qvbench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    const fs::path root = tmpl;
    for (const char* d : {"home", "crypto", "registry"}) fs::create_directories(root / d);
    for (const char* d : more) fs::create_directories(root / d);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("QV_CRYPTO_HOME", (root / "crypto").c_str(), 1);
    setenv("QV_REGISTRY_DIR", (root / "registry").c_str(), 1);
    LogThread::Instance()->InitLogObject(new VoidLogImpl());
    LogThread::Instance()->start();
    return root;
}
