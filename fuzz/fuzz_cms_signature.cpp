// Detached and attached CMS signatures. Input: the signed data prefixed with
// its length, then the signature. A verdict comes from the bytes: a
// signature that verifies names a signer certificate carried in it, verifies
// again, and fails for data changed by one byte or one byte longer; any
// failure names no signer. The content digests of the same bytes agree
// wherever the bytes lie and differ for other bytes.
#include "support/FuzzSupport.h"

#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CryptoTypes.h"

namespace {

bool contains(const binary_data_t& haystack, const binary_data_t& needle) {
    return qvfuzz::containsBytes(std::string(haystack.begin(), haystack.end()),
                                 std::string(needle.begin(), needle.end()));
}

// The certificate is one the message carries: its to-be-signed part is there.
bool carries(const binary_data_t& message, const binary_data_t& certificate) {
    return qvfuzz::containsBytes(std::string(message.begin(), message.end()),
                                 qvfuzz::tbsOf(std::string(certificate.begin(), certificate.end())));
}

DWORD verify(const binary_data_t& signature, const binary_data_t& data, binary_data_t* signerDer = nullptr) {
    const CERT_CONTEXT* signer = reinterpret_cast<const CERT_CONTEXT*>(1);
    const DWORD result = CryptoV2::pkcs7VerifyDetached(signature, data, &signer);
    FUZZ_CHECK((result == 0) == (signer != nullptr));
    if (signer) {
        if (signerDer) *signerDer = signer->encoded;
        qv::crypto::CertFreeCertificateContext(signer);
    }
    return result;
}

void checkDigests(const binary_data_t& data) {
    for (unsigned alg : {qv::crypto::CALG_GR3411_2012_256, qv::crypto::CALG_GR3411_2012_512}) {
        binary_data_t hash, again;
        CryptoV2::hashData(data, hash, alg);
        const binary_data_t copy = data;
        CryptoV2::hashData(copy, again, alg);
        FUZZ_CHECK(!hash.empty() && hash == again);
        if (data.empty()) continue;
        binary_data_t changed = data;
        changed.back() ^= 0x01;
        CryptoV2::hashData(changed, again, alg);
        FUZZ_CHECK(hash != again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    std::string dataText, signatureText;
    qvfuzz::splitPrefixed(input, size, dataText, signatureText);
    const binary_data_t data(dataText.begin(), dataText.end());
    const binary_data_t signature(signatureText.begin(), signatureText.end());
    checkDigests(data);

    binary_data_t signerDer;
    if (verify(signature, data, &signerDer) == 0) {
        FUZZ_CHECK(carries(signature, signerDer));
        FUZZ_CHECK(verify(signature, data) == 0);
        binary_data_t longer = data;
        longer.push_back(0);
        FUZZ_CHECK(verify(signature, longer) != 0);
        if (!data.empty()) {
            binary_data_t changed = data;
            changed[changed.size() / 2] ^= 0x80;
            FUZZ_CHECK(verify(signature, changed) != 0);
        }
    }

    const CERT_CONTEXT* signer = reinterpret_cast<const CERT_CONTEXT*>(1);
    binary_data_t content;
    if (CryptoV2::pkcs7VerifyAttached(signature, signer, content) == 0) {
        FUZZ_CHECK(signer != nullptr);
        FUZZ_CHECK(content.empty() || contains(signature, content));
        FUZZ_CHECK(carries(signature, signer->encoded));
        qv::crypto::CertFreeCertificateContext(signer);
    }
    return 0;
}
