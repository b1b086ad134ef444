/*
 * Builds certificate chains whose revocation is judged by issuer CRLs, and reports which CRL
 * distribution points of a chain stay silent. buildCertificateChain gives the chain engine crlsFor
 * to judge each element and a callback that starts every element's CRL downloads ahead. When the
 * only faults are revocation ones, it gathers each element's points, starts downloads, waits on
 * each element's points and lists the silent ones. The CryptoV2 chain methods wrap this and the
 * shared chain helpers.
 */
#include <algorithm>
#include <memory>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/ChainInternal.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/Revocation.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"

using namespace qv::crypto;

namespace {

// The revocation of one certificate of a chain that the chain engine judges
// as of now, by its issuer's CRL that is current.
CrlVerdict crlsFor(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer) {
    // Time 0 asks for the CRL that is current now; a CRL that neither lists nor clears the
    // certificate gives Unknown, logged only when the lookup gave a reason.
    const IssuerCrl found = issuerCrlFor(cert, issuer, 0);
    switch (found.verdict) {
        case IssuerCrl::Verdict::Listed:
            return CrlVerdict::Revoked;
        case IssuerCrl::Verdict::NotListed:
            return CrlVerdict::NotRevoked;
        case IssuerCrl::Verdict::Unknown:
            break;
    }
    if (!found.fault.empty())
        LOG_INFO("Revocation of \"%s\" cannot be checked: %s", certificateLabel(cert).c_str(), found.fault.c_str());
    return CrlVerdict::Unknown;
}

}  // namespace

