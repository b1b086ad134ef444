#pragma once
// Calling the plug-in's exports as the installer does: in the test process
// (linked in) or through the host program in a process of its own.
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "install_helper/Exports.h"
#include "install_helper/host/PluginHost.h"

namespace ihtest {

// Calls the export with the arguments on a fresh stack; gives $0.
inline std::string callExport(installer_export_t function, const std::vector<std::string>& arguments = {},
                              std::size_t* leftOnStack = nullptr, int stringSize = 1024) {
    PluginHost host(stringSize);
    host.pushArguments(arguments);
    host.call(function);
    if (leftOnStack) *leftOnStack = host.stackDepth();
    return host.variable(0);
}

// The host's answer ($0) of one export call.
inline std::string callThroughHost(const std::string& exportName,
                                   const std::vector<std::string>& arguments = {},
                                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command{INSTALL_HELPER_LIBRARY, exportName};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int code = -1;
    auto lines = runHost(command, &code, environment);
    if (code != 0 || lines.size() != 1) return "<host failed: " + std::to_string(code) + ">";
    return lines[0];
}

}  // namespace ihtest
