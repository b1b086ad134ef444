// Every verdict and digest comes from the bytes given, even when a buffer is
// changed in place between calls (same address, same size), and the digest
// handed back by the detached check is the one hashData gives.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"
#include "support/TestPki.h"

using qv::crypto::CALG_GR3411_2012_256;
using qv::crypto::CRYPT_E_HASH_VALUE;
using qv::crypto::NTE_BAD_SIGNATURE;

namespace {


// The unkeyed 64-bit fingerprint that a removed digest cache trusted to tell
// whether a buffer had changed. Kept here only to build buffers that it
// cannot tell apart.
namespace retired {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t P3 = 0x165667B19E3779F9ULL;
constexpr uint64_t P4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t P5 = 0x27D4EB2F165667C5ULL;
constexpr uint64_t kLaneStart[4] = {P1 + P2, P2, 0, 0 - P1};

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
uint64_t read64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
uint64_t round64(uint64_t acc, uint64_t input) { return rotl(acc + input * P2, 31) * P1; }
uint64_t merge(uint64_t acc, uint64_t val) { return (acc ^ round64(0, val)) * P1 + P4; }

uint64_t fingerprint64(const uint8_t* data, size_t size) {
    uint64_t v[4] = {kLaneStart[0], kLaneStart[1], kLaneStart[2], kLaneStart[3]};
    const size_t whole = size - size % 32;
    for (size_t i = 0; i < whole; i += 32)
        for (int lane = 0; lane < 4; ++lane) v[lane] = round64(v[lane], read64(data + i + 8 * lane));
    uint64_t h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
    h = merge(merge(merge(merge(h, v[0]), v[1]), v[2]), v[3]);
    h += size;
    const uint8_t* tail = data + whole;
    const size_t n = size - whole;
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

uint64_t inverse(uint64_t odd) {
    uint64_t x = odd;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}

// State of one lane after the first `blocks` 32-byte blocks.
uint64_t laneAfter(const binary_data_t& d, int lane, size_t blocks) {
    uint64_t acc = kLaneStart[lane];
    for (size_t b = 0; b < blocks; ++b) acc = round64(acc, read64(d.data() + 32 * b + 8 * lane));
    return acc;
}

}  // namespace retired

binary_data_t fragment() {
    binary_data_t d(4096 + 13);  // whole blocks and a tail
    uint32_t x = 2463534242u;
    for (uint8_t& b : d) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return d;
}

binary_data_t streebog256(const binary_data_t& d) {
    EXPECT_TRUE(qv::crypto::gostEngineLoaded());
    const EVP_MD* md = EVP_get_digestbyname("md_gost12_256");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(d.data(), d.size(), out, &len, md, nullptr), 1);
    return binary_data_t(out, out + len);
}

void flipOneByte(binary_data_t& d) { d[1000] ^= 0x01; }

// Flips a byte of block 1 and rewrites 8 bytes of block 5 in the same lane so
// that the lane, and with it the whole retired fingerprint, ends as before.
void craftedBlockKeepingFingerprint(binary_data_t& d) {
    const binary_data_t genuine = d;
    const int lane = 1;
    const size_t target = 5;
    d[32 * 1 + 8 * lane + 3] ^= 0x01;
    const uint64_t before = retired::laneAfter(d, lane, target);
    const uint64_t wanted = retired::laneAfter(genuine, lane, target + 1);
    // wanted = rotl(before + x * P2, 31) * P1, solved for x
    const uint64_t x =
        (retired::rotl(wanted * retired::inverse(retired::P1), 33) - before) * retired::inverse(retired::P2);
    std::memcpy(d.data() + 32 * target + 8 * lane, &x, 8);
    ASSERT_NE(d, genuine);
    ASSERT_EQ(retired::fingerprint64(d.data(), d.size()),
              retired::fingerprint64(genuine.data(), genuine.size()));
}

struct InPlaceChange {
    const char* name;
    void (*apply)(binary_data_t&);
};

class ChangedInPlace : public ::testing::TestWithParam<InPlaceChange> {
protected:
    qvtest::TestPki pki;
};

TEST_P(ChangedInPlace, FailsTheDetachedCheckAndHashesToItsOwnDigest) {
    binary_data_t data = fragment();
    const binary_data_t sig = pki.signDetached(data, pki.signer);
    const uint8_t* const address = data.data();
    const size_t size = data.size();

    // The genuine buffer goes through every entry point first.
    CryptoV2::ContentDigest handed;
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, nullptr), 0u);
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, nullptr, &handed), 0u);
    binary_data_t genuineHash;
    CryptoV2::hashData(data, genuineHash, CALG_GR3411_2012_256);
    ASSERT_EQ(genuineHash, streebog256(data));
    ASSERT_EQ(handed.value, genuineHash);

    GetParam().apply(data);
    ASSERT_EQ(data.data(), address);
    ASSERT_EQ(data.size(), size);

    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer), CRYPT_E_HASH_VALUE);
    EXPECT_EQ(signer, nullptr);
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer, &handed), CRYPT_E_HASH_VALUE);
    EXPECT_EQ(signer, nullptr);
    EXPECT_EQ(handed.algId, 0u);
    EXPECT_TRUE(handed.value.empty());
    binary_data_t hash;
    CryptoV2::hashData(data, hash, CALG_GR3411_2012_256);
    EXPECT_EQ(hash, streebog256(data));
    EXPECT_NE(hash, genuineHash);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedInPlace,
                         ::testing::Values(InPlaceChange{"OneByteFlipped", flipOneByte},
                                           InPlaceChange{"CraftedBlockKeepsOldFingerprint",
                                                         craftedBlockKeepingFingerprint}),
                         [](const ::testing::TestParamInfo<InPlaceChange>& info) { return info.param.name; });

