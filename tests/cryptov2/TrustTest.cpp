// Whom the signer check and the timestamp check trust, over certificates and
// tokens made for the purpose: a timestamp is vouched for only by a
// time-stamping authority under a root of the timestamp service
// configuration, a fragment signer only by a root that is not the service's
// alone, and every chain fault but validity and revocation counts.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <sys/stat.h>

#include <openssl/evp.h>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoTSPConfiguration.h"
#include "cryptov2/CrlStore.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/Revocation.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"

using qvtest::LogCapture;
using qvtest::PkiCertPtr;
using namespace qv::crypto;

namespace {

const time_t kStamp = 1700000000;  // 2023-11-14 22:13:20 UTC

// Public: the rows' set-up functions use it.
class Trust : public ::testing::Test {
public:
    cryptotest::PkiWithCrlServer env;
    qvtest::TestPki& pki = *env.pki;
    LogCapture log;
    const binary_data_t data = qvtest::toBinary("fragment");

    void SetUp() override { env.serveCrls(); }

    // A CA under the test root with the options given, known as an intermediate.
    PkiCertPtr knownCa(const std::string& name, const std::function<void(qvtest::CertSpec&)>& options) {
        qvtest::CertSpec spec;
        spec.name = name;
        spec.commonName = "CA " + name;
        spec.ca = true;
        spec.noCrlUrls = true;
        options(spec);
        PkiCertPtr ca = pki.issue(spec, pki.root);
        addToStore("CA", ca);
        return ca;
    }

    // A fragment signer like the default one, issued by `issuer`, with the options given.
    PkiCertPtr signerUnder(const PkiCertPtr& issuer,
                           const std::function<void(qvtest::CertSpec&)>& options = nullptr) {
        qvtest::CertSpec spec = pki.signerSpec();
        spec.name = "signer-" + issuer->name;
        spec.noCrlUrls = true;
        if (options) options(spec);
        return pki.issue(spec, issuer);
    }

    static void addToStore(const char* store, const PkiCertPtr& cert) {
        HCERTSTORE s = CertOpenSystemStoreByName(store);
        const CERT_CONTEXT* ctx = cryptotest::contextOf(cert);
        CertAddCertificateContextToStore(s, ctx, CERT_STORE_ADD_USE_EXISTING, nullptr);
        CertFreeCertificateContext(ctx);
    }

    // The timestamp service configuration naming the root.
    static void configureTimestampService(const PkiCertPtr& root) {
        CryptoTSPConfiguration config;
        config.loadFromJson("{\"rootCertificates\":[\"" + root->base64() +
                            "\"],\"middleCertificates\":[],\"tspUrl\":\"http://tsp.invalid/\"}");
    }

    DWORD authenticate(const PkiCertPtr& cert) {
        const CERT_CONTEXT* ctx = cryptotest::contextOf(cert);
        const DWORD result = CryptoV2::authenticateSignerCertificate(*ctx);
        CertFreeCertificateContext(ctx);
        return result;
    }

    // The signer's detached signature stamped by `tsa` at `when`, checked as the player does.
    DWORD verifyTimestamp(const PkiCertPtr& tsa, time_t when, time_t& shown) {
        const binary_data_t signature = pki.signDetached(data, pki.signer);
        const binary_data_t token = pki.timestampToken(qvtest::TestPki::signatureValue(signature), tsa, when);
        shown = 12345;
        return CryptoV2::pkcs7VerifyTimestamp(qvtest::TestPki::addTimestampAttribute(signature, token), data,
                                              shown);
    }

    // The fragment of `signer` checked as the player does: its timestamp (by
    // the test TSA at `stampAt`; none when 0) first, then the signer at the
    // timestamp's time.
    DWORD checkSigner(const PkiCertPtr& signer, time_t stampAt) {
        binary_data_t signature = pki.signDetached(data, signer);
        if (stampAt) signature = pki.addTimestamp(signature, pki.tsa, stampAt);
        time_t stamped = 0;
        const DWORD stampCode = CryptoV2::pkcs7VerifyTimestamp(signature, data, stamped);
        if (stampAt) {
            EXPECT_EQ(stampCode, 0u);
        }
        const CERT_CONTEXT* ctx = cryptotest::contextOf(signer);
        const DWORD result = CryptoV2::authenticateSignerCertificate(*ctx, stampCode ? 0 : stamped);
        CertFreeCertificateContext(ctx);
        return result;
    }

    // The certificate checked as a signer whose fragment was signed at
    // `signingTime` (its valid timestamp's time; 0: none).
    DWORD authenticateAt(const PkiCertPtr& cert, time_t signingTime) {
        const CERT_CONTEXT* ctx = cryptotest::contextOf(cert);
        const DWORD result = CryptoV2::authenticateSignerCertificate(*ctx, signingTime);
        CertFreeCertificateContext(ctx);
        return result;
    }

    // Serves the CRL at the server's path.
    void serveAt(const std::string& path, const binary_data_t& crl) {
        env.server.setAnswer(path, cryptotest::answer(200, qvtest::toString(crl)));
    }

    // Serves the issuer's CRL made as `spec` asks at its distribution point.
    void serveCrl(const PkiCertPtr& issuer, const qvtest::CrlSpec& spec = qvtest::CrlSpec()) {
        env.server.setAnswer(env.crlPath(issuer),
                             cryptotest::answer(200, qvtest::toString(pki.crl(issuer, spec))));
    }

    // A CA "CA signing" under the root, whose CRL names it (revoked there on
    // `revokedAt` for cACompromise unless 0); both CRLs served.
    PkiCertPtr signingCa(time_t revokedAt) {
        pki.installTrust();
        const PkiCertPtr ca = knownCa("signing", [](qvtest::CertSpec& s) { s.noCrlUrls = false; });
        if (revokedAt) pki.revoke(ca, pki.root, revokedAt, 2);
        env.serveCrls();
        serveCrl(ca);
        return ca;
    }

    // The default signer, revoked for key compromise on `revokedAt` in the CRL served.
    void revokeSigner(time_t revokedAt) {
        pki.installTrust();
        pki.revoke(pki.signer, pki.intermediate, revokedAt, 1);
        env.serveCrls();
    }

    // A token made as `options` asks over the signer's signature, checked as the player does.
    DWORD verifyMadeToken(const PkiCertPtr& tsa, time_t when, const qvtest::TokenOptions& options,
                          time_t& shown) {
        const binary_data_t signature = pki.signDetached(data, pki.signer);
        const binary_data_t token =
            pki.timestampTokenWith(qvtest::TestPki::signatureValue(signature), tsa, when, options);
        shown = 12345;
        return CryptoV2::pkcs7VerifyTimestamp(qvtest::TestPki::addTimestampAttribute(signature, token), data,
                                              shown);
    }

    DWORD verifyMadeToken(const qvtest::TokenOptions& options) {
        pki.installTrust();
        time_t shown = 0;
        const DWORD result = verifyMadeToken(pki.tsa, kStamp, options, shown);
        EXPECT_EQ(shown, 0);
        return result;
    }

