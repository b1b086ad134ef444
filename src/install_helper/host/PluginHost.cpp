/*
 * Plays the installer's side for the host tool. Entries are allocated with calloc using
 * installerStackEntrySize, so the plug-in's popstring can free them with free. Variables sit in
 * one vector of 25 slots, each the string size wide. call passes the address of top, so pops
 * inside an export update the stack here.
 */
#include "install_helper/host/PluginHost.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

// A string size below 1 becomes 1, so every slot has room for its zero.
PluginHost::PluginHost(int stringSize)
    : size(stringSize > 0 ? stringSize : 1),
      variables(static_cast<std::size_t>(size) * INSTALLER_VARIABLE_COUNT, '\0') {}

PluginHost::~PluginHost() { clearStack(); }

void PluginHost::push(const std::string& text) {
    auto* entry = static_cast<installer_stack_t*>(std::calloc(1, installerStackEntrySize(size)));
    if (!entry) throw std::bad_alloc();
    char* target = reinterpret_cast<char*>(entry) + offsetof(installer_stack_t, text);
    // With string size 4, "hello" is stored as "hel".
    const std::size_t length = text.size() < static_cast<std::size_t>(size) ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
    entry->next = top;
    top = entry;
}

void PluginHost::pushArguments(const std::vector<std::string>& arguments) {
    // Pushed from last to first: {"a", "b"} leaves "a" on top.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) push(*it);
}

void PluginHost::call(installer_export_t function) {
    function(nullptr, size, variables.data(), &top, nullptr);
}

std::string PluginHost::variable(int index) const {
    if (index < 0 || index >= INSTALLER_VARIABLE_COUNT) throw std::out_of_range("variable index");
    const char* text = variables.data() + static_cast<std::size_t>(index) * size;
    // Bounded by the slot width, because an export may fill a slot with no zero.
    return std::string(text, ::strnlen(text, static_cast<std::size_t>(size)));
}

void PluginHost::setVariable(int index, const std::string& text) {
    if (index < 0 || index >= INSTALLER_VARIABLE_COUNT) throw std::out_of_range("variable index");
    char* target = variables.data() + static_cast<std::size_t>(index) * size;
    const std::size_t length = text.size() < static_cast<std::size_t>(size) ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::size_t PluginHost::stackDepth() const {
    std::size_t depth = 0;
    for (installer_stack_t* entry = top; entry; entry = entry->next) ++depth;
    return depth;
}

// Frees whatever an export left on the stack; the destructor calls it too.
void PluginHost::clearStack() {
    while (top) {
        installer_stack_t* next = top->next;
        std::free(top);
        top = next;
    }
}
