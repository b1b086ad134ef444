#pragma once
// Digests of the last data buffers hashed by the verification and hashing
// operations, so that one buffer checked and then hashed is digested once.
// An entry is keyed by the buffer's address, size and digest, and is only
// handed out after a fast fingerprint of the buffer's current bytes matches
// the one taken while digesting: a changed buffer is digested again.
#include <cstddef>
#include <cstdint>

#include "platform/BinaryData.h"

typedef struct evp_md_st EVP_MD;

namespace qvcrypto {

// Non-cryptographic 64-bit fingerprint of a byte range (several GB/s).
uint64_t fingerprint64(const uint8_t* data, size_t size);

// Digest of the buffer under md, from the cache or computed (and then
// remembered). False when the digest cannot be computed.
bool cachedDigest(const binary_data_t& data, const EVP_MD* md, binary_data_t& digest);

// Drops every remembered digest (the next request digests its buffer).
void forgetCachedDigests();

}  // namespace qvcrypto