    PkiCertPtr tsaWith(const std::string& name, const std::function<void(qvtest::CertSpec&)>& options) {
        qvtest::CertSpec spec;
        spec.name = name;
        spec.commonName = "TSA " + name;
        options(spec);
        return pki.issue(spec, pki.intermediate);
    }
};

struct SignerRow {
    const char* name;
    // Sets the stores up and gives the certificate to check.
    std::function<PkiCertPtr(Trust&)> signer;
    DWORD expected;
    const char* reason;  // logged after "Signer certificate not trusted: "
    friend void PrintTo(const SignerRow& row, std::ostream* os) { *os << row.name; }
};

class SignerRows : public Trust, public ::testing::WithParamInterface<SignerRow> {};

TEST_P(SignerRows, AreRefusedWithTheirReason) {
    const SignerRow& row = GetParam();
    const PkiCertPtr signer = row.signer(*this);
    EXPECT_EQ(authenticate(signer), row.expected) << std::hex << authenticate(signer);
    EXPECT_TRUE(log.anyContains(std::string("Signer certificate not trusted: ") + row.reason)) << row.reason;
}

const SignerRow kSignerRows[] = {
    {"TimeStampingAuthorityAsSigner",
     [](Trust& t) {
         t.pki.installTrust();
         return t.pki.tsa;
     },
     CERT_E_WRONG_USAGE, "time-stamping certificate"},
    {"KeyUsageWithoutSignatures",
     [](Trust& t) {
         t.pki.installTrust();
         return t.signerUnder(t.pki.intermediate,
                              [](qvtest::CertSpec& s) { s.keyUsage = "critical,keyEncipherment"; });
     },
     CERT_E_WRONG_USAGE, "key usage does not allow signatures"},
    {"UnderARootOfTheTimestampServiceOnly",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr serviceRoot = t.pki.makeRoot("serviceroot", "Other Service Root");
         Trust::configureTimestampService(serviceRoot);
         return t.signerUnder(serviceRoot);
     },
     CERT_E_UNTRUSTEDROOT, "untrusted root"},
    {"UnderTheTestRootInstalledForTimestampsOnly",
     [](Trust& t) {
         t.pki.installTrust(qvtest::TestPki::TrustFor::Timestamps);
         return t.pki.signer;
     },
     CERT_E_UNTRUSTEDROOT, "untrusted root"},
    {"CaWithUnknownCriticalExtension",
     [](Trust& t) {
         t.pki.installTrust();
         return t.signerUnder(
             t.knownCa("odd", [](qvtest::CertSpec& s) { s.unknownCriticalExtension = true; }));
     },
     CERT_E_CRITICAL, "unsupported critical extension"},
    {"OutsideThePermittedSubtree",
     [](Trust& t) {
         t.pki.installTrust();
         // The signer's e-mail address is in example.test.
         return t.signerUnder(t.knownCa("narrow", [](qvtest::CertSpec& s) {
             s.nameConstraints = "critical,permitted;email:.example.org";
         }));
     },
     CERT_E_INVALID_NAME, "name constraints violated"},
};

INSTANTIATE_TEST_SUITE_P(Table, SignerRows, ::testing::ValuesIn(kSignerRows),
                         [](const ::testing::TestParamInfo<SignerRow>& i) {
                             return std::string(i.param.name);
                         });

struct TimestampRow {
    const char* name;
    // Sets the stores up and gives the token's signer and time.
    std::function<std::pair<PkiCertPtr, time_t>(Trust&)> token;
    DWORD expected;
    friend void PrintTo(const TimestampRow& row, std::ostream* os) { *os << row.name; }
};

class TimestampRows : public Trust, public ::testing::WithParamInterface<TimestampRow> {};

TEST_P(TimestampRows, AreRefusedWithoutATime) {
    const TimestampRow& row = GetParam();
    const auto token = row.token(*this);
    time_t shown = 0;
    EXPECT_EQ(verifyTimestamp(token.first, token.second, shown), row.expected);
    EXPECT_EQ(shown, 0);
}

