#include "cryptov2/CryptoException.h"

#include "Utils/StringUtils.h"
#include "platform/crypto/LastError.h"

namespace {

std::string buildMessage(const std::string& message, unsigned int code) {
    if (code == 0) return composeString(convertFromUtf8("Крипто: %s").c_str(), message.c_str());
    if (message.empty())
        return composeString(convertFromUtf8("Крипто: %s: (0x%.8x)").c_str(), ErrorString(code).c_str(),
                             code);
    return composeString(convertFromUtf8("Крипто: %s: %s (0x%.8x)").c_str(), message.c_str(),
                         ErrorString(code).c_str(), code);
}

struct ChainLine {
    unsigned int bit;
    const char* text;
};

const ChainLine kChainLines[] = {
    {0x1, "CERT_TRUST_IS_NOT_TIME_VALID: Срок действия сертификата цепочки закончился или еще не наступил\n"},
    {0x4, "CERT_TRUST_IS_REVOKED: Сертификат цепочки был отозван\n"},
    {0x8,
     "CERT_TRUST_IS_NOT_SIGNATURE_VALID: Сертификат или один из сертификатов цепочки имеет некорректную "
     "подпись\n"},
    {0x10, "CERT_TRUST_IS_NOT_VALID_FOR_USAGE: Цепочка сертификатов непригодня для использования\n"},
    {0x20, "CERT_TRUST_IS_UNTRUSTED_ROOT: Корневой сертификат цепочки не является доверенным\n"},
    {0x40, "CERT_TRUST_REVOCATION_STATUS_UNKNOWN: Устарел статус отзыва сертификата\n"},
    {0x80, "CERT_TRUST_IS_CYCLIC: Циклическая цепочка\n"},
    {0x100, "CERT_TRUST_INVALID_EXTENSION: Сертификат цепочки имеет недопустимое расширение\n"},
    {0x200, "CERT_TRUST_INVALID_POLICY_CONSTRAINTS: Некорректное ограничение политики сертификата цепочки\n"},
    {0x400, "CERT_TRUST_INVALID_BASIC_CONSTRAINTS: Некорректное базовое ограничение сертификата цепочки\n"},
    {0x800, "CERT_TRUST_INVALID_NAME_CONSTRAINTS: Некорректное ограничение имени сертификата цепочки\n"},
    {0x1000, "CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT: Неподдерживаемое расширение имени\n"},
    {0x2000, "CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT: Неопределенное расширение имени\n"},
    {0x4000, "CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT: Неразрешенное расширение имени\n"},
    {0x8000, "CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT: Исключенное расширение имени\n"},
    {0x1000000, "CERT_TRUST_IS_OFFLINE_REVOCATION: Устарел статус отзыва сертификата\n"},
    {0x2000000, "CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY: Отсутствует политика выдачи сертификата\n"},
    {0x4000000, "CERT_TRUST_IS_EXPLICIT_DISTRUST: Доверие к сертификату было отозвано явным образом\n"},
    {0x8000000,
     "CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT: Сертификат не поддерживает критическое расширение\n"},
    {0x100000, "CERT_TRUST_HAS_WEAK_SIGNATURE: Слабый алгоритм подписи (MD2 или MD5)\n"},
    {0x10000, "CERT_TRUST_IS_PARTIAL_CHAIN: Неполная цепочка сертификатов\n"},
    {0x20000, "CERT_TRUST_CTL_IS_NOT_TIME_VALID: Срок действия CTL закончился или еще не наступил\n"},
    {0x40000, "CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID: Подпись CTL некорректна\n"},
    {0x80000, "CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE: CTL непригоден для использования\n"},
};

std::string chainMessage(unsigned int status) {
    std::string text;
    for (const ChainLine& line : kChainLines)
        if (status & line.bit) text += line.text;
    if (!text.empty()) text.pop_back();
    return convertFromUtf8(text);
}

struct PolicyLine {
    unsigned long error;
    const char* text;
};

const PolicyLine kPolicyLines[] = {
    {0x80092010, "CRYPT_E_REVOKED: Подпись или сигнатура была отозвана"},
    {0x80092012, "CRYPT_E_NO_REVOCATION_CHECK: Ошибка проверки сертификата на отзыв"},
    {0x80092013, "CRYPT_E_REVOCATION_OFFLINE: Недоступен сервер проверки сертификатов на отзыв"},
    {0x80096004, "TRUST_E_CERT_SIGNATURE: Подпись не может быть проверена"},
    {0x80096019, "TRUST_E_BASIC_CONSTRAINTS: Некорректные базовые ограничения сертификата"},
    {0x800B0101, "CERT_E_EXPIRED: Срок действия сертификата закончился или еще не наступил"},
    {0x800B0102, "CERT_E_VALIDITYPERIODNESTING: Сроки действия цепочки сертификатов не пересекаются"},
    {0x800B0105, "CERT_E_CRITICAL: Цель использования сертификата не совпадает с целью, указанной в УЦ"},
    {0x800B0109, "CERT_E_UNTRUSTEDROOT: Корневой сертификат не является доверенным"},
    {0x800B010A, "CERT_E_CHAINING: Некорректная цепочка сертификатов"},
    {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT: Корневой сертификат является тестовым"},
    {0x800B0110, "CERT_E_WRONG_USAGE: Сертификат непригоден для запрошенного использования"},
    {0x800B0113, "CERT_E_INVALID_POLICY: Некорректная политика сертификата"},
    {0x800B0114, "CERT_E_INVALID_NAME: Некорректное название сертификата"},
};

std::string policyMessage(long error) {
    const unsigned int code = static_cast<unsigned int>(error);
    for (const PolicyLine& line : kPolicyLines)
        if (line.error == code) return convertFromUtf8(line.text);
    return ErrorString(code);
}

}  // namespace

CryptoException::CryptoException(const std::string& msg) {
    errorCode = qvcrypto::GetLastError();
    message = buildMessage(msg, errorCode);
}

CryptoException::CryptoException(const std::string& msg, unsigned int code) : errorCode(code) {
    message = buildMessage(msg, code);
}

CryptoException::CryptoException(RawText, const std::string& text) : message(text), errorCode(0) {}

CryptoException::~CryptoException() = default;

const char* CryptoException::what() const noexcept { return message.c_str(); }

CryptoGetChainException::CryptoGetChainException(unsigned int errorStatus)
    : CryptoException(RawText{}, chainMessage(errorStatus)) {}

CryptoGetChainException::~CryptoGetChainException() = default;

CryptoVerifyChainPolicyException::CryptoVerifyChainPolicyException(long policyError)
    : CryptoException(RawText{}, policyMessage(policyError)) {}

CryptoVerifyChainPolicyException::~CryptoVerifyChainPolicyException() = default;
