#pragma once
// The GOST engine of libcrypto, loaded once per process and made the default
// for every method it offers.
#include "platform/crypto/CryptoTypes.h"

typedef struct evp_md_st EVP_MD;
typedef struct engine_st ENGINE;

namespace qv::crypto {

// False when the engine cannot be loaded or lacks GOST R 34.10/34.11-2012.
bool gostEngineLoaded();
ENGINE* gostEngine();

// Digest of a hash algorithm identifier (0x8021, 0x8022); null when unknown.
const EVP_MD* digestForAlg(ALG_ID alg);
const EVP_MD* gostDigest256();

// Drops what libcrypto left on this thread's error queue.
void clearOpensslErrors();

}  // namespace qv::crypto