const TimestampRow kTimestampRows[] = {
    {"SignedWithTheFragmentSignersKey",
     [](Trust& t) {
         t.pki.installTrust();
         return std::make_pair(t.signerUnder(t.pki.intermediate,
                                             [](qvtest::CertSpec& s) {
                                                 s.extendedKeyUsage = "clientAuth,emailProtection";
                                                 s.noCrlUrls = false;
                                             }),
                               kStamp);
     },
     CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
    {"TimeAMonthAhead",
     [](Trust& t) {
         t.pki.installTrust();
         return std::make_pair(t.pki.tsa, time(nullptr) + 30 * 86400);
     },
     TRUST_E_TIME_STAMP},
    {"ServiceUnderARootTheOperatorTrustsForSigners",
     [](Trust& t) {
         t.pki.installTrust(qvtest::TestPki::TrustFor::Signers);
         return std::make_pair(t.pki.tsa, kStamp);
     },
     CERT_TRUST_IS_UNTRUSTED_ROOT},
    {"TimeStampingUsageNotCritical",
     [](Trust& t) {
         t.pki.installTrust();
         return std::make_pair(
             t.tsaWith("noncritical", [](qvtest::CertSpec& s) { s.extendedKeyUsage = "timeStamping"; }),
             kStamp);
     },
     CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
    {"TimeStampingAmongOtherUsages",
     [](Trust& t) {
         t.pki.installTrust();
         return std::make_pair(
             t.tsaWith("mixed",
                       [](qvtest::CertSpec& s) { s.extendedKeyUsage = "critical,timeStamping,clientAuth"; }),
             kStamp);
     },
     CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
};

INSTANTIATE_TEST_SUITE_P(Table, TimestampRows, ::testing::ValuesIn(kTimestampRows),
                         [](const ::testing::TestParamInfo<TimestampRow>& i) {
                             return std::string(i.param.name);
                         });

const time_t kRevokedAt = 1717200000;  // 2024-06-01 00:00:00 UTC

// One rule of trust over time, of names and of timestamp tokens a row: each
// refuses what the check accepted before, and the log names the rule.
struct RuleRow {
    const char* name;
    // Sets the stores up, runs the check as the player does, gives its result.
    std::function<DWORD(Trust&)> check;
    DWORD expected;
    const char* logged;
    friend void PrintTo(const RuleRow& row, std::ostream* os) { *os << row.name; }
};

class RuleRows : public Trust, public ::testing::WithParamInterface<RuleRow> {};

TEST_P(RuleRows, RefuseAndLogTheRule) {
    const RuleRow& row = GetParam();
    EXPECT_EQ(row.check(*this), row.expected);
    EXPECT_TRUE(log.anyContains(row.logged)) << row.logged;
}

// A signer like the default one with a subject changed by `options`.
DWORD signerNamed(Trust& t, const std::function<void(qvtest::CertSpec&)>& options) {
    t.pki.installTrust();
    return t.checkSigner(t.signerUnder(t.pki.intermediate, options), 0);
}

qvtest::TokenOptions tokenOptions(const std::function<void(qvtest::TokenOptions&)>& change) {
    qvtest::TokenOptions options;
    change(options);
    return options;
}

const RuleRow kRuleRows[] = {
    // The signer, revoked before the time its timestamp proves.
    {"SignerRevokedBeforeTheTimestamp",
     [](Trust& t) {
         t.revokeSigner(kRevokedAt);
         return t.checkSigner(t.pki.signer, time(nullptr) - 3600);
     },
     CRYPT_E_REVOKED,
     "Signer certificate not trusted: revoked on 2024-06-01 00:00:00 UTC (reason: keyCompromise), at or "
     "before the timestamp's time"},
    {"SignerRevokedWithoutATimestamp",
     [](Trust& t) {
         t.revokeSigner(kRevokedAt);
         return t.checkSigner(t.pki.signer, 0);
     },
     CRYPT_E_REVOKED,
     "Signer certificate not trusted: revoked on 2024-06-01 00:00:00 UTC (reason: keyCompromise) and the "
     "fragment has no valid timestamp"},
    // Names the window would cut or pick from.
    {"SignerOrganisationWithNul",
     [](Trust& t) {
         return signerNamed(t, [](qvtest::CertSpec& s) {
             s.subject = {{"SN", "Иванов"}, {"O", std::string("ООО Ромашка") + '\0' + " fake"}};
         });
     },
     CERT_E_INVALID_NAME,
     "Signer certificate not trusted: ambiguous subject name (O holds a control character)"},
    {"SignerInnWithNul",
     [](Trust& t) {
         return signerNamed(t,
                            [](qvtest::CertSpec& s) { s.inn = std::string("007712345678") + '\0' + "666"; });
     },
     CERT_E_INVALID_NAME, "ambiguous subject name (INN holds a control character)"},
    {"SignerCommonNameWithEscape",
     [](Trust& t) {
         return signerNamed(t, [](qvtest::CertSpec& s) { s.commonName = "Иванов \x1b[8mИван"; });
     },
     CERT_E_INVALID_NAME, "ambiguous subject name (CN holds a control character)"},
    {"SignerWithTwoInns",
     [](Trust& t) {
         return signerNamed(t, [](qvtest::CertSpec& s) {
             s.subject.push_back({"1.2.643.3.131.1.1", "007799999999"});
         });
     },
     CERT_E_INVALID_NAME, "ambiguous subject name (INN given 2 times)"},
    {"SignerWithTwoOgrns",
     [](Trust& t) {
         return signerNamed(t, [](qvtest::CertSpec& s) {
             s.subject.push_back({"1.2.643.100.1", "1027799999999"});
         });
     },
     CERT_E_INVALID_NAME, "ambiguous subject name (OGRN given 2 times)"},
    {"SignerWithTwoOrganisations",
     [](Trust& t) {
         return signerNamed(t, [](qvtest::CertSpec& s) { s.subject.push_back({"O", "ООО Другая"}); });
     },
     CERT_E_INVALID_NAME, "ambiguous subject name (O given 2 times)"},
    {"SignerWithTwoLegalEntityInns",
     [](Trust& t) {
         return signerNamed(t, [](qvtest::CertSpec& s) {
             s.subject.push_back({"1.2.643.100.4", "7709999999"});
         });
     },
     CERT_E_INVALID_NAME, "ambiguous subject name (INNLE given 2 times)"},
    // The TSA's certificate and chain at the stamped time.
    {"TokenDatedBeforeTheTsaCertificate",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr tsa = t.tsaWith("late", [](qvtest::CertSpec& s) {
             s.timeStamping = true;
             s.notBefore = kStamp;
         });
         time_t shown = 0;
         return t.verifyTimestamp(tsa, 1600000000, shown);  // 2020-09-13
     },
     CERT_E_EXPIRED,
     "Timestamp verify error (time 2020-09-13 12:26:40 UTC lies outside the validity of certificate 0"},
    {"TokenDatedBeforeTheTsaIssuer",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr lateCa = t.knownCa("lateca", [](qvtest::CertSpec& s) {
             s.noCrlUrls = false;
             s.notBefore = kStamp + 86400;
         });
         t.env.server.setAnswer(t.env.crlPath(lateCa),
                                cryptotest::answer(200, qvtest::toString(t.pki.crl(lateCa))));
         qvtest::CertSpec spec;
         spec.name = "tsa-lateca";
         spec.commonName = "TSA under a later CA";
         spec.timeStamping = true;
         spec.notBefore = qvtest::TestPki::kAuthoritiesValidFrom;
         time_t shown = 0;
         return t.verifyTimestamp(t.pki.issue(spec, lateCa), kStamp, shown);
     },
     CERT_E_EXPIRED, "lies outside the validity of certificate 1 of the TSA's chain"},
    // The TSA's extended key usage: timeStamping alone.
    {"TsaWithTimeStampingAndAnotherPurpose",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr tsa = t.tsaWith("twopurposes", [](qvtest::CertSpec& s) {
             s.extendedKeyUsage = "critical,timeStamping,1.2.643.2.2.34.6";
         });
         time_t shown = 0;
         return t.verifyTimestamp(tsa, kStamp, shown);
     },
     CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
     "Timestamp verify error (TSA certificate: extended key usage other than timeStamping alone"},
    // ESS signing certificate attributes naming another certificate.
    {"EssV2NamesAnotherCertificate",
     [](Trust& t) {
         return t.verifyMadeToken(tokenOptions([&](qvtest::TokenOptions& o) {
             o.essHashOf = t.pki.signer;
             o.essIssuerSerialOf = t.pki.signer;
         }));
     },
     TRUST_E_TIME_STAMP,
     "Timestamp verify error (ESS signingCertificateV2 attribute does not name the token's signer: names "
     "another certificate (hash))"},
    {"EssV1NamesAnotherCertificate",
     [](Trust& t) {
         return t.verifyMadeToken(tokenOptions([&](qvtest::TokenOptions& o) {
             o.essVersion = 1;
             o.essHashOf = t.pki.intermediate;
             o.essIssuerSerial = false;
         }));
     },
     TRUST_E_TIME_STAMP, "ESS signingCertificate attribute does not name the token's signer"},
    {"EssV2IssuerAndSerialOfAnotherCertificate",
     [](Trust& t) {
         return t.verifyMadeToken(
             tokenOptions([&](qvtest::TokenOptions& o) { o.essIssuerSerialOf = t.pki.signer; }));
     },
     TRUST_E_TIME_STAMP, "names another certificate (issuer and serial number)"},
    // One SignerInfo.
    {"TokenWithTwoSignerInfos",
     [](Trust& t) {
         return t.verifyMadeToken(tokenOptions([](qvtest::TokenOptions& o) { o.signerInfos = 2; }));
     },
     TRUST_E_TIME_STAMP, "Timestamp verify error (the token has 2 signer infos, exactly one is allowed)"},
    // Message imprints of weak or retired hashes.
    {"ImprintMd5",
     [](Trust& t) {
         return t.verifyMadeToken(tokenOptions([](qvtest::TokenOptions& o) { o.imprintDigest = "md5"; }));
     },
     CRYPT_E_UNKNOWN_ALGO, "Timestamp verify error (message imprint algorithm 1.2.840.113549.2.5 is not"},
    {"ImprintSha1",
     [](Trust& t) {
         return t.verifyMadeToken(tokenOptions([](qvtest::TokenOptions& o) { o.imprintDigest = "sha1"; }));
     },
     CRYPT_E_UNKNOWN_ALGO, "message imprint algorithm 1.3.14.3.2.26 is not"},
    {"ImprintGostR341194",
     [](Trust& t) {
         return t.verifyMadeToken(
             tokenOptions([](qvtest::TokenOptions& o) { o.imprintDigest = "md_gost94"; }));
     },
     CRYPT_E_UNKNOWN_ALGO, "message imprint algorithm 1.2.643.2.2.9 is not"},
};

INSTANTIATE_TEST_SUITE_P(Table, RuleRows, ::testing::ValuesIn(kRuleRows),
                         [](const ::testing::TestParamInfo<RuleRow>& i) {
                             return std::string(i.param.name);
                         });

// What the CRLs along the signer's chain tell, a case a row: the result of
// the check as the player makes it, and the line the log holds.
struct RevocationRow {
    const char* name;
    // Sets the stores and CRLs up, runs the check, gives its result.
    std::function<DWORD(Trust&)> check;
    DWORD expected;
    std::vector<std::string> logged;  // parts of one line, in order
    friend void PrintTo(const RevocationRow& row, std::ostream* os) { *os << row.name; }
};

