// Import of the certificates held in key containers into the personal store.
#include <set>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/Providers.h"
#include "platform/crypto/keys/CertKey.h"
#include "platform/crypto/keys/KeyContainer.h"

using namespace qv::crypto;

namespace {

// Container names of the key layer are UTF-8; the callers speak the ANSI code page.
std::string containerFromAnsi(const std::string& container) { return convertToUtf8(container); }

// Returns the name of the first installed provider whose type matches. Each UTF-16 unit of the
// name is widened to one wchar_t before the name is narrowed. The result is an empty string when
// no installed provider has that type.
std::string providerName(DWORD providerType) {
    for (const ProviderInfo& provider : installedProviders()) {
        if (provider.type != providerType) continue;
        std::wstring wide;
        for (char16_t unit : provider.name) wide += static_cast<wchar_t>(unit);
        return wide2String(wide);
    }
    return std::string();
}

}  // namespace

void CryptoV2::importCertificatesFromContainers() {
    // Several installed providers can share one type. The set lets each type through only once, at
    // its first provider in enumeration order, so its containers are not imported twice.
    std::set<DWORD> seen;
    for (const ProviderInfo& provider : installedProviders()) {
        if (!seen.insert(provider.type).second) continue;
        LOG_INFO("CryptEnumProviderTypes dwTypeProvider=%d", static_cast<int>(provider.type));
        // Only the four listed provider types import anything. The two 256 types use one key
        // algorithm OID and the two 512 types use the other; every other type is logged and
        // skipped.
        switch (provider.type) {
            case PROV_GOST_2012_256:
            case PROV_VIPNET_256:
                ImportCertificatesWithAlgorithm(provider.type, "1.2.643.7.1.1.1.1");
                break;
            case PROV_GOST_2012_512:
            case PROV_VIPNET_512:
                ImportCertificatesWithAlgorithm(provider.type, "1.2.643.7.1.1.1.2");
                break;
            default:
                break;
        }
    }
}

void CryptoV2::ImportCertificatesWithAlgorithm(DWORD providerType, const std::string& keyAlgorithm) {
    // If a verify context of this type cannot be acquired, no container is tried for the type.
    const ProviderContext prov(acquireVerifyContext(providerType));
    if (!prov) {
        LOG_ERROR("Failed to acquire dwTypeProvider=%d", static_cast<int>(providerType));
        return;
    }
    // Every container of the key layer is tried under this provider type. Its UTF-8 name is first
    // turned into the ANSI code page, because GetCertificateFromContainer and
    // InitCertificateProperty take ANSI names and convert them back themselves.
    for (const std::string& utf8Name : keys::listContainers()) {
        const std::string name = convertFromUtf8(utf8Name);
        // The logged length counts the terminating zero, so the name "abcd" is logged as 5.
        LOG_INFO("dwLength='%d' strContainer='%s' dwTypeProvider='%d' algOid='%s'",
                 static_cast<int>(name.size() + 1), name.c_str(), static_cast<int>(providerType),
                 keyAlgorithm.c_str());
        const CERT_CONTEXT* found = nullptr;
        DWORD keySpec = 0;
        GetCertificateFromContainer(providerType, name, found, keySpec);
        // Owning the context here releases it on every path, including when its OID does not
        // match.
        const CertContextPtr certificate(found);
        if (!certificate) continue;
        // A certificate with a different public key algorithm is skipped, so a 512 key is never
        // bound under a 256 provider type, or the other way round.
        if (certPublicKeyAlgorithmOid(*certificate) == keyAlgorithm) {
            LOG_INFO("pstCertContext != NULL && algOid is correct");
            // The certificate is bound to its container first and is added to the personal store
            // only when that succeeds. addCertificateToLocalStore does not count a certificate
            // that is already present as an error.
            if (InitCertificateProperty(providerType, name, keySpec, *certificate) == 0) {
                const DWORD result = addCertificateToLocalStore(*certificate, "MY");
                if (result != 0) LOG_ERROR("Error adding certificate to store: 0x%.8x", result);
            }
        }
    }
}

void CryptoV2::GetCertificateFromContainer(DWORD providerType, const std::string& container,
                                           const CERT_CONTEXT*& certificate, DWORD& keySpec) {
    // The outputs are reset first, so a failed container lookup returns a null certificate and key
    // spec 0.
    keySpec = 0;
    certificate = nullptr;
    keys::ContainerInfo info;
    if (keys::findContainer(containerFromAnsi(container), info) != keys::kOk) {
        LOG_ERROR("Failed to acquire dwTypeProvider='%d' containerId='%s'", static_cast<int>(providerType),
                  container.c_str());
        return;
    }
    // Only the signature and exchange key specs go on. Any other value is logged with NTE_NO_KEY
    // and returns without a certificate.
    if (info.keySpec == keys::kKeySpecSignature) {
        keySpec = keys::kKeySpecSignature;
    } else if (info.keySpec == keys::kKeySpecExchange) {
        keySpec = keys::kKeySpecExchange;
    } else {
        keySpec = keys::kKeySpecExchange;
        LOG_ERROR("CryptGetUserKey failed: 0x%.8x", NTE_NO_KEY);
        return;
    }
    binary_data_t der;
    const uint32_t rc = keys::readContainerCertificate(info.name, der);
    // A container without a certificate is a quiet miss: nothing is logged and the certificate
    // stays null.
    if (rc == keys::kErrNoSuchCertificate) return;
    if (rc != keys::kOk) {
        LOG_ERROR("CryptGetKeyParam KP_CERTIFICATE failed: 0x%.8x", rc);
        return;
    }
    // The context is built from the DER read from the container. If that fails, the certificate
    // stays null and the last error is logged.
    certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), der.size());
    if (!certificate) LOG_ERROR("CertCreateCertificateContext failed: 0x%.8x", GetLastError());
}

DWORD CryptoV2::InitCertificateProperty(DWORD providerType, const std::string& container, DWORD keySpec,
                                        const CERT_CONTEXT& certificate) {
    keys::ContainerInfo info;
    // A nonzero code from findContainer is both set as the last error and returned, so the caller
    // sees the key layer's own code.
    if (const uint32_t rc = keys::findContainer(containerFromAnsi(container), info)) {
        SetLastError(rc);
        LOG_ERROR("Failed to acquire dwTypeProvider='%d' containerId='%s'", static_cast<int>(providerType),
                  container.c_str());
        return rc;
    }
    // The provider name is empty when no installed provider has this type.
    const std::string provider = providerName(providerType);
    const std::string uniqueName = convertFromUtf8(info.uniqueName);

    keys::KeyProvInfo property;
    property.containerName = string2Wide(uniqueName);
    property.providerName = string2Wide(provider);
    property.provType = providerType;
    // Only the machine keyset bit of the container's keyset type is carried into the flags, so a
    // user keyset gives 0.
    property.flags = info.keysetType & keys::kMachineKeyset;
    property.keySpec = keySpec;
    LOG_INFO("SetCertificateProperty wpszContainerName='%s' wpszProvName='%s' dwProvType=%d",
             uniqueName.c_str(), provider.c_str(), static_cast<int>(providerType));
    if (!keys::setKeyProvInfo(certificate, property)) {
        const DWORD error = GetLastError();
        // If setKeyProvInfo fails without leaving a last error, E_INVALIDARG_CODE is returned, so
        // a failure never reads as 0.
        return error ? error : E_INVALIDARG_CODE;
    }
    return 0;
}
