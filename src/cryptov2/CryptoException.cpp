/*
 * Builds the texts carried by crypto exceptions. The two public constructors put the "Крипто: "
 * prefix on a caller's message and add the system text and hex form of an error code. The derived
 * chain and policy exceptions go through the protected RawText constructor, which stores their
 * text unchanged with code 0. The tables hold UTF-8 source text, and convertFromUtf8 turns it into
 * the narrow encoding the header names.
 */
#include "cryptov2/CryptoException.h"

#include "Utils/StringUtils.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/crypto/LastError.h"

namespace {

// Three cases. Code 0 gives the prefix and message only. An empty message gives the system text
// and the code. Anything else gives message, system text and code, e.g. message "X" with code 5
// becomes "Крипто: X: <system text> (0x00000005)", since %.8x pads to eight hex digits.
std::string buildMessage(const std::string& message, unsigned int code) {
    if (code == 0) return composeString(convertFromUtf8("Крипто: %s").c_str(), message.c_str());
    if (message.empty())
        return composeString(convertFromUtf8("Крипто: %s: (0x%.8x)").c_str(), ErrorString(code).c_str(),
                             code);
    return composeString(convertFromUtf8("Крипто: %s: %s (0x%.8x)").c_str(), message.c_str(),
                         ErrorString(code).c_str(), code);
}

// Pairs one trust error bit of a chain status with the line describing it.
struct ChainLine {
    unsigned int bit;
    const char* text;
};

// The table's order is the order of lines in the message. Each text ends in a newline so that
// joined entries stack one per line.
const ChainLine kChainLines[] = {
    {qv::crypto::CERT_TRUST_IS_NOT_TIME_VALID,
     "CERT_TRUST_IS_NOT_TIME_VALID: Срок действия сертификата цепочки закончился или еще не наступил\n"},
    {qv::crypto::CERT_TRUST_IS_REVOKED, "CERT_TRUST_IS_REVOKED: Сертификат цепочки был отозван\n"},
    {qv::crypto::CERT_TRUST_IS_NOT_SIGNATURE_VALID,
     "CERT_TRUST_IS_NOT_SIGNATURE_VALID: Сертификат или один из сертификатов цепочки имеет некорректную "
     "подпись\n"},
    {qv::crypto::CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
     "CERT_TRUST_IS_NOT_VALID_FOR_USAGE: Цепочка сертификатов непригодня для использования\n"},
    {qv::crypto::CERT_TRUST_IS_UNTRUSTED_ROOT,
     "CERT_TRUST_IS_UNTRUSTED_ROOT: Корневой сертификат цепочки не является доверенным\n"},
    {qv::crypto::CERT_TRUST_REVOCATION_STATUS_UNKNOWN,
     "CERT_TRUST_REVOCATION_STATUS_UNKNOWN: Устарел статус отзыва сертификата\n"},
    {qv::crypto::CERT_TRUST_IS_CYCLIC, "CERT_TRUST_IS_CYCLIC: Циклическая цепочка\n"},
    {qv::crypto::CERT_TRUST_INVALID_EXTENSION,
     "CERT_TRUST_INVALID_EXTENSION: Сертификат цепочки имеет недопустимое расширение\n"},
    {qv::crypto::CERT_TRUST_INVALID_POLICY_CONSTRAINTS,
     "CERT_TRUST_INVALID_POLICY_CONSTRAINTS: Некорректное ограничение политики сертификата цепочки\n"},
    {qv::crypto::CERT_TRUST_INVALID_BASIC_CONSTRAINTS,
     "CERT_TRUST_INVALID_BASIC_CONSTRAINTS: Некорректное базовое ограничение сертификата цепочки\n"},
    {qv::crypto::CERT_TRUST_INVALID_NAME_CONSTRAINTS,
     "CERT_TRUST_INVALID_NAME_CONSTRAINTS: Некорректное ограничение имени сертификата цепочки\n"},
    {qv::crypto::CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT,
     "CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT: Неподдерживаемое расширение имени\n"},
    {qv::crypto::CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT,
     "CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT: Неопределенное расширение имени\n"},
    {qv::crypto::CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT,
     "CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT: Неразрешенное расширение имени\n"},
    {qv::crypto::CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
     "CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT: Исключенное расширение имени\n"},
    {qv::crypto::CERT_TRUST_IS_OFFLINE_REVOCATION,
     "CERT_TRUST_IS_OFFLINE_REVOCATION: Устарел статус отзыва сертификата\n"},
    {qv::crypto::CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY,
     "CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY: Отсутствует политика выдачи сертификата\n"},
    {qv::crypto::CERT_TRUST_IS_EXPLICIT_DISTRUST,
     "CERT_TRUST_IS_EXPLICIT_DISTRUST: Доверие к сертификату было отозвано явным образом\n"},
    {qv::crypto::CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT,
     "CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT: Сертификат не поддерживает критическое расширение\n"},
    {qv::crypto::CERT_TRUST_HAS_WEAK_SIGNATURE,
     "CERT_TRUST_HAS_WEAK_SIGNATURE: Слабый алгоритм подписи (MD2 или MD5)\n"},
    {qv::crypto::CERT_TRUST_IS_PARTIAL_CHAIN, "CERT_TRUST_IS_PARTIAL_CHAIN: Неполная цепочка сертификатов\n"},
    {qv::crypto::CERT_TRUST_CTL_IS_NOT_TIME_VALID,
     "CERT_TRUST_CTL_IS_NOT_TIME_VALID: Срок действия CTL закончился или еще не наступил\n"},
    {qv::crypto::CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID,
     "CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID: Подпись CTL некорректна\n"},
    {qv::crypto::CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE,
     "CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE: CTL непригоден для использования\n"},
};

// Every table entry whose bit is set in `status` adds its line. Bits not in the table add nothing,
// so a status holding only unknown bits gives an empty message. Example: REVOKED plus IS_CYCLIC
// gives two lines, the revoked line first.
std::string chainMessage(unsigned int status) {
    std::string text;
    for (const ChainLine& line : kChainLines)
        if (status & line.bit) text += line.text;
    // Every text ends in '\n', so this removes only the trailing newline of the last line. The
    // guard keeps pop_back off an empty string.
    if (!text.empty()) text.pop_back();
    // Conversion runs once, on the joined text, rather than per line.
    return convertFromUtf8(text);
}

// Maps one chain policy error code to its text.
struct PolicyLine {
    unsigned long error;
    const char* text;
};

const PolicyLine kPolicyLines[] = {
    {qv::crypto::CRYPT_E_REVOKED, "CRYPT_E_REVOKED: Подпись или сигнатура была отозвана"},
    {qv::crypto::CRYPT_E_NO_REVOCATION_CHECK,
     "CRYPT_E_NO_REVOCATION_CHECK: Ошибка проверки сертификата на отзыв"},
    {qv::crypto::CRYPT_E_REVOCATION_OFFLINE,
     "CRYPT_E_REVOCATION_OFFLINE: Недоступен сервер проверки сертификатов на отзыв"},
    {qv::crypto::TRUST_E_CERT_SIGNATURE, "TRUST_E_CERT_SIGNATURE: Подпись не может быть проверена"},
    {qv::crypto::TRUST_E_BASIC_CONSTRAINTS,
     "TRUST_E_BASIC_CONSTRAINTS: Некорректные базовые ограничения сертификата"},
    {qv::crypto::CERT_E_EXPIRED, "CERT_E_EXPIRED: Срок действия сертификата закончился или еще не наступил"},
    {qv::crypto::CERT_E_VALIDITYPERIODNESTING,
     "CERT_E_VALIDITYPERIODNESTING: Сроки действия цепочки сертификатов не пересекаются"},
    {qv::crypto::CERT_E_CRITICAL,
     "CERT_E_CRITICAL: Цель использования сертификата не совпадает с целью, указанной в УЦ"},
    {qv::crypto::CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT: Корневой сертификат не является доверенным"},
    {qv::crypto::CERT_E_CHAINING, "CERT_E_CHAINING: Некорректная цепочка сертификатов"},
    {qv::crypto::CERT_E_UNTRUSTEDTESTROOT, "CERT_E_UNTRUSTEDTESTROOT: Корневой сертификат является тестовым"},
    {qv::crypto::CERT_E_WRONG_USAGE,
     "CERT_E_WRONG_USAGE: Сертификат непригоден для запрошенного использования"},
    {qv::crypto::CERT_E_INVALID_POLICY, "CERT_E_INVALID_POLICY: Некорректная политика сертификата"},
    {qv::crypto::CERT_E_INVALID_NAME, "CERT_E_INVALID_NAME: Некорректное название сертификата"},
};

// Looks the code up in the table and falls back to the system text, which the header says may be
// empty.
std::string policyMessage(long error) {
    // The long is narrowed to unsigned int, then widened to unsigned long for the comparison, so a
    // negative value such as -1 matches an entry stored as 0xFFFFFFFF.
    const unsigned int code = static_cast<unsigned int>(error);
    for (const PolicyLine& line : kPolicyLines)
        if (line.error == code) return convertFromUtf8(line.text);
    return ErrorString(code);
}

}  // namespace

// The thread's last error is read first, before buildMessage's own calls run.
CryptoException::CryptoException(const std::string& msg) {
    errorCode = qv::crypto::GetLastError();
    message = buildMessage(msg, errorCode);
}

// A code of 0 here gives the prefixed message with no system text, which callers use to raise
// plain messages.
CryptoException::CryptoException(const std::string& msg, unsigned int code) : errorCode(code) {
    message = buildMessage(msg, code);
}

// The tag keeps this constructor for derived classes. The text is stored as given, with no prefix,
// and the code is 0.
CryptoException::CryptoException(RawText, const std::string& text) : message(text), errorCode(0) {}

CryptoException::~CryptoException() = default;

// The pointer stays valid while the exception lives and its public `message` is not changed.
const char* CryptoException::what() const noexcept { return message.c_str(); }

// Both derived constructors format their text before the base is built, so `what()` holds the full
// multi-line or looked-up text.
CryptoGetChainException::CryptoGetChainException(unsigned int errorStatus)
    : CryptoException(RawText{}, chainMessage(errorStatus)) {}

CryptoGetChainException::~CryptoGetChainException() = default;

CryptoVerifyChainPolicyException::CryptoVerifyChainPolicyException(long policyError)
    : CryptoException(RawText{}, policyMessage(policyError)) {}

CryptoVerifyChainPolicyException::~CryptoVerifyChainPolicyException() = default;