class RevocationRows : public Trust, public ::testing::WithParamInterface<RevocationRow> {};

TEST_P(RevocationRows, JudgeByTheCrlThatTellsAndLogIt) {
    const RevocationRow& row = GetParam();
    EXPECT_EQ(row.check(*this), row.expected);
    bool found = false;
    for (const auto& line : log.messages()) {
        size_t at = 0;
        for (const std::string& part : row.logged)
            if (at != std::string::npos) at = line.utf8().find(part, at);
        found |= at != std::string::npos;
    }
    EXPECT_TRUE(found) << row.logged.back();
}

const time_t kFarAhead = 4070908800;  // 2099-01-01, a next update far ahead

// The default signer revoked on `revokedAt` for key compromise in a CRL of
// the intermediate made as `spec` asks and served; checked without a timestamp.
DWORD signerRevokedIn(Trust& t, qvtest::CrlSpec spec) {
    t.pki.installTrust();
    spec.entries.push_back({qvtest::TestPki::serialOf(t.pki.signer), kRevokedAt, 1, 0});
    t.serveCrl(t.pki.intermediate, spec);
    return t.authenticateAt(t.pki.signer, 0);
}

const char* const kAllButKeyCompromise =
    "CACompromise,affiliationChanged,superseded,cessationOfOperation,certificateHold,privilegeWithdrawn,"
    "AACompromise";

// The intermediate's CRL lists `listed` for key compromise, its reason code
// encoded as an INTEGER; then the signer (no timestamp) or the authority
// (timestamp checked) is judged by it.
DWORD withUnreadableEntry(Trust& t, const PkiCertPtr& listed, bool timestampAuthority) {
    t.pki.installTrust();
    qvtest::CrlSpec spec;
    qvtest::CrlEntry entry{qvtest::TestPki::serialOf(listed), time(nullptr) - 3600, 1, 0};
    entry.reasonAsInteger = true;
    spec.entries.push_back(entry);
    t.serveCrl(t.pki.intermediate, spec);
    if (!timestampAuthority) return t.authenticateAt(t.pki.signer, 0);
    time_t shown = 0;
    return t.verifyTimestamp(t.pki.tsa, time(nullptr) - 60, shown);
}

// Caches a CRL of the intermediate issued a day after kStamp, its next
// update a week later (long passed), listing the revocations recorded so far.
void cacheLaterCrl(Trust& t) {
    qvtest::CrlSpec later;
    later.thisUpdate = kStamp + 86400;
    later.nextUpdate = kStamp + 8 * 86400;
    crlCachePut(t.pki.crlUrl(t.pki.intermediate), t.pki.intermediate->cert,
                t.pki.crl(t.pki.intermediate, later));
}

// Caches a CRL of the intermediate issued at `issued`, its next update a day
// after kStamp (long passed), listing the revocations recorded so far; the
// point answers 404. The signer checked at kStamp.
DWORD staleCrlWithThePointGone(Trust& t, time_t issued) {
    qvtest::CrlSpec stale;
    stale.thisUpdate = issued;
    stale.nextUpdate = kStamp + 86400;
    crlCachePut(t.pki.crlUrl(t.pki.intermediate), t.pki.intermediate->cert, t.pki.crl(t.pki.intermediate, stale));
    t.env.server.setAnswer(t.env.crlPath(t.pki.intermediate), cryptotest::answer(404, "gone"));
    return t.authenticateAt(t.pki.signer, kStamp);
}

// A CRL issued a day after `when`, current until far ahead.
qvtest::CrlSpec laterThan(time_t when) {
    qvtest::CrlSpec spec;
    spec.thisUpdate = when + 86400;
    spec.nextUpdate = kFarAhead;
    return spec;
}

