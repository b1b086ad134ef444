#pragma once
// The installer's plug-in interface as this library and its host speak it.
//
// Every export has the signature of installer_export_t and C linkage. The
// installer hands over the string size (capacity in characters, terminating
// zero included, of every variable and every stack entry), its variables block
// (INSTALLER_VARIABLE_COUNT variables of string size characters one after the
// other; index 0 is $0) and the top of its argument stack: a singly linked list
// of entries, each allocated with malloc as the header plus string size
// characters. Whoever pops an entry frees it with free. Texts are 8-bit,
// zero-terminated, in the ANSI code page (Windows-1251). The extra parameters
// are not used.
#include <cstddef>

extern "C" {

#define INSTALLER_VARIABLE_COUNT 25

typedef struct installer_stack_t {
    struct installer_stack_t* next;
    char text[1];  // string size characters
} installer_stack_t;

typedef struct extra_parameters extra_parameters;

typedef void (*installer_export_t)(void* hwndParent, int string_size, char* variables,
                                   installer_stack_t** stacktop, extra_parameters* extra);

#define INSTALLER_EXPORT(name)                                                            \
    extern "C" __attribute__((visibility("default"))) void name(                          \
        void* hwndParent, int string_size, char* variables, installer_stack_t** stacktop, \
        extra_parameters* extra)
}

// Bytes of one stack entry of the given string size.
inline std::size_t installerStackEntrySize(int stringSize) {
    return offsetof(installer_stack_t, text) + (stringSize > 0 ? static_cast<std::size_t>(stringSize) : 1);
}