struct SignatureKind {
    const char* name;
    bool withAttributes;
    DWORD changedDataCode;  // what a changed byte of content gives
};

class HandedBackDigest : public ::testing::TestWithParam<SignatureKind> {
protected:
    qvtest::TestPki pki;
};

TEST_P(HandedBackDigest, EqualsHashDataWhenVerifiedAndIsEmptyOtherwise) {
    binary_data_t data = fragment();
    const binary_data_t sig = pki.signDetached(data, pki.signer, true, GetParam().withAttributes);
    binary_data_t hash;
    CryptoV2::hashData(data, hash, CALG_GR3411_2012_256);

    CryptoV2::ContentDigest handed;
    const CERT_CONTEXT* signer = nullptr;
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer, &handed), 0u);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(signer->encoded, pki.signer->der());
    qv::crypto::CertFreeCertificateContext(signer);
    EXPECT_EQ(handed.algId, CALG_GR3411_2012_256);
    EXPECT_EQ(handed.value, hash);

    // A failed check leaves nothing behind from an earlier success.
    binary_data_t changed = data;
    changed.back() ^= 0x80;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, changed, nullptr, &handed), GetParam().changedDataCode);
    EXPECT_EQ(handed.algId, 0u);
    EXPECT_TRUE(handed.value.empty());
    handed.algId = CALG_GR3411_2012_256;
    handed.value = hash;
    EXPECT_NE(CryptoV2::pkcs7VerifyDetached(binary_data_t(sig.begin(), sig.begin() + sig.size() / 2), data,
                                            nullptr, &handed),
              0u);
    EXPECT_EQ(handed.algId, 0u);
    EXPECT_TRUE(handed.value.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandedBackDigest,
                         ::testing::Values(SignatureKind{"SignedAttributes", true, CRYPT_E_HASH_VALUE},
                                           SignatureKind{"NoSignedAttributes", false, NTE_BAD_SIGNATURE}),
                         [](const ::testing::TestParamInfo<SignatureKind>& info) { return info.param.name; });

}  // namespace