const RevocationRow kRevocationRows[] = {
    // A CA of the signer's chain, revoked by the root's CRL.
    {"CaRevokedBeforeTheTimestamp",
     [](Trust& t) { return t.checkSigner(t.signerUnder(t.signingCa(kRevokedAt)), time(nullptr) - 3600); },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: its CA certificate \"CA signing\" revoked on 2024-06-01 00:00:00 UTC "
      "(reason: cACompromise), at or before the timestamp's time"}},
    {"CaRevokedAfterTheTimestamp",
     [](Trust& t) { return t.checkSigner(t.signerUnder(t.signingCa(kRevokedAt)), kStamp); },
     0u,
     {"Signer's CA certificate \"CA signing\" revoked on 2024-06-01 00:00:00 UTC (reason: cACompromise), "
      "after the timestamp's time 2023-11-14 22:13:20 UTC: the signature was made before"}},
    {"CaRevokedWithoutATimestamp",
     [](Trust& t) { return t.checkSigner(t.signerUnder(t.signingCa(kRevokedAt)), 0); },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: its CA certificate \"CA signing\" revoked on 2024-06-01 00:00:00 UTC "
      "(reason: cACompromise) and the fragment has no valid timestamp"}},
    // A certificate made with the revoked CA's key after its revocation.
    {"SignerIssuedByTheRevokedCaAfterItsRevocation",
     [](Trust& t) {
         const PkiCertPtr late = t.signerUnder(t.signingCa(kRevokedAt),
                                               [](qvtest::CertSpec& s) { s.notBefore = kRevokedAt + 86400; });
         return t.checkSigner(late, time(nullptr) - 3600);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: its CA certificate \"CA signing\" revoked on"}},
    {"CaRevocationNotJudgedWithoutACrl",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr ca = t.knownCa("dead", [](qvtest::CertSpec& s) {
             s.noCrlUrls = false;
             s.crlUrls = {"http://127.0.0.1:9/dead.crl"};
         });
         return t.authenticateAt(t.signerUnder(ca), 0);
     },
     0u,
     {"Signer's CA certificate \"CA dead\" revocation not judged: no CRL of its issuer can be had"}},
    // An answer signed by another key is dropped, and the point asked again.
    {"ForeignCrlFirstThenTheRealOne",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr stranger = t.pki.makeRoot("stranger", "Test Intermediate CA");
         qvtest::CrlSpec forever;
         forever.nextUpdate = kFarAhead;
         t.env.server.setAnswer(t.env.crlPath(t.pki.intermediate),
                                cryptotest::answer(200, qvtest::toString(t.pki.crl(stranger, forever))));
         EXPECT_EQ(t.authenticateAt(t.pki.signer, 0), 0u);
         EXPECT_TRUE(
             t.log.anyContains("/crl/intermediate.crl dropped: its signature is not made with the "
                               "issuer's key"));
         t.revokeSigner(kRevokedAt);
         // The timestamp's authority, under the same CA, is judged by the real CRL too.
         return t.checkSigner(t.pki.signer, time(nullptr) - 3600);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2024-06-01 00:00:00 UTC (reason: keyCompromise), at or "
      "before the timestamp's time"}},
    {"ForeignCrlInTheCacheDoesNotBlockAFetch",
     [](Trust& t) {
         const PkiCertPtr stranger = t.pki.makeRoot("stranger", "Test Intermediate CA");
         qvtest::CrlSpec forever;
         forever.nextUpdate = kFarAhead;
         crlCachePut(t.pki.crlUrl(t.pki.intermediate), t.pki.intermediate->cert,
                     t.pki.crl(stranger, forever));
         t.revokeSigner(kRevokedAt);
         return t.authenticateAt(t.pki.signer, 0);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2024-06-01 00:00:00 UTC (reason: keyCompromise) and the "
      "fragment has no valid timestamp"}},
    // CRLs that do not speak for the signing time.
    {"StaleCrlIssuedBeforeTheTimestamp",
     [](Trust& t) {
         t.pki.installTrust();
         qvtest::CrlSpec stale;
         stale.thisUpdate = kStamp - 2 * 86400;
         stale.nextUpdate = kStamp - 86400;
         t.serveCrl(t.pki.intermediate, stale);
         return t.authenticateAt(t.pki.signer, kStamp);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl is stale: its next update 2023-11-13 22:13:20 UTC has passed, and it was issued "
      "2023-11-12 22:13:20 UTC, before the timestamp's time 2023-11-14 22:13:20 UTC"}},
    {"FutureDatedCrl",
     [](Trust& t) {
         qvtest::CrlSpec future;
         future.thisUpdate = time(nullptr) + 86400;
         future.nextUpdate = time(nullptr) + 2 * 86400;
         return signerRevokedIn(t, future);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl is dated in the future (this update "}},
    // A cached CRL past its next update that lists the signer revoked before
    // the timestamp's time proves it without asking the point.
    {"StaleCachedCrlJudgesWhenThePointGivesNone",
     [](Trust& t) {
         t.pki.installTrust();
         t.pki.revoke(t.pki.signer, t.pki.intermediate, kStamp - 86400, 1);
         cacheLaterCrl(t);
         t.env.server.setAnswer(t.env.crlPath(t.pki.intermediate), cryptotest::answer(503, "down"));
         const DWORD result = t.authenticateAt(t.pki.signer, kStamp);
         EXPECT_EQ(t.env.server.requestsTo(t.env.crlPath(t.pki.intermediate)).size(), 0u);
         return result;
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2023-11-13 22:13:20 UTC (reason: keyCompromise), at or "
      "before the timestamp's time 2023-11-14 22:13:20 UTC"}},
    // The point's current CRL, which lists a key compromise the stale cached
    // one does not, judges and takes its place in the cache.
    {"CurrentCrlFromThePointOverStaleCachedOne",
     [](Trust& t) {
         t.pki.installTrust();
         cacheLaterCrl(t);
         t.pki.revoke(t.pki.signer, t.pki.intermediate, time(nullptr) - 3600, 1, kStamp - 86400);
         t.env.serveCrls();
         EXPECT_EQ(t.authenticateAt(t.pki.signer, kStamp), CRYPT_E_REVOKED);
         t.env.server.setAnswer(t.env.crlPath(t.pki.intermediate), cryptotest::answer(503, "down"));
         return t.authenticateAt(t.pki.signer, kStamp);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on ",
      " (reason: keyCompromise), invalid since 2023-11-13 22:13:20 UTC, at or before the timestamp's time "
      "2023-11-14 22:13:20 UTC"}},
    // Two CAs naming one point: each keeps its own CRL in the cache.
    {"CasSharingAPointKeepTheirOwnCrls",
     [](Trust& t) {
         t.pki.installTrust();
         t.env.serveCrls();
         const std::string shared = t.env.server.baseUrl() + "/crl/shared.crl";
         auto signerOfCa = [&](const std::string& name) {
             const PkiCertPtr ca = t.knownCa(name, [](qvtest::CertSpec& s) { s.noCrlUrls = false; });
             const PkiCertPtr signer = t.signerUnder(ca, [&](qvtest::CertSpec& s) {
                 s.noCrlUrls = false;
                 s.crlUrls = {shared};
             });
             return std::make_pair(ca, signer);
         };
         const auto a = signerOfCa("a");
         const auto b = signerOfCa("b");
         t.pki.revoke(a.second, a.first, kRevokedAt, 1);
         t.env.server.setAnswer("/crl/shared.crl",
                                cryptotest::answer(200, qvtest::toString(t.pki.crl(a.first))));
         EXPECT_EQ(t.authenticateAt(a.second, 0), CRYPT_E_REVOKED);
         t.env.server.setAnswer("/crl/shared.crl",
                                cryptotest::answer(200, qvtest::toString(t.pki.crl(b.first))));
         EXPECT_EQ(t.authenticateAt(b.second, 0), 0u);
         t.env.server.setAnswer("/crl/shared.crl", cryptotest::answer(503, "down"));
         return t.authenticateAt(a.second, 0);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2024-06-01 00:00:00 UTC (reason: keyCompromise) and the "
      "fragment has no valid timestamp"}},
    // A CA revoked after the timestamp's time: a CRL it made after its
    // revocation tells nothing, one made before still does.
    {"RevokedCasLaterCrlTellsNothing",
     [](Trust& t) {
         const PkiCertPtr ca = t.signingCa(kRevokedAt);
         t.serveCrl(ca, laterThan(kRevokedAt));
         return t.authenticateAt(t.signerUnder(ca, [](qvtest::CertSpec& s) { s.noCrlUrls = false; }), kStamp);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/signing.crl was issued 2024-06-02 00:00:00 UTC, at or after the revocation of its issuer "
      "(effective 2024-06-01 00:00:00 UTC)"}},
    {"RevokedCasEarlierCrlJudgesOverItsLaterOne",
     [](Trust& t) {
         const PkiCertPtr ca = t.signingCa(kRevokedAt);
         const std::string later = t.env.server.baseUrl() + "/crl/signing-later.crl";
         const PkiCertPtr signer = t.signerUnder(ca, [&](qvtest::CertSpec& s) {
             s.noCrlUrls = false;
             s.crlUrls = {later, t.pki.crlUrl(ca)};
         });
         t.env.server.setAnswer(
             "/crl/signing-later.crl",
             cryptotest::answer(200, qvtest::toString(t.pki.crl(ca, laterThan(kRevokedAt)))));
         t.pki.revoke(signer, ca, kStamp - 86400, 1);
         qvtest::CrlSpec earlier;
         earlier.thisUpdate = kStamp + 86400;
         earlier.nextUpdate = kStamp + 8 * 86400;
         t.serveCrl(ca, earlier);
         return t.authenticateAt(signer, kStamp);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2023-11-13 22:13:20 UTC (reason: keyCompromise), at or "
      "before the timestamp's time 2023-11-14 22:13:20 UTC"}},
    // A revocation proven by the issuer's CRL stays proven once the CRL is
    // stale, the point down or serving an older CRL from before it.
    {"StaleCrlProvingARevocationBeforeTheTimestamp",
     [](Trust& t) {
         t.pki.installTrust();
         qvtest::CrlSpec older;
         older.thisUpdate = kStamp - 2 * 86400;
         older.nextUpdate = kFarAhead;
         const binary_data_t beforeIt = t.pki.crl(t.pki.intermediate, older);
         t.pki.revoke(t.pki.signer, t.pki.intermediate, kStamp - 86400, 1);
         qvtest::CrlSpec stale;
         stale.thisUpdate = kStamp - 3600;
         stale.nextUpdate = kStamp + 86400;
         const binary_data_t proving = t.pki.crl(t.pki.intermediate, stale);
         crlCachePut(t.pki.crlUrl(t.pki.intermediate), t.pki.intermediate->cert, proving);
         t.env.server.setAnswer(t.env.crlPath(t.pki.intermediate), cryptotest::answer(404, "gone"));
         EXPECT_EQ(t.authenticateAt(t.pki.signer, kStamp), CRYPT_E_REVOKED);
         t.env.server.setAnswer(t.env.crlPath(t.pki.intermediate),
                                cryptotest::answer(200, qvtest::toString(beforeIt)));
         const DWORD result = t.authenticateAt(t.pki.signer, kStamp);
         binary_data_t cached;
         EXPECT_TRUE(crlCacheGet(t.pki.crlUrl(t.pki.intermediate), t.pki.intermediate->cert, cached));
         EXPECT_EQ(cached, proving) << "the older CRL took the place of the one that proves";
         return result;
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2023-11-13 22:13:20 UTC (reason: keyCompromise), at or "
      "before the timestamp's time 2023-11-14 22:13:20 UTC"}},
    // Revoked after the timestamp's time: a stale CRL proves nothing against the signature.
    {"StaleCrlOfARevocationAfterTheTimestamp",
     [](Trust& t) {
         t.pki.installTrust();
         t.pki.revoke(t.pki.signer, t.pki.intermediate, kStamp + 3600, 1);
         return staleCrlWithThePointGone(t, kStamp + 7200);
     },
     0u,
     {"Signer certificate revoked on 2023-11-14 23:13:20 UTC (reason: keyCompromise), after the timestamp's "
      "time 2023-11-14 22:13:20 UTC: the signature was made before"}},
    // A hold is not for good: a stale CRL listing one proves nothing.
    {"StaleCrlListingAHold",
     [](Trust& t) {
         t.pki.installTrust();
         t.pki.revoke(t.pki.signer, t.pki.intermediate, kStamp - 86400, 6);
         return staleCrlWithThePointGone(t, kStamp - 3600);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ", "/crl/intermediate.crl is stale"}},
    // Key compromised before the timestamp's time, revoked after it.
    {"InvalidityDateBeforeTheTimestamp",
     [](Trust& t) {
         t.pki.installTrust();
         t.pki.revoke(t.pki.signer, t.pki.intermediate, time(nullptr) - 3600, 1, kStamp - 86400);
         t.env.serveCrls();
         return t.checkSigner(t.pki.signer, kStamp);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on ",
      " (reason: keyCompromise), invalid since 2023-11-13 22:13:20 UTC, at or before the timestamp's time "
      "2023-11-14 22:13:20 UTC"}},
    // CRLs that are not the full CRL covering the signer.
    {"DeltaCrl",
     [](Trust& t) {
         qvtest::CrlSpec delta;
         delta.delta = true;
         return signerRevokedIn(t, delta);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl is a delta CRL"}},
    {"CrlOfCaCertificatesOnly",
     [](Trust& t) {
         qvtest::CrlSpec caOnly;
         caOnly.issuingDistributionPoint = "critical,onlyCA:TRUE";
         return signerRevokedIn(t, caOnly);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl covers only CA certificates (issuing distribution point)"}},
    {"CrlWithUnknownCriticalExtension",
     [](Trust& t) {
         qvtest::CrlSpec odd;
         odd.unknownCriticalExtension = true;
         return signerRevokedIn(t, odd);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl has an unsupported critical extension 1.3.6.1.4.1.99999.1.2"}},
    // A CRL of one partition of the issuer's certificates, not the signer's.
    {"CrlOfAnotherDistributionPoint",
     [](Trust& t) {
         qvtest::CrlSpec partition;
         partition.issuingDistributionPoint = "critical,fullname:URI:http://crl.invalid/part2.crl";
         return signerRevokedIn(t, partition);
     },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl covers another distribution point than the certificate's (issuing distribution "
      "point)"}},
    // A newer CRL that does not cover the signer leaves the cached one that tells an old recording.
    {"NewerDeltaCrlKeepsTheCachedCrlOfAnOldRecording",
     [](Trust& t) {
         t.pki.installTrust();
         t.pki.revoke(t.pki.signer, t.pki.intermediate, kStamp - 86400, 1);
         qvtest::CrlSpec later;
         later.thisUpdate = kStamp + 86400;
         later.nextUpdate = kStamp + 8 * 86400;
         crlCachePut(t.pki.crlUrl(t.pki.intermediate), t.pki.intermediate->cert,
                     t.pki.crl(t.pki.intermediate, later));
         qvtest::CrlSpec delta;
         delta.delta = true;
         t.serveCrl(t.pki.intermediate, delta);
         // Signed after the revocation the cached CRL proves: refused, the delta CRL aside.
         EXPECT_EQ(t.authenticateAt(t.pki.signer, time(nullptr) - 3600), CRYPT_E_REVOKED);
         return t.authenticateAt(t.pki.signer, kStamp);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on 2023-11-13 22:13:20 UTC (reason: keyCompromise), at or "
      "before the timestamp's time 2023-11-14 22:13:20 UTC"}},
    // The timestamp's chain judged by CRLs within the clock skew: the root's
    // past its next update, the intermediate's issued ahead of the clock.
    {"TimestampChainCrlsWithinTheClockSkew",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr revokedTsa =
             t.tsaWith("revoked", [](qvtest::CertSpec& s) { s.timeStamping = true; });
         t.pki.revoke(revokedTsa, t.pki.intermediate, time(nullptr) - 3600, 1);
         qvtest::CrlSpec passed;
         passed.thisUpdate = time(nullptr) - 86400;
         passed.nextUpdate = time(nullptr) - 120;
         t.serveCrl(t.pki.root, passed);
         qvtest::CrlSpec ahead;
         ahead.thisUpdate = time(nullptr) + 120;
         t.serveCrl(t.pki.intermediate, ahead);
         time_t shown = 0;
         EXPECT_EQ(t.verifyTimestamp(t.pki.tsa, kStamp, shown), 0u);
         EXPECT_EQ(shown, kStamp);
         return t.verifyTimestamp(revokedTsa, time(nullptr) - 60, shown);
     },
     CERT_TRUST_IS_REVOKED,
     {"Timestamp verify error (getCertificateChain): '"}},
    // Points split by reasons: the CRL of the first (key compromise alone)
    // does not list the authority, the second's lists it superseded.
    {"ReasonSplitPointsTheSecondListsTheTimestampAuthority",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr tsa = t.tsaWith("split", [&t](qvtest::CertSpec& s) {
             s.timeStamping = true;
             s.crlUrls = {t.pki.crlBase() + "/kc.crl", t.pki.crlBase() + "/rest.crl"};
             s.crlUrlReasons = {"keyCompromise", kAllButKeyCompromise};
         });
         t.serveAt("/crl/kc.crl", t.pki.crl(t.pki.intermediate));
         qvtest::CrlSpec rest;
         rest.entries.push_back({qvtest::TestPki::serialOf(tsa), time(nullptr) - 3600, 4, 0});
         t.serveAt("/crl/rest.crl", t.pki.crl(t.pki.intermediate, rest));
         time_t shown = 0;
         return t.verifyTimestamp(tsa, time(nullptr) - 60, shown);
     },
     CERT_TRUST_IS_REVOKED,
     {"Timestamp verify error (getCertificateChain): '"}},
    // A point of key compromise alone whose CRL does not list the signer
    // cannot vouch that it is not revoked.
    {"OnlyAKeyCompromisePointThatDoesNotList",
     [](Trust& t) {
         t.pki.installTrust();
         const PkiCertPtr signer = t.signerUnder(t.pki.intermediate, [&t](qvtest::CertSpec& s) {
             s.noCrlUrls = false;
             s.crlUrls = {t.pki.crlBase() + "/kc.crl"};
             s.crlUrlReasons = {"keyCompromise"};
         });
         t.serveAt("/crl/kc.crl", t.pki.crl(t.pki.intermediate));
         return t.authenticateAt(signer, 0);
     },
     0u,
     {"Signer certificate revocation not judged: the CRLs of its issuer found cover only some revocation "
      "reasons"}},
    // A CRL of some reasons proves what it lists.
    {"CrlOfSomeReasonsProvesWhatItLists",
     [](Trust& t) {
         qvtest::CrlSpec some;
         some.issuingDistributionPoint = "critical,onlysomereasons:keyCompromise";
         return signerRevokedIn(t, some);
     },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on ", "(reason: keyCompromise) and the fragment has no valid "
      "timestamp"}},
    // An entry whose reason cannot be read: the certificate it lists is
    // revoked, on the signer's chain as on the authority's; one it does not
    // list stays unknown on both.
    {"UnreadableEntryListsTheSigner",
     [](Trust& t) { return withUnreadableEntry(t, t.pki.signer, false); },
     CRYPT_E_REVOKED,
     {"Signer certificate not trusted: revoked on ", "(reason: cannot be read) and the fragment has no valid "
      "timestamp"}},
    {"UnreadableEntryOfAnotherLeavesTheSignerUnjudged",
     [](Trust& t) { return withUnreadableEntry(t, t.pki.tsa, false); },
     0u,
     {"Signer certificate revocation not judged: the CRL of its issuer from ",
      "/crl/intermediate.crl has entries that cannot be read"}},
    {"UnreadableEntryListsTheTimestampAuthority",
     [](Trust& t) { return withUnreadableEntry(t, t.pki.tsa, true); },
     CERT_TRUST_IS_REVOKED,
     {"Timestamp verify error (getCertificateChain): '"}},
    {"UnreadableEntryOfAnotherLeavesTheTimestampAuthorityUnknown",
     [](Trust& t) { return withUnreadableEntry(t, t.pki.signer, true); },
     CERT_TRUST_REVOCATION_OFFLINE_BITS,
     {"Revocation of \"Test TSA\" cannot be checked: the CRL of its issuer from ",
      "/crl/intermediate.crl has entries that cannot be read"}},
};

INSTANTIATE_TEST_SUITE_P(Table, RevocationRows, ::testing::ValuesIn(kRevocationRows),
                         [](const ::testing::TestParamInfo<RevocationRow>& i) {
                             return std::string(i.param.name);
                         });

// A CRL that arrived for the intermediate is no CRL of a twin of the same
// name and key whose key usage does not allow CRL signing: neither the
// twin's lookup nor the cache counts it.
TEST_F(Trust, ArrivedCrlCountsOnlyForAnIssuerThatMaySignCrls) {
    pki.installTrust();
    pki.revoke(pki.signer, pki.intermediate, time(nullptr) - 3600, 1);
    const std::string body = qvtest::toString(pki.crl(pki.intermediate));
    env.server.setAnswer(env.crlPath(pki.intermediate), cryptotest::answer(404, "gone"));
    qvtest::CertSpec spec;
    spec.name = "twin";
    spec.commonName = "Test Intermediate CA";
    spec.subject = {{"O", "Test PKI"}};
    spec.keyUsage = "critical,keyCertSign";
    auto twin = std::make_shared<qvtest::PkiCert>();
    twin->name = "twin";
    EVP_PKEY_up_ref(pki.intermediate->key);
    twin->key = pki.intermediate->key;
    twin->cert = qvtest::issue(spec, twin->key, pki.root->cert, pki.root->key).release();
    const CERT_CONTEXT* signer = cryptotest::contextOf(pki.signer);
    const CERT_CONTEXT* intermediate = cryptotest::contextOf(pki.intermediate);
    const CERT_CONTEXT* twinContext = cryptotest::contextOf(twin);
    takeArrivedCrl(pki.crlUrl(pki.intermediate), body, *intermediate);

    const IssuerCrl throughTwin = issuerCrlFor(*signer, *twinContext, 0);
    EXPECT_EQ(throughTwin.verdict, IssuerCrl::Verdict::Unknown);
    EXPECT_FALSE(throughTwin.crl);
    // The intermediate itself takes what arrived (its point is down).
    const IssuerCrl direct = issuerCrlFor(*signer, *intermediate, 0);
    EXPECT_EQ(direct.verdict, IssuerCrl::Verdict::Listed);
    EXPECT_EQ(direct.entry.reason, "keyCompromise");
    // Cached for the intermediate now, it is no more the twin's.
    EXPECT_EQ(issuerCrlFor(*signer, *twinContext, 0).verdict, IssuerCrl::Verdict::Unknown);
    CertFreeCertificateContext(twinContext);
    CertFreeCertificateContext(intermediate);
    CertFreeCertificateContext(signer);
}

// The parsed CRLs of the process are the store's: those that points gave
// after their lookups stopped waiting outlive it in nothing, and the store
// keeps within its bounds.
TEST_F(Trust, ArrivedCrlsLiveNoLongerThanTheStoreKeepsThem) {
    const CERT_CONTEXT* intermediate = cryptotest::contextOf(pki.intermediate);
    std::vector<std::weak_ptr<const ParsedCrl>> arrived;
    for (int i = 0; i < 2 * static_cast<int>(kCrlStoreEntries); ++i) {
        qvtest::CrlSpec spec;
        spec.thisUpdate = time(nullptr) - 7200 - i;
        const std::string body = qvtest::toString(pki.crl(pki.intermediate, spec));
        takeArrivedCrl("http://127.0.0.1:9/crl/point" + std::to_string(i) + ".crl", body, *intermediate);
        arrived.push_back(revocationCrls().get(binary_data_t(body.begin(), body.end())));
    }
    size_t alive = 0;
    for (const auto& crl : arrived) alive += crl.expired() ? 0 : 1;
    EXPECT_LE(alive, kCrlStoreEntries);
    EXPECT_LE(revocationCrls().memory(), kCrlStoreMemory);
    // The newest are still at hand for a later lookup.
    EXPECT_FALSE(revocationArrivals().of("http://127.0.0.1:9/crl/point" + std::to_string(arrived.size() - 1) + ".crl",
                                         issuerKeyOf(pki.intermediate->cert))
                     .empty());
    CertFreeCertificateContext(intermediate);
}

// The memory of a large parsed CRL goes back to the system once it is freed:
// aged out of the store and let go by the lookup that still used it, not
// before, and once. While the store stays full, each new CRL taking the room
// of an older one, what it frees is left for the next ones.
TEST_F(Trust, StoreHandsBackTheMemoryOfTheCrlsItFreed) {
    auto smallCrl = [this](int i) {
        qvtest::CrlSpec spec;
        spec.thisUpdate = time(nullptr) - 7200 - i;
        return pki.crl(pki.intermediate, spec);
    };
    {
        CrlStore full;
        const int churned = 300;
        for (int i = 0; i < static_cast<int>(kCrlStoreEntries) + churned; ++i) {
            const ParsedCrlPtr crl = full.get(smallCrl(i));
            ASSERT_TRUE(crl);
            ASSERT_GE(churned * crl->memoryBytes(), kCrlHandBackAfter);
        }
        EXPECT_EQ(full.memoryHandBacks(), 0u);
    }

    CrlStore store;
    qvtest::CrlSpec large;
    large.fillerEntries = 20000;
    ParsedCrlPtr inUse = store.get(pki.crl(pki.intermediate, large));
    ASSERT_TRUE(inUse);
    ASSERT_GE(inUse->memoryBytes(), kCrlHandBackAfter);
    std::vector<binary_data_t> small;
    for (int i = 0; i < static_cast<int>(kCrlStoreEntries); ++i) {
        small.push_back(smallCrl(i));
        ASSERT_TRUE(store.get(small.back()));
    }
    ASSERT_LT(store.memory(), inUse->memoryBytes());  // aged out
    EXPECT_EQ(store.memoryHandBacks(), 0u);
    inUse.reset();
    store.get(small.back());
    EXPECT_EQ(store.memoryHandBacks(), 1u);
    store.get(small.front());
    EXPECT_EQ(store.memoryHandBacks(), 1u);
}

TEST_F(Trust, SignerRevokedAfterTheTimestampStays) {
    const time_t now = time(nullptr);
    revokeSigner(now - 600);
    EXPECT_EQ(checkSigner(pki.signer, now - 3600), 0u);
    EXPECT_TRUE(log.anyContains("after the timestamp's time"));
    EXPECT_FALSE(log.anyContains("Signer certificate not trusted"));
}

TEST_F(Trust, SignerRevocationNotJudgedWithoutACrl) {
    pki.installTrust();
    const PkiCertPtr signer = signerUnder(pki.intermediate, [](qvtest::CertSpec& s) {
        s.noCrlUrls = false;
        s.crlUrls = {"http://127.0.0.1:9/none.crl"};
    });
    pki.revoke(signer, pki.intermediate, kRevokedAt, 1);
    env.serveCrls();
    EXPECT_EQ(checkSigner(signer, 0), 0u);
    EXPECT_TRUE(log.anyContains("Signer certificate revocation not judged: no CRL of its issuer can be had"));
}

// A CRL at hand that its issuer did not sign judges nothing.
TEST_F(Trust, SignerRevocationNotJudgedOnAForeignCrl) {
    pki.installTrust();
    const PkiCertPtr stranger = pki.makeRoot("stranger", "Test Intermediate CA");
    pki.revoke(pki.signer, stranger, kRevokedAt, 1);
    env.server.setAnswer(env.crlPath(pki.intermediate),
                         cryptotest::answer(200, qvtest::toString(pki.crl(stranger))));
    EXPECT_EQ(checkSigner(pki.signer, 0), 0u);
    EXPECT_TRUE(log.anyContains("Signer certificate revocation not judged"));
}

TEST_F(Trust, TokensWithinTheRulesAreAccepted) {
    pki.installTrust();
    const std::pair<const char*, std::function<void(qvtest::TokenOptions&)>> kinds[] = {
        {"ess v2 streebog with issuer and serial", [](qvtest::TokenOptions&) {}},
        {"ess v2 sha-256 without issuer and serial",
         [](qvtest::TokenOptions& o) {
             o.essDigest = "sha256";
             o.essIssuerSerial = false;
         }},
        {"ess v1", [](qvtest::TokenOptions& o) { o.essVersion = 1; }},
        {"no ess", [](qvtest::TokenOptions& o) { o.essVersion = 0; }},
        {"imprint streebog-512", [](qvtest::TokenOptions& o) { o.imprintDigest = "md_gost12_512"; }},
        {"imprint sha-256", [](qvtest::TokenOptions& o) { o.imprintDigest = "sha256"; }},
        {"imprint sha-512", [](qvtest::TokenOptions& o) { o.imprintDigest = "sha512"; }},
    };
    for (const auto& kind : kinds) {
        time_t shown = 0;
        EXPECT_EQ(verifyMadeToken(pki.tsa, kStamp, tokenOptions(kind.second), shown), 0u) << kind.first;
        EXPECT_EQ(shown, kStamp) << kind.first;
    }
    EXPECT_FALSE(log.anyContains("Timestamp verify error")) << log.messages().size();
}

TEST_F(Trust, TimeWithinTheToleranceIsAccepted) {
    pki.installTrust();
    const time_t soon = time(nullptr) + 60;
    time_t shown = 0;
    EXPECT_EQ(verifyTimestamp(pki.tsa, soon, shown), 0u);
    EXPECT_EQ(shown, soon);
}

// In real deployments one national root often serves both: the copy the
// operator put into the store counts for signers, the service's for timestamps.
TEST_F(Trust, RootTheOperatorPlacedAndTheServiceNamesServesBoth) {
    qvtest::TestPki::installOperatorRoot(pki.root);
    addToStore("CA", pki.intermediate);
    configureTimestampService(pki.root);
    // The next start installs it again; the operator's copy keeps its trust.
    configureTimestampService(pki.root);
    EXPECT_EQ(authenticate(pki.signer), 0u);
    time_t shown = 0;
    EXPECT_EQ(verifyTimestamp(pki.tsa, kStamp, shown), 0u);
    EXPECT_EQ(shown, kStamp);
}

// Roots installed for timestamps before they were kept apart: the service's
// configuration at the next start takes their trust for signers away.
TEST_F(Trust, ServiceRootInstalledBeforeIsRestrictedAtTheNextStart) {
    addToStore("ROOT", pki.root);
    addToStore("CA", pki.intermediate);
    ASSERT_EQ(authenticate(pki.signer), 0u);
    configureTimestampService(pki.root);
    EXPECT_EQ(authenticate(pki.signer), CERT_E_UNTRUSTEDROOT);
    time_t shown = 0;
    EXPECT_EQ(verifyTimestamp(pki.tsa, kStamp, shown), 0u);
}

TEST_F(Trust, SignerCheckLeavesValidityAndRevocationAlone) {
    pki.installTrust();
    const PkiCertPtr expired = signerUnder(pki.intermediate, [](qvtest::CertSpec& s) {
        s.notBefore = time(nullptr) - 3 * 365 * 86400;
        s.notAfter = time(nullptr) - 2 * 365 * 86400;
        s.keyUsagePeriod = false;
    });
    EXPECT_EQ(authenticate(expired), 0u);
    EXPECT_EQ(authenticate(pki.signer), 0u);
}

TEST_F(Trust, TooManyCarriedCertificatesAreRefusedWithAClearError) {
    pki.installTrust();
    const binary_data_t signature = pki.signDetached(data, pki.signer);  // signer, intermediate, root
    const binary_data_t atCap = pki.withExtraCertificates(signature, 64 - 3);
    const binary_data_t overCap = pki.withExtraCertificates(signature, 64 - 3 + 1);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(atCap, data, &signer), 0u);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(authenticate(pki.signer), 0u);
    CertFreeCertificateContext(signer);
    EXPECT_FALSE(log.anyContains("certificates, more than"));
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(overCap, data, &signer), CRYPT_E_NOT_FOUND);
    EXPECT_EQ(signer, nullptr);
    EXPECT_TRUE(
        log.anyContains("Signed message refused: it carries 65 certificates, more than the 64 accepted"));
}

// Whatever the umask, nobody but the user can plant a trusted root or a CRL.
TEST_F(Trust, StoresAndCrlCacheAreTheUsersAlone) {
    const mode_t old = umask(0);
    pki.installTrust();
    configureTimestampService(pki.root);
    crlCachePut("http://crl.invalid/x.crl", pki.root->cert, pki.crl(pki.root));
    umask(old);
    auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(storesRoot()), 0700u);
    EXPECT_EQ(modeOf(storesRoot() / "ROOT"), 0700u);
    EXPECT_EQ(modeOf(storesRoot() / "CA"), 0700u);
    EXPECT_EQ(modeOf(storesRoot() / "ROOT" / (pki.root->sha1Hex() + ".der")), 0600u);
    EXPECT_EQ(modeOf(storesRoot() / "ROOT" / (pki.root->sha1Hex() + ".usage")), 0600u);
    EXPECT_EQ(modeOf(storesRoot() / "CA" / (pki.intermediate->sha1Hex() + ".der")), 0600u);
    const std::filesystem::path crlDir = storesRoot().parent_path() / "crl";
    EXPECT_EQ(modeOf(crlDir), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(crlDir))
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
}

}  // namespace
