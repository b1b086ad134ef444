#pragma once
// The plug-in's side of the installer interface: the arguments and answer of
// the export being called.
#include "install_helper/abi/InstallerAbi.h"

#include <cstddef>

// The per-call globals: stored at the start of every export.
void storeCallGlobals(int stringSize, char* variables, installer_stack_t** stacktop);

enum PopResult { POP_OK = 0, POP_EMPTY = 1, POP_TOO_LONG = 2 };

// Copies the top entry's text into the buffer, unlinks and frees the entry.
// POP_EMPTY when there is no stack or no entry; POP_TOO_LONG (buffer left
// empty, entry consumed) when the text with its zero does not fit the buffer
// or has no zero within the string size.
int popstring(char* buffer, std::size_t bufferSize);

// Copies the text into variable `index`, cut to string size - 1 characters.
// Nothing for a null text, an index outside 0..24 or no variables block.
void setuservariable(int index, const char* text);
