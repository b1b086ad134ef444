// The detached check over a fragment read from its file in blocks: the verdict
// and the digest handed back are about exactly the bytes read, whichever block
// of the file differs from what was signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CryptoTestUtil.h"
#include "Utils/FileUtils.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "support/TestEnv.h"
#include "support/TestPki.h"

using qv::crypto::CALG_GR3411_2012_256;
using qv::crypto::CRYPT_E_HASH_VALUE;
using qv::crypto::ERROR_ACCESS_DENIED_CODE;
using qv::crypto::ERROR_FILE_NOT_FOUND_CODE;
using qv::crypto::NTE_BAD_SIGNATURE;

namespace fs = std::filesystem;

namespace {

// The size unit the cases are built from, e.g. 3 * kBlock + 4321 is three whole units plus 4321
// bytes of a fourth.
constexpr size_t kBlock = 256 * 1024;

// Bytes of a fragment spanning several read blocks and ending inside one.
binary_data_t fragment(size_t size) {
    // Xorshift steps from a fixed seed give the same bytes for the same size, keeping the low byte
    // of each state.
    binary_data_t data(size);
    uint32_t x = 2463534242u;
    for (unsigned char& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return data;
}

// Hashes in memory with the algorithm the file digest is expected to carry, as the reference for
// what was read.
binary_data_t hashOf(const binary_data_t& data) {
    binary_data_t hash;
    CryptoV2::hashData(data, hash, CALG_GR3411_2012_256);
    return hash;
}

// A null change leaves the file as signed. withAttributes is handed to signDetached, and code is
// the expected result of pkcs7VerifyDetachedFile, 0 meaning verified.
struct FileCase {
    const char* name;
    size_t size;
    std::function<void(binary_data_t&)> change;  // what happens to the file after signing
    bool withAttributes;
    DWORD code;
};
// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class SignedFile : public cryptotest::SuitePkiTest, public ::testing::WithParamInterface<FileCase> {
protected:
    // Every test instance writes into its own fresh directory.
    fs::path dir = qvtest::freshDir();
};

TEST_P(SignedFile, IsJudgedAndDigestedByTheBytesRead) {
    const FileCase& c = GetParam();
    const binary_data_t signedBytes = fragment(c.size);
    const binary_data_t signature = pki->signDetached(signedBytes, pki->signer, true, c.withAttributes);
    binary_data_t onDisk = signedBytes;
    // Only the copy written to disk is changed; the signature still covers signedBytes.
    if (c.change) c.change(onDisk);
    const fs::path file = dir / "fragment.ogg";
    writeFileContents(file, onDisk);

    const CryptoV2::ContentFile content(file);
    ASSERT_TRUE(content.isOpen());
    const CERT_CONTEXT* signer = nullptr;
    CryptoV2::ContentDigest digest;
    // The signer out-parameter is set only on success and then belongs to the caller, who frees it
    // below.
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetachedFile(signature, content, &signer, &digest), c.code);
    if (c.code == 0) {
        ASSERT_NE(signer, nullptr);
        EXPECT_EQ(signer->encoded, pki->signer->der());
        qv::crypto::CertFreeCertificateContext(signer);
    } else {
        EXPECT_EQ(signer, nullptr);
    }
    // Refused or not, the digest is that of the file as it was read, never the signed one.
    EXPECT_EQ(digest.algId, CALG_GR3411_2012_256);
    // The digest is filled even when verification is refused, from the bytes on disk.
    EXPECT_EQ(digest.value, hashOf(onDisk));
    // Skipped for intact files, where both digests are equal.
    if (c.change) {
        EXPECT_NE(digest.value, hashOf(signedBytes));
    }

    // Hashing the same open file reads it from its start again.
    binary_data_t again;
    // The same ContentFile was already read by the verification, so an equal hash shows the read
    // restarts at the beginning.
    CryptoV2::hashFile(content, again, CALG_GR3411_2012_256);
    EXPECT_EQ(again, hashOf(onDisk));
}

