/*
 * Keeps the current export call's string size, variables block and stack top at file scope, where
 * popstring and setuservariable read them. storeCallGlobals must run first in each call, and every
 * export in the process shares these values.
 */
#include "install_helper/PluginApi.h"

#include <cstdlib>
#include <cstring>

namespace {
int g_stringsize = 0;
char* g_variables = nullptr;
installer_stack_t** g_stacktop = nullptr;
}  // namespace

void storeCallGlobals(int stringSize, char* variables, installer_stack_t** stacktop) {
    g_stringsize = stringSize;
    g_variables = variables;
    g_stacktop = stacktop;
}

int popstring(char* buffer, std::size_t bufferSize) {
    if (!g_stacktop || !*g_stacktop) return POP_EMPTY;
    installer_stack_t* entry = *g_stacktop;
    *g_stacktop = entry->next;
    const char* text = reinterpret_cast<const char*>(entry) + offsetof(installer_stack_t, text);
    // A string size of 0 or less gives a limit of 0, so every pop answers POP_TOO_LONG.
    const std::size_t limit = g_stringsize > 0 ? static_cast<std::size_t>(g_stringsize) : 0;
    const std::size_t length = ::strnlen(text, limit);
    int result = POP_OK;
    // With string size 1024 and a 1024-byte buffer, a 1023-character text is copied. A text of
    // 1024 characters has no zero within the limit, so it answers POP_TOO_LONG.
    if (length >= limit || length >= bufferSize) {
        if (bufferSize > 0) buffer[0] = '\0';
        result = POP_TOO_LONG;
    } else {
        std::memcpy(buffer, text, length + 1);
    }
    // The entry is already unlinked, so it is freed in every outcome.
    std::free(entry);
    return result;
}

void setuservariable(int index, const char* text) {
    if (!text || index < 0 || index >= INSTALLER_VARIABLE_COUNT || !g_variables || g_stringsize <= 0) return;
    // Variable i starts i times the string size bytes into the block.
    char* target = g_variables + static_cast<std::size_t>(index) * static_cast<std::size_t>(g_stringsize);
    const std::size_t length = ::strnlen(text, static_cast<std::size_t>(g_stringsize) - 1);
    std::memcpy(target, text, length);
    target[length] = '\0';
}
