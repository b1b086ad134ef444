#pragma once
// The installer's side of the plug-in interface: a variables block and an
// argument stack of one string size, handed to an export on each call.
#include <string>
#include <vector>

#include "install_helper/abi/InstallerAbi.h"

class PluginHost {
public:
    explicit PluginHost(int stringSize = 1024);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Pushes one entry on top; a text longer than the string size is cut.
    void push(const std::string& text);
    // Pushes the arguments of one call: the first ends up on top.
    void pushArguments(const std::vector<std::string>& arguments);
    void call(installer_export_t function);

    // Variable `index` (0 is $0).
    std::string variable(int index) const;
    void setVariable(int index, const std::string& text);
    std::size_t stackDepth() const;
    void clearStack();
    int stringSize() const { return size; }

private:
    int size;
    std::vector<char> variables;
    installer_stack_t* top = nullptr;
};
