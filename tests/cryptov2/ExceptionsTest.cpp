/*
 * Checks the texts and codes of the crypto exceptions and of the system error strings.
 * CryptoException prefixes its message with "Крипто:" and, for a non-zero code, appends the system
 * text and the code in hex, taking the code from the last error when none is passed. The chain
 * exception turns trust bits into one line each, and the policy exception maps known error codes
 * to named lines; both keep errorCode at zero and are caught as CryptoException and as
 * std::exception.
 */
#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoException.h"
#include "platform/crypto/LastError.h"

using cryptotest::ansi;
using cryptotest::u8;
using qv::crypto::CERT_E_CHAINING;
using qv::crypto::CERT_E_UNTRUSTEDROOT;
using qv::crypto::CRYPT_E_HASH_VALUE;
using qv::crypto::CRYPT_E_NOT_FOUND;
using qv::crypto::CRYPT_E_REVOKED;
using qv::crypto::ERROR_NOT_FOUND_CODE;
using qv::crypto::NTE_BAD_SIGNATURE;
using qv::crypto::NTE_PROV_TYPE_NOT_DEF;

namespace {

struct MessageCase {
    const char* name;
    const char* message;  // UTF-8
    unsigned int code;
    // useLastError selects the constructor that reads the last error instead of taking code.
    bool useLastError;
    unsigned int lastError;
    const char* expected;  // UTF-8
};

class CryptoExceptionText : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CryptoExceptionText, ComposesPrefixSystemTextAndCode) {
    const MessageCase& c = GetParam();
    // Set before constructing, since the one-argument constructor reads the last error.
    qv::crypto::SetLastError(c.lastError);
    const CryptoException e =
        c.useLastError ? CryptoException(ansi(c.message)) : CryptoException(ansi(c.message), c.code);
    EXPECT_EQ(u8(e.what()), c.expected);
    EXPECT_EQ(u8(e.message), c.expected);
    EXPECT_EQ(e.errorCode, c.useLastError ? c.lastError : c.code);
}

