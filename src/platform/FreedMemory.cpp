/*
 * Returns freed heap pages to the system; it does nothing without glibc.
 */
#include "platform/FreedMemory.h"

#include <malloc.h>

namespace qv::memory {

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace qv::memory
