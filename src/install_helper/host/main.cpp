// install_helper_host [--string-size N] LIBRARY EXPORT [ARG...] [-- EXPORT [ARG...]]...
// Loads the plug-in, calls each export with its arguments on the stack (the
// first on top), as the installer does, and prints $0 after each call, one
// line per call. Exit code 0, or 2 for a usage error or a library or export
// that cannot be loaded.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install_helper/host/PluginHost.h"
#include "platform/sys/SharedLibrary.h"

int main(int argc, char** argv) {
    int index = 1;
    int stringSize = 1024;
    if (index + 1 < argc && std::string(argv[index]) == "--string-size") {
        stringSize = std::atoi(argv[index + 1]);
        index += 2;
    }
    if (index + 1 >= argc || stringSize <= 0) {
        std::fprintf(stderr, "usage: %s [--string-size N] LIBRARY EXPORT [ARG...] [-- EXPORT [ARG...]]...\n",
                     argv[0]);
        return 2;
    }
    qv::sys::SharedLibrary library;
    if (!library.load(argv[index++])) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 2;
    }
    PluginHost host(stringSize);
    while (index < argc) {
        const std::string name = argv[index++];
        std::vector<std::string> arguments;
        while (index < argc && std::string(argv[index]) != "--") arguments.push_back(argv[index++]);
        if (index < argc) ++index;
        auto function = reinterpret_cast<installer_export_t>(library.symbol(name));
        if (!function) {
            std::fprintf(stderr, "%s\n", library.error().c_str());
            return 2;
        }
        host.pushArguments(arguments);
        host.setVariable(0, "");
        host.call(function);
        std::printf("%s\n", host.variable(0).c_str());
        std::fflush(stdout);
    }
    if (host.stackDepth() != 0) std::fprintf(stderr, "entries left on the stack: %zu\n", host.stackDepth());
    return 0;
}
