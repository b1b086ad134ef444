// Timestamps: the input is read both as a signature carrying a timestamp
// token and as a bare token. A signature whose timestamp fails gives time 0;
// a token that verifies names a service certificate carried in it and a
// time, and verifies the same again; a failing token names no certificate.
#include "support/FuzzSupport.h"

#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    const binary_data_t bytes(input, input + size);

    time_t when = 12345;
    const DWORD stamped = CryptoV2::pkcs7VerifyTimestamp(bytes, {}, when);
    FUZZ_CHECK(stamped == 0 ? when != 0 : when == 0);

    time_t tokenTime = 12345;
    const CERT_CONTEXT* tsa = reinterpret_cast<const CERT_CONTEXT*>(1);
    const DWORD token = CryptoV2::verifyTimestamp(bytes, tokenTime, tsa);
    FUZZ_CHECK((token == 0) == (tsa != nullptr));
    if (token == 0) {
        FUZZ_CHECK(
            qvfuzz::containsBytes(qvfuzz::asString(input, size),
                                  qvfuzz::tbsOf(qvfuzz::asString(tsa->encoded.data(), tsa->encoded.size()))));
        time_t again = 0;
        const CERT_CONTEXT* tsaAgain = nullptr;
        FUZZ_CHECK(CryptoV2::verifyTimestamp(bytes, again, tsaAgain) == 0 && again == tokenTime);
        qv::crypto::CertFreeCertificateContext(tsaAgain);
        qv::crypto::CertFreeCertificateContext(tsa);
    }
    return 0;
}
