/*
 * Applies a timestamp service configuration. The JSON document is parsed, root certificates are
 * added to "ROOT" restricted to time stamping, intermediate ones go to "CA", and the service URL
 * is stored last. readLocalConfiguration supplies the shipped file's content when the server
 * fails.
 */
#include "cryptov2/CryptoTSPConfiguration.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "Utils/Json.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/LastError.h"

namespace {

// The service's root goes into "ROOT" as a copy trusted for time stamping
// only: it vouches for the service's timestamps, not for fragment signers. A
// copy of the same root that an operator put into the store keeps its trust.
DWORD addTimestampRoot(const CERT_CONTEXT& cert) {
    // Logs the whole certificate in base64.
    LOG_INFO("Adding certificate '%s' to store 'ROOT'", fast_base64encode(cert.encoded).c_str());
    HCERTSTORE store = qv::crypto::CertOpenSystemStoreByName("ROOT");
    if (!store) return qv::crypto::GetLastError();
    bool existed = false;
    // If the add fails while the last error is 0, CRYPT_E_MSG_ERROR is returned, so the caller's
    // nonzero check still throws.
    if (!qv::crypto::CertAddRestrictedCertificateToStore(store, &cert, {qv::crypto::kTimeStampingUsageOid},
                                                         &existed))
        return qv::crypto::GetLastError() ? qv::crypto::GetLastError() : qv::crypto::CRYPT_E_MSG_ERROR;
    // An existing copy is not treated as an error.
    if (existed) LOG_INFO("Certificate already exists in store");
    return 0;
}

// Installs every certificate of a configuration array into one store.
void installCertificates(const JSONObject& members, const wchar_t* name, const char* storeName,
                         const char* parseErrorUtf8, const char* storeErrorUtf8) {
    const JSONArray certificates = JSON::GetArrayParam(name, members);
    // A non-string element yields empty text, which fails parsing and throws. Certificates
    // installed before a failing one stay in their stores.
    for (const JSONValue* element : certificates) {
        const std::string text =
            element && element->IsString() ? wide2String(element->AsString()) : std::string();
        const qv::crypto::CertContextPtr certificate(CryptoV2::base64ToCertContext(text));
        if (!certificate) throw std::runtime_error(convertFromUtf8(parseErrorUtf8));
        // Only the store named exactly "ROOT" takes the restricted time-stamping path.
        const DWORD result = std::string(storeName) == "ROOT"
                                 ? addTimestampRoot(*certificate)
                                 : CryptoV2::addCertificateToLocalStore(*certificate, storeName);
        if (result != 0) throw CryptoException(convertFromUtf8(storeErrorUtf8), result);
    }
}

}  // namespace

CryptoTSPConfiguration* CryptoTSPConfiguration::Instance() {
    static CryptoTSPConfiguration instance;
    return &instance;
}

// Roots, then intermediates, then the URL. A throw stops before tspUrl is set, so after load()
// clears it, it stays empty.
void CryptoTSPConfiguration::loadFromJson(const std::string& json) {
    std::unique_ptr<JSONValue> document(JSON::Parse(json));
    if (!document || !document->IsObject())
        throw std::runtime_error(convertFromUtf8("TSP: Синтаксическая ошибка в теле ответа"));
    const JSONObject& members = document->AsObject();
    installCertificates(members, L"rootCertificates", "ROOT", "TSP: Ошибка парсинга корневых сертификатов",
                        "Ошибка добавления TSP сертификата в хранилище ROOT");
    installCertificates(members, L"middleCertificates", "CA",
                        "TSP: Ошибка парсинга промежуточных сертификатов",
                        "Ошибка добавления TSP сертификата в хранилище CA");
    tspUrl = wide2String(JSON::GetStringParam(L"tspUrl", members));
}

std::string CryptoTSPConfiguration::readLocalConfiguration() {
    std::ifstream file(GetResourcesPath() / "tspconfiguration.json");
    if (!file.is_open()) throw std::runtime_error(convertFromUtf8("TSP: Ошибка загрузки конфигурации"));
    // Reads the whole file byte for byte.
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content;
}

