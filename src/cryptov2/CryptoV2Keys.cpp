// Private key access and the PIN. PINs are never logged.
#include <memory>

#include "Utils/Log.h"
#include "cryptov2/CryptoPrompts.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/keys/CertKey.h"

using namespace qv::crypto;

namespace {

// Empty wide text is logged as "(null)"; any other text is narrowed.
std::string narrowOrNull(const std::wstring& text) {
    return text.empty() ? std::string("(null)") : wide2String(text);
}

}  // namespace

// Tests for a PIN with a detached signature over six fixed bytes, with no document name or
// description. Only NTE_SILENT_CONTEXT and SCARD_W_WRONG_CHV mean a PIN is needed; every other
// failure, including unknown exceptions, counts as not needed.
bool CryptoV2::checkIfPinIsRequired(const CERT_CONTEXT& cert) {
    LOG_INFO("Checking if PIN is required by performing test sign");
    try {
        const std::vector<unsigned char> testData = {'a', 'b', 'c', 'd', 'e', 'f'};
        std::vector<unsigned char> signature;
        pkcs7Sign(cert, testData, 1, std::wstring(), std::wstring(), signature);
        LOG_INFO("Successful test PIN sign");
        return false;
    } catch (const CryptoException& e) {
        LOG_INFO("PIN checking error: 0x%08X", e.errorCode);
        return e.errorCode == NTE_SILENT_CONTEXT || e.errorCode == SCARD_W_WRONG_CHV;
    } catch (...) {
        LOG_INFO("PIN checking unknown error");
        return false;
    }
}

HCRYPTPROV CryptoV2::acquirePrivateKey(const CERT_CONTEXT& cert, const std::string* pin, std::string& usedPin,
                                       std::string& containerName) {
    usedPin.clear();
    containerName.clear();

    binary_data_t raw;
    // A missing property and a present but empty one both throw. Only the empty case sets
    // CRYPT_E_NOT_FOUND as the last error first.
    const bool present = CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, raw);
    if (!present || raw.empty()) {
        if (present) SetLastError(CRYPT_E_NOT_FOUND);
        throw CryptoException(
            convertFromUtf8("Ошибка обращения к закрытому ключу CERT_KEY_PROV_INFO_PROP_ID"));
    }
    keys::KeyProvInfo info;
    if (!keys::getKeyProvInfo(cert, info))
        throw CryptoException(
            convertFromUtf8("Ошибка обращения к закрытому ключу CERT_KEY_PROV_INFO_PROP_ID 2"));
    if (!info.containerName.empty()) containerName = wide2String(info.containerName);
    LOG_INFO(
        "CERT_KEY_PROV_INFO_PROP_ID pwszContainerName='%s' pwszProvName='%s' dwProvType=%d dwFlags=%d "
        "dwKeySpec=%d",
        narrowOrNull(info.containerName).c_str(), narrowOrNull(info.providerName).c_str(),
        static_cast<int>(info.provType), static_cast<int>(info.flags), static_cast<int>(info.keySpec));

    std::shared_ptr<keys::PrivateKeyHandle> handle;
    // A nonzero code from acquireCertificateKey is set as the last error before the exception is
    // thrown.
    if (DWORD rc = keys::acquireCertificateKey(cert, true, handle)) {
        SetLastError(rc);
        throw CryptoException(convertFromUtf8("Ошибка обращения к закрытому ключу"));
    }
    // The provider handle returned is the address of the key handle object.
    const HCRYPTPROV prov = reinterpret_cast<HCRYPTPROV>(handle.get());
    // The PIN starts out empty, so the first test signature is made without one.
    handle->setPin(std::string());

    // A PIN passed in is tried exactly once. If the test signature still needs a PIN, the PIN is
    // wrong and the call throws without prompting.
    if (pin) {
        usedPin = *pin;
        handle->setPin(*pin);
        if (checkIfPinIsRequired(cert)) throw CryptoException(convertFromUtf8("Неверный пин-код"), 0);
        return prov;
    }
    // With no PIN passed in, a test signature that succeeds without a PIN keeps the empty PIN and
    // prompts nobody.
    if (!checkIfPinIsRequired(cert)) {
        usedPin.clear();
        handle->setPin(std::string());
        if (checkIfPinIsRequired(cert)) throw CryptoException(convertFromUtf8("Неверный пин-код"), 0);
        return prov;
    }
    // Otherwise the user is asked until a test signature succeeds. The first prompt passes again
    // as false and later prompts pass true; an empty answer ends the loop by throwing.
    for (bool again = false;; again = true) {
        usedPin = qv::crypto::askKeyPin(again);
        handle->setPin(usedPin);
        if (!checkIfPinIsRequired(cert)) return prov;
        if (usedPin.empty()) throw CryptoException(convertFromUtf8("Не введен пин-код"), 0);
    }
}
