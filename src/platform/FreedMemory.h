#pragma once

namespace qv::memory {

// Hands the memory that the allocator keeps after it was freed back to the
// system (the whole free pages of every arena). It takes time in proportion
// to the heap: call it after large frees, never on a hot path.
void returnFreedMemory();

}  // namespace qv::memory
