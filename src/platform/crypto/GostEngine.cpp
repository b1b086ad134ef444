/*
 * Loads the libcrypto GOST engine once per process on first use and answers every later query from
 * that single load. Each public entry runs loadEngine through the same once flag, so g_engine and
 * g_loaded are written only there. Digest lookups return null until the 2012 key method and both
 * digests have been found.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/crypto/GostEngine.h"

#include "platform/crypto/OpenSslHandles.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <mutex>

namespace qv::crypto {
namespace {

std::once_flag g_once;
ENGINE* g_engine = nullptr;
bool g_loaded = false;

void loadEngine() {
    ENGINE_load_builtin_engines();
    EnginePtr e(ENGINE_by_id("gost"));
    if (!e || !ENGINE_init(e.get())) {
        e.reset();
        ERR_clear_error();
        return;
    }
    ENGINE_set_default(e.get(), ENGINE_METHOD_ALL);
    // Kept for the life of the process.
    g_engine = e.release();
    ENGINE* keyEngine = nullptr;
    // Looks the key method up by name; keyEngine receives the engine that supplies it, whose
    // reference is finished right away.
    const bool haveKeys = EVP_PKEY_asn1_find_str(&keyEngine, "gost2012_256", -1) != nullptr;
    if (keyEngine) ENGINE_finish(keyEngine);
    // Usable only when the key method and both digests are present; g_engine can stay set while
    // this is false.
    g_loaded = haveKeys && EVP_get_digestbyname("md_gost12_256") && EVP_get_digestbyname("md_gost12_512");
    ERR_clear_error();
}

}  // namespace

bool gostEngineLoaded() {
    std::call_once(g_once, loadEngine);
    return g_loaded;
}

ENGINE* gostEngine() {
    std::call_once(g_once, loadEngine);
    return g_engine;
}

const EVP_MD* digestForAlg(ALG_ID alg) {
    if (!gostEngineLoaded()) return nullptr;
    switch (alg) {
        case CALG_GR3411_2012_256:
            return EVP_get_digestbyname("md_gost12_256");
        case CALG_GR3411_2012_512:
            return EVP_get_digestbyname("md_gost12_512");
        default:
            return nullptr;
    }
}

const EVP_MD* gostDigest256() { return digestForAlg(CALG_GR3411_2012_256); }

void clearOpensslErrors() { ERR_clear_error(); }

}  // namespace qv::crypto
