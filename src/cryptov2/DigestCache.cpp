/*
 * Caches message digests of buffers so that hashing the same bytes again can be skipped. An entry
 * is keyed by buffer address, size and digest method, and also holds a 64-bit fingerprint of the
 * bytes. The fingerprint catches a buffer reused at the same address with changed contents.
 * cachedDigest computes the digest and fingerprint in one pass and fills four slots in turn under
 * a mutex, and forgetCachedDigests empties every slot.
 */
#include "cryptov2/DigestCache.h"

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

namespace qvcrypto {
namespace {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t P3 = 0x165667B19E3779F9ULL;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ULL;

// r must lie between 1 and 63, since a shift by 64 is undefined; every call here passes a constant
// in that range.
inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
// memcpy reads eight bytes with no alignment requirement, in host byte order, so fingerprints
// depend on the machine's endianness.
inline uint64_t read64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t round64(uint64_t acc, uint64_t input) {
    acc += input * P2;
    acc = rotl(acc, 31);
    return acc * P1;
}
inline uint64_t merge(uint64_t acc, uint64_t val) {
    acc ^= round64(0, val);
    return acc * P1 + P4;
}

// Streaming fingerprint state, fed in blocks whose size is a multiple of 32.
struct Fingerprint {
    uint64_t v1 = P1 + P2, v2 = P2, v3 = 0, v4 = 0 - P1;
    uint64_t total = 0;
    // Only whole 32-byte groups are mixed, yet total grows by all of n; callers pass multiples of
    // 32 and give the rest to finish.
    void blocks(const uint8_t* p, size_t n) {
        const uint8_t* end = p + n;
        for (; p + 32 <= end; p += 32) {
            v1 = round64(v1, read64(p));
            v2 = round64(v2, read64(p + 8));
            v3 = round64(v3, read64(p + 16));
            v4 = round64(v4, read64(p + 24));
        }
        total += n;
    }
    // tail holds fewer than 32 bytes; they are mixed in eight at a time, then byte by byte, before
    // the final shift-and-multiply steps.
    uint64_t finish(const uint8_t* tail, size_t n) {
        uint64_t h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = merge(merge(merge(merge(h, v1), v2), v3), v4);
        h += total + n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) h = rotl(h ^ round64(0, read64(tail + i)), 27) * P1 + P4;
        for (; i < n; ++i) h = rotl(h ^ (tail[i] * P5), 11) * P1;
        h ^= h >> 33;
        h *= P2;
        h ^= h >> 29;
        h *= P3;
        h ^= h >> 32;
        return h;
    }
};

// A cache slot: its digest is reused only for the same address, size and digest method, and only
// while the fingerprint of the current bytes still matches.
struct Entry {
    const void* address = nullptr;
    size_t size = 0;
    const EVP_MD* md = nullptr;
    uint64_t fingerprint = 0;
    binary_data_t digest;
};

// Slots are replaced in turn through g_next, so a fifth digest overwrites the first slot.
constexpr size_t kSlots = 4;
std::mutex g_mutex;
Entry g_entries[kSlots];
size_t g_next = 0;

// A multiple of 32, so the fingerprint built chunk by chunk equals fingerprint64 over the whole
// buffer.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

void forgetCachedDigests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Entry& e : g_entries) e = Entry();
}

uint64_t fingerprint64(const uint8_t* data, size_t size) {
    Fingerprint fp;
    // E.g. size 100 gives whole 96 and a 4-byte tail.
    const size_t whole = size - size % 32;
    fp.blocks(data, whole);
    return fp.finish(data + whole, size - whole);
}

bool cachedDigest(const binary_data_t& data, const EVP_MD* md, binary_data_t& digest) {
    if (!md) return false;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        for (const Entry& e : g_entries) {
            if (e.md != md || e.address != data.data() || e.size != data.size() || e.digest.empty()) continue;
            // The entry is copied and the lock dropped before fingerprinting, so a long buffer
            // does not hold the mutex; only the first matching slot is tried, and a mismatch falls
            // through to recomputing.
            const Entry candidate = e;
            lock.unlock();
            if (fingerprint64(data.data(), data.size()) == candidate.fingerprint) {
                digest = candidate.digest;
                return true;
            }
            break;
        }
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return false;
    }
    Fingerprint fp;
    const uint8_t* p = data.data();
    size_t left = data.size();
    bool ok = true;
    // Digest and fingerprint are computed in one pass; e.g. 70000 bytes give one 65536-byte chunk,
    // then left 4464, whole 4448 and a 16-byte tail.
    while (ok && left >= kChunk) {
        ok = EVP_DigestUpdate(ctx, p, kChunk) == 1;
        fp.blocks(p, kChunk);
        p += kChunk;
        left -= kChunk;
    }
    const size_t whole = left - left % 32;
    if (ok && left) ok = EVP_DigestUpdate(ctx, p, left) == 1;
    fp.blocks(p, whole);
    const uint64_t print = fp.finish(p + whole, left - whole);
    unsigned int len = 0;
    binary_data_t out(EVP_MAX_MD_SIZE);
    if (ok) ok = EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    out.resize(len);
    digest = out;
    // An empty buffer's digest is returned but never cached.
    if (data.empty()) return true;
    std::lock_guard<std::mutex> lock(g_mutex);
    Entry& slot = g_entries[g_next];
    g_next = (g_next + 1) % kSlots;
    slot.address = data.data();
    slot.size = data.size();
    slot.md = md;
    slot.fingerprint = print;
    slot.digest = std::move(out);
    return true;
}

}  // namespace qvcrypto
