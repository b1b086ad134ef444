// Serves the stand-in of the information system's server on 127.0.0.1 until
// it receives SIGINT or SIGTERM. Prints the chosen port on its first line.
//
//   qv_standin_server [--port-file FILE] [--published-version X.Y.Z.W]
//                     [--hash HEX=STATUS]... [--point-overrides]
//
// --point-overrides writes the per-user URL overrides (in the registry store
// of the environment: QV_REGISTRY_DIR or the user's configuration directory)
// so that the programs started afterwards reach this server.

#include "support/StandInServer.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    qvtest::StandInServer server;
    bool pointOverrides = false;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--published-version" && i + 1 < argc) {
            server.setPublishedVersion(argv[++i]);
        } else if (arg == "--hash" && i + 1 < argc) {
            std::string v = argv[++i];
            std::size_t eq = v.find('=');
            if (eq != std::string::npos) server.setHashStatus(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
        } else if (arg == "--point-overrides") {
            pointOverrides = true;
        } else {
            std::cerr << "unknown argument: " << arg << std::endl;
            return 2;
        }
    }
    if (pointOverrides) server.pointOverridesHere();
    std::cout << server.port() << std::endl;
    if (!portFile.empty()) std::ofstream(portFile) << server.port() << "\n";

    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