// Changes one bit of the final byte, which lies in the fourth unit for the 3 * kBlock + 4321
// cases.
void flipLastByte(binary_data_t& b) { b.back() ^= 0x01; }
// Removes 1000 of the 4321 trailing bytes, so the file still ends inside its last unit.
void dropLastBlockPart(binary_data_t& b) { b.resize(b.size() - 1000); }
// Leaves exactly two whole units, dropping the third unit and the tail.
void cutAtBlockEnd(binary_data_t& b) { b.resize(2 * kBlock); }
// Turns an exact 2 * kBlock file into one with a single byte past the last whole unit.
void appendByte(binary_data_t& b) { b.push_back(0); }

// With signed attributes a changed file is reported as CRYPT_E_HASH_VALUE, while without them the
// same flip gives NTE_BAD_SIGNATURE. Empty and exact-multiple sizes must verify like the ragged
// one.
INSTANTIATE_TEST_SUITE_P(
    Streaming, SignedFile,
    ::testing::Values(
        FileCase{"Intact", 3 * kBlock + 4321, nullptr, true, 0},
        FileCase{"IntactExactBlocks", 2 * kBlock, nullptr, true, 0}, FileCase{"Empty", 0, nullptr, true, 0},
        FileCase{"ChangedInLastBlock", 3 * kBlock + 4321, flipLastByte, true, CRYPT_E_HASH_VALUE},
        FileCase{"TruncatedInLastBlock", 3 * kBlock + 4321, dropLastBlockPart, true, CRYPT_E_HASH_VALUE},
        FileCase{"TruncatedAtABlockEnd", 3 * kBlock + 4321, cutAtBlockEnd, true, CRYPT_E_HASH_VALUE},
        FileCase{"Extended", 2 * kBlock, appendByte, true, CRYPT_E_HASH_VALUE},
        FileCase{"NoAttributesIntact", kBlock + 17, nullptr, false, 0},
        FileCase{"NoAttributesChangedInLastBlock", kBlock + 17, flipLastByte, false, NTE_BAD_SIGNATURE}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// path builds the file name from the test's fresh directory, and code is the expected open error,
// also expected back from verification and hashing.
struct UnopenedCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> path;
    DWORD code;
};
void PrintTo(const UnopenedCase& c, std::ostream* os) { *os << c.name; }

class UnopenedFile : public ::testing::TestWithParam<UnopenedCase> {};

TEST_P(UnopenedFile, GivesTheOpenErrorAndNoDigest) {
    // A static local PKI is made once for all instances, since making keys is slow, and lives
    // until program exit.
    static qvtest::TestPki pki;
    const fs::path dir = qvtest::freshDir();
    const binary_data_t data = fragment(100);
    const binary_data_t signature = pki.signDetached(data, pki.signer);
    const CryptoV2::ContentFile content(GetParam().path(dir));
    EXPECT_FALSE(content.isOpen());
    EXPECT_EQ(content.openError(), GetParam().code);
    const CERT_CONTEXT* signer = nullptr;
    CryptoV2::ContentDigest digest;
    // The digest is filled beforehand so the checks below prove verification clears it rather than
    // leaving it alone.
    digest.algId = CALG_GR3411_2012_256;
    digest.value = hashOf(data);
    // Verification of an unopened file returns its open error, not a signature error.
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetachedFile(signature, content, &signer, &digest), GetParam().code);
    EXPECT_EQ(signer, nullptr);
    EXPECT_EQ(digest.algId, 0u);
    EXPECT_TRUE(digest.value.empty());
    binary_data_t hash;
    // hashFile must throw a CryptoException carrying the open error and leave the output empty.
    try {
        CryptoV2::hashFile(content, hash, CALG_GR3411_2012_256);
        ADD_FAILURE() << "hashFile of an unopened file returned";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.errorCode, GetParam().code);
    }
    EXPECT_TRUE(hash.empty());
}

// Both a missing file and an empty path give file not found, while opening a directory gives
// access denied.
INSTANTIATE_TEST_SUITE_P(
    Streaming, UnopenedFile,
    ::testing::Values(
        UnopenedCase{"Missing", [](const fs::path& d) { return d / "none.ogg"; }, ERROR_FILE_NOT_FOUND_CODE},
        UnopenedCase{"NoPath", [](const fs::path&) { return fs::path(); }, ERROR_FILE_NOT_FOUND_CODE},
        UnopenedCase{"Directory", [](const fs::path& d) { return d; }, ERROR_ACCESS_DENIED_CODE}),
    [](const ::testing::TestParamInfo<UnopenedCase>& info) { return std::string(info.param.name); });

}  // namespace
