#pragma once
// Which platform this build is for.

// False: this is not the Windows platform.
inline bool win32() { return false; }