// For a non-zero code the text is "Крипто: " + message + ": " + system text + " (0x%08X)". Without
// system text that gives "x:  (0x12345678)" with two spaces, and an empty message with
// CRYPT_E_NOT_FOUND yields "Крипто: <system text>: (0x80092004)". A code of 0 adds nothing,
// whatever the last error is.
INSTANTIATE_TEST_SUITE_P(
    Cases, CryptoExceptionText,
    ::testing::Values(
        MessageCase{"LastErrorZero", "x", 0, true, 0, "Крипто: x"},
        MessageCase{"LastErrorSet", "Ошибка CryptAcquireContext", 0, true, NTE_PROV_TYPE_NOT_DEF,
                    "Крипто: Ошибка CryptAcquireContext: Тип поставщика не определен. (0x80090017)"},
        MessageCase{"EmptyMessageWithCode", "", CRYPT_E_NOT_FOUND, false, 0,
                    "Крипто: Не удается найти объект или свойство.: (0x80092004)"},
        MessageCase{"CodeZeroIgnoresLastError", "x", 0, false, NTE_BAD_SIGNATURE, "Крипто: x"},
        MessageCase{"CodeWithoutSystemText", "x", 0x12345678, false, 0, "Крипто: x:  (0x12345678)"},
        MessageCase{"EmptyMessageNoSystemText", "", 0x12345678, false, 0, "Крипто: : (0x12345678)"},
        MessageCase{"BadSignature", "Ошибка проверки подписи", NTE_BAD_SIGNATURE, false, 0,
                    "Крипто: Ошибка проверки подписи: Неправильная подпись. (0x80090006)"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// Bits missing from the table give an empty message, and errorCode stays 0 even when bits are set.
TEST(CryptoGetChainException, NoKnownBitsGiveEmptyMessage) {
    EXPECT_EQ(std::string(CryptoGetChainException(0).what()), "");
    EXPECT_EQ(std::string(CryptoGetChainException(0x2).what()), "");
    EXPECT_EQ(CryptoGetChainException(0x41).errorCode, 0u);
}

// 0x41 is bits 0x01 and 0x40, giving two lines joined by one line feed. In 0x110000 the
// weak-signature line (0x100000) comes before the partial-chain line (0x10000), so the order
// follows the table, not bit value.
TEST(CryptoGetChainException, LinesFollowTableOrderWithoutFinalLineFeed) {
    EXPECT_EQ(
        u8(CryptoGetChainException(0x41).what()),
        "CERT_TRUST_IS_NOT_TIME_VALID: Срок действия сертификата цепочки закончился или еще не наступил\n"
        "CERT_TRUST_REVOCATION_STATUS_UNKNOWN: Устарел статус отзыва сертификата");
    EXPECT_EQ(u8(CryptoGetChainException(0x110000).what()),
              "CERT_TRUST_HAS_WEAK_SIGNATURE: Слабый алгоритм подписи (MD2 или MD5)\n"
              "CERT_TRUST_IS_PARTIAL_CHAIN: Неполная цепочка сертификатов");
    EXPECT_EQ(u8(CryptoGetChainException(0x1000040).what()),
              "CERT_TRUST_REVOCATION_STATUS_UNKNOWN: Устарел статус отзыва сертификата\n"
              "CERT_TRUST_IS_OFFLINE_REVOCATION: Устарел статус отзыва сертификата");
}

// Codes outside the named table fall back to the system text alone, and with no system text the
// message is empty; errorCode stays 0 either way.
TEST(CryptoVerifyChainPolicyException, KnownAndUnknownErrors) {
    CryptoVerifyChainPolicyException untrusted(static_cast<long>(CERT_E_UNTRUSTEDROOT));
    EXPECT_EQ(u8(untrusted.what()), "CERT_E_UNTRUSTEDROOT: Корневой сертификат не является доверенным");
    EXPECT_EQ(untrusted.errorCode, 0u);
    EXPECT_EQ(u8(CryptoVerifyChainPolicyException(static_cast<long>(CRYPT_E_REVOKED)).what()),
              "CRYPT_E_REVOKED: Подпись или сигнатура была отозвана");
    EXPECT_EQ(u8(CryptoVerifyChainPolicyException(static_cast<long>(NTE_BAD_SIGNATURE)).what()),
              "Неправильная подпись.");
    EXPECT_EQ(std::string(CryptoVerifyChainPolicyException(0x7777).what()), "");
}

// The system text comes back without its trailing line break, and an unknown code gives an empty
// string; LastErrorString reads the value set just before.
TEST(ErrorString, StripsLineBreaksAndIsEmptyForUnknownCodes) {
    EXPECT_EQ(u8(ErrorString(0)), "Операция успешно завершена.");
    EXPECT_EQ(u8(ErrorString(ERROR_NOT_FOUND_CODE)), "Элемент не найден.");
    EXPECT_EQ(ErrorString(0x7777), "");
    qv::crypto::SetLastError(CRYPT_E_HASH_VALUE);
    EXPECT_EQ(u8(LastErrorString()), "Неправильное значение хеша.");
}

// Both derived exceptions are caught through their bases and keep their own what() texts.
TEST(CryptoException, CatchingBaseCatchesDerivedClasses) {
    int caught = 0;
    try {
        throw CryptoGetChainException(0x20);
    } catch (const CryptoException& e) {
        ++caught;
        EXPECT_EQ(u8(e.what()),
                  "CERT_TRUST_IS_UNTRUSTED_ROOT: Корневой сертификат цепочки не является доверенным");
    }
    try {
        throw CryptoVerifyChainPolicyException(static_cast<long>(CERT_E_CHAINING));
    } catch (const std::exception& e) {
        ++caught;
        EXPECT_EQ(u8(e.what()), "CERT_E_CHAINING: Некорректная цепочка сертификатов");
    }
    EXPECT_EQ(caught, 2);
}

}  // namespace
