// A content file's reads stop at the block where its cancel predicate first
// answers true: nothing more is read, and the check or the digest over it
// gives the cancelled code instead of a verdict or a value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "support/TestEnv.h"

using qv::crypto::CALG_GR3411_2012_256;
using qv::crypto::ERROR_CANCELLED_CODE;
using qv::crypto::ERROR_READ_FAULT_CODE;
using qv::crypto::NTE_BAD_DATA;
using qv::crypto::NTE_BAD_HASH;

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 256 * 1024;
// Zeros in a sparse file: many blocks without the disk behind them.
constexpr size_t kFileSize = 32 * kBlock + 123;

// Runs one read of the file; 0 when every byte was taken in, else its code.
using Operation = std::function<DWORD(const CryptoV2::ContentFile&, const binary_data_t& signature)>;

DWORD readAll(const CryptoV2::ContentFile& content, const binary_data_t&) {
    size_t bytes = 0;
    const auto result = content.readBlocks([&bytes](const unsigned char*, size_t n) {
        bytes += n;
        return true;
    });
    if (result == CryptoV2::ContentFile::ReadResult::Whole) return bytes == kFileSize ? 0 : NTE_BAD_DATA;
    if (result == CryptoV2::ContentFile::ReadResult::Cancelled)
        return bytes == kBlock ? ERROR_CANCELLED_CODE : NTE_BAD_DATA;
    return ERROR_READ_FAULT_CODE;
}

DWORD verify(const CryptoV2::ContentFile& content, const binary_data_t& signature) {
    const CERT_CONTEXT* signer = nullptr;
    CryptoV2::ContentDigest digest;
    const DWORD code = CryptoV2::pkcs7VerifyDetachedFile(signature, content, &signer, &digest);
    // A signer and a digest only for bytes read whole.
    EXPECT_EQ(signer != nullptr, code == 0);
    EXPECT_EQ(digest.value.empty(), code != 0);
    if (signer) qv::crypto::CertFreeCertificateContext(signer);
    return code;
}

DWORD hash(const CryptoV2::ContentFile& content, const binary_data_t&) {
    const binary_data_t before(32, 0xAB);
    binary_data_t value = before;
    try {
        CryptoV2::hashFile(content, value, CALG_GR3411_2012_256);
    } catch (const CryptoException& e) {
        EXPECT_EQ(value, before);
        return e.errorCode;
    }
    binary_data_t expected;
    CryptoV2::hashData(binary_data_t(kFileSize, 0), expected, CALG_GR3411_2012_256);
    return value == expected ? 0 : NTE_BAD_HASH;
}

struct CancelCase {
    const char* name;
    Operation operation;
    int cancelAtCall;  // the predicate answers true from this call on; 0: never
    int expectedCalls;
    DWORD code;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelledRead : public cryptotest::SuitePkiTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledRead, StopsAtTheBlockWhereThePredicateAnswers) {
    const CancelCase& c = GetParam();
    const fs::path file = qvtest::freshDir() / "fragment.ogg";
    {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kFileSize)), 0);
        ::close(fd);
    }
    const binary_data_t signature = pki->signDetached(binary_data_t(kFileSize, 0), pki->signer);

    CryptoV2::ContentFile content(file);
    ASSERT_TRUE(content.isOpen());
    int calls = 0;
    content.cancelWhen([&calls, &c] {
        ++calls;
        return c.cancelAtCall != 0 && calls >= c.cancelAtCall;
    });
    EXPECT_EQ(c.operation(content, signature), c.code);
    // One call before every block read, and one that ends the reading.
    EXPECT_EQ(calls, c.expectedCalls);
}

constexpr int kAfterFirstBlock = 2;
constexpr int kWholeFile =
    static_cast<int>(kFileSize / kBlock) + 2;  // blocks, the last one short, and the end

INSTANTIATE_TEST_SUITE_P(
    ContentFile, CancelledRead,
    ::testing::Values(CancelCase{"ReadAfterFirstBlock", readAll, kAfterFirstBlock, 2, ERROR_CANCELLED_CODE},
                      CancelCase{"ReadNeverCancelled", readAll, 0, kWholeFile, 0},
                      CancelCase{"VerifyAfterFirstBlock", verify, kAfterFirstBlock, 2, ERROR_CANCELLED_CODE},
                      CancelCase{"VerifyNeverCancelled", verify, 0, kWholeFile, 0},
                      CancelCase{"HashAfterFirstBlock", hash, kAfterFirstBlock, 2, ERROR_CANCELLED_CODE},
                      CancelCase{"HashNeverCancelled", hash, 0, kWholeFile, 0}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

}  // namespace
