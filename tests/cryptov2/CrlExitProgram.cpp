// A program that returns from main while answers of its CRL points are
// arriving and being checked, without closing the downloads first
// (stopRevocationDownloads): what the process's exit must bear.
//
//   crl_exit_program SIGNER.der ISSUER.der FIRST-POINT
//
// 1. Asks FIRST-POINT whether it answers (crlPointsAnswer, before anything
//    else of the revocation layer is used); it answers at once with the
//    issuer's CRL, which is checked and kept as an arrival.
// 2. Starts the downloads of the signer's points (startIssuerCrlDownloads):
//    their answers are the issuer's CRLs, one of them big.
// 3. Prints "started" and waits until the check of a CRL other than the
//    first point's has begun: the big one's, which outlasts the return.
// 4. Returns 0 from main.
// Exit codes: 2 bad arguments or certificates, 3 the first point did not
// answer, 4 no second CRL came to be checked, 5 the first point's CRL was
// not kept.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cryptov2/CrlStore.h"
#include "cryptov2/Revocation.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"

namespace {

const CERT_CONTEXT* readCertificate(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (der.empty()) return nullptr;
    return qv::crypto::CertCreateCertificateContext(qv::crypto::X509_ASN_ENCODING, der.data(), der.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    // Loaded by the program's first chain build, before any CRL is judged.
    if (!qv::crypto::gostEngineLoaded()) return 2;
    const CERT_CONTEXT* signer = readCertificate(argv[1]);
    const CERT_CONTEXT* issuer = readCertificate(argv[2]);
    if (!signer || !issuer) return 2;

    if (!qv::crypto::crlPointsAnswer({argv[3]}, issuer)) return 3;
    qv::crypto::startIssuerCrlDownloads(*signer, *issuer, 0);
    std::printf("started\n");
    std::fflush(stdout);

    // The first point's CRL is one parse; the signer's points answer with
    // that CRL and another one: a second parse is the other one's check.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (qv::crypto::revocationCrls().parses() < 2) {
        if (std::chrono::steady_clock::now() >= end) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The checks run one after another: the first point's CRL, checked
    // before, was kept as an arrival.
    if (qv::crypto::revocationArrivals().of(argv[3], qv::crypto::issuerKeyOf(issuer->x509)).empty()) return 5;
    qv::crypto::CertFreeCertificateContext(signer);
    qv::crypto::CertFreeCertificateContext(issuer);
    return 0;
}