namespace qv::crypto {

DWORD buildCertificateChain(const CERT_CONTEXT& cert, const CERT_CHAIN_CONTEXT*& chain, std::string& crlUrls,
                            bool& built, ChainPurpose purpose) {
    // Both outputs are reset first, so a failed build leaves built false and no URLs from an
    // earlier call.
    built = false;
    crlUrls.clear();
    // The CRL lookup and the reachability check below share one session.
    const RevocationFetchCall fetchSession;
    // The caller's previous chain is taken over by replaced and the out-parameter is nulled, so
    // every error return leaves chain null.
    const CertChainPtr replaced(chain);
    chain = nullptr;
    ChainBuildPara para;
    para.purpose = purpose;
    para.revocationCheckChain = true;
    para.crls = crlsFor;
    // The points of the whole chain are asked together.
    para.crlsAhead = [](const CERT_CONTEXT& c, const CERT_CONTEXT& issuer) { startIssuerCrlDownloads(c, issuer, 0); };
    const CERT_CHAIN_CONTEXT* made = nullptr;
    const BOOL ok = CertGetCertificateChain(cert, para, &made);
    CertChainPtr result(made);
    if (!ok) {
        const DWORD error = GetLastError();
        LOG_ERROR("CertGetCertificateChain error: 0x%.8x", error);
        return error;
    }
    // built is true whenever the engine produced a chain, even one with trust errors; only
    // errorStatus 0 hands the chain to the caller.
    built = true;
    for (size_t i = 0; i < result->chains.size(); ++i) {
        const CERT_SIMPLE_CHAIN& simple = result->chains[i];
        for (size_t j = 0; j < simple.elements.size(); ++j)
            LOG_INFO("cert chain=%d element=%d value=%s", static_cast<int>(i), static_cast<int>(j),
                     fast_base64encode(simple.elements[j].pCertContext->encoded).c_str());
    }
    LOG_INFO("%d simple chains found", static_cast<int>(result->chains.size()));
    const DWORD errorStatus = result->dwErrorStatus;
    const DWORD infoStatus = result->dwInfoStatus;
    // The points are asked only about a chain that holds but for revocation,
    // and not once the verification was abandoned.
    const DWORD revocationBits = CERT_TRUST_REVOCATION_OFFLINE_BITS | CERT_TRUST_IS_REVOKED;
    // Example: REVOCATION_STATUS_UNKNOWN alone, or together with IS_REVOKED, enters;
    // REVOCATION_STATUS_UNKNOWN with any bit outside revocationBits skips the probing, and crlUrls
    // stays empty.
    if ((errorStatus & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) && !(errorStatus & ~revocationBits) &&
        !revocationFetchCancelled()) {
        // Each element's points, with the issuer whose CRL they should give.
        std::vector<std::pair<std::vector<std::string>, const CERT_CONTEXT*>> elementUrls;
        for (const CERT_SIMPLE_CHAIN& simple : result->chains) {
            for (size_t j = 0; j < simple.elements.size(); ++j) {
                const CERT_CHAIN_ELEMENT& el = simple.elements[j];
                // The issuer is the next element up, the element itself when it is self-signed, or
                // null when the chain ends short of a self-signed certificate.
                const CERT_CONTEXT* issuer = j + 1 < simple.elements.size() ? simple.elements[j + 1].pCertContext
                                             : (el.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) ? el.pCertContext
                                                                                             : nullptr;
                elementUrls.emplace_back(CryptoV2::getCrlDistPointUrls(el.pCertContext), issuer);
            }
        }
        // Every point not known to answer is asked at once; each element's are then waited for.
        for (const auto& [urls, issuer] : elementUrls) {
            // Elements with a point that answered recently start no downloads, but crlPointsAnswer
            // below still judges them.
            if (std::none_of(urls.begin(), urls.end(), revocationPointAnsweredRecently))
                startRevocationDownloads(urls);
        }
        std::string list;
        for (const auto& [urls, issuer] : elementUrls) {
            // Example: when only an intermediate's points a and b stay silent, crlUrls becomes a,
            // newline, b; points of elements that answer never appear.
            if (crlPointsAnswer(urls, issuer)) continue;
            for (const std::string& url : urls) {
                if (!list.empty()) list += '\n';
                list += url;
            }
        }
        crlUrls = list;
    }
    // On any trust error the chain stays with result and is not handed out; the error status bits
    // themselves are returned as the code.
    if (errorStatus == 0) {
        chain = result.release();
        return 0;
    }
    LOG_ERROR("CertGetCertificateChain TrustStatus dwErrorStatus: (0x%.8x) dwInfoStatus: (0x%.8x)",
              errorStatus, infoStatus);
    return errorStatus;
}

}  // namespace qv::crypto

DWORD CryptoV2::getCertificateChain(const CERT_CONTEXT& cert, const CERT_CHAIN_CONTEXT*& chain,
                                    std::string& crlUrls) {
    bool built = false;
    return buildCertificateChain(cert, chain, crlUrls, built);
}

DWORD CryptoV2::verifyCertificateChain(const CERT_CHAIN_CONTEXT& chain) {
    const DWORD error = verifyChainPolicyBase(chain);
    if (error) LOG_ERROR("CertVerifyCertificateChainPolicy PolicyStatus.dwError: 0x%.8x", error);
    return error;
}

std::vector<std::string> CryptoV2::getCrlDistPointUrls(const CERT_CONTEXT* cert) {
    if (!cert) return {};
    return crlDistributionPointUrls(*cert);
}

// No issuer is given, so only whether the listed points answer is judged.
bool CryptoV2::checkCrlUrls(const std::vector<std::string>& urls) { return crlPointsAnswer(urls, nullptr); }

// Flattens every simple chain in order, each from its first element to its last; the pointers are
// the chain's own, not duplicated, so they serve only while chain lives.
std::vector<const CERT_CONTEXT*> CryptoV2::GetCertChain(const CERT_CHAIN_CONTEXT& chain) {
    std::vector<const CERT_CONTEXT*> out;
    for (const CERT_SIMPLE_CHAIN& simple : chain.chains)
        for (const CERT_CHAIN_ELEMENT& el : simple.elements) out.push_back(el.pCertContext);
    return out;
}
