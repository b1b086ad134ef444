/*
 * Builds the viewer's description of a certificate from its X509: subject and issuer, validity in
 * local time, serial and thumbprint in hex, signature and key algorithms, and one field per
 * subject attribute. Helpers turn names into text (the common name when present, else the one-line
 * form), times into local day.month.year text, and object identifiers into a long name plus the
 * dotted form. Tabs and line breaks in every field value become spaces. The certification path is
 * walked upward through the certificates in the certificate's store, then reversed so that the
 * root comes first.
 */
#include "cryptov2/CertificateView.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Utils/StringUtils.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/OpenSslHandles.h"

namespace qv::crypto {
namespace {

// Prints the name into a memory BIO with the given flags and copies its bytes out; the result is
// empty when the BIO cannot be made or holds nothing.
std::string nameText(X509_NAME* name, unsigned long flags) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return std::string();
    X509_NAME_print_ex(bio.get(), name, 0, flags);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data ? data : "", static_cast<size_t>(len > 0 ? len : 0));
}

// One-line form with bytes above 0x7F left unescaped, no spaces around '=', and strings converted
// to UTF-8.
std::string oneLine(X509_NAME* name) {
    return nameText(name,
                    (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ) | ASN1_STRFLGS_UTF8_CONVERT);
}

// The first common-name entry as UTF-8; when there is none, or it cannot be converted, the whole
// name in one-line form.
std::string commonNameOr(X509_NAME* name) {
    const int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (idx >= 0) {
        std::string text;
        if (asn1StringToUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)), text)) return text;
    }
    return oneLine(name);
}

// Reads the fields as UTC, turns them into a time_t with timegm, then formats them in the local
// zone: at UTC+3, 21:00:00 UTC shows as 00:00:00 of the next day. A null or unconvertible time
// gives an empty string.
std::string localTime(const ASN1_TIME* t) {
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::string();
    const time_t when = timegm(&tm);
    struct tm local;
    localtime_r(&when, &local);
    char buf[64];
    std::strftime(buf, sizeof(buf), "%d.%m.%Y %H:%M:%S", &local);
    return buf;
}

// The long name followed by the dotted OID in parentheses when OpenSSL knows the object, otherwise
// only the dotted form, which is cut to the 128-byte buffer.
std::string oidName(const ASN1_OBJECT* obj) {
    char dotted[128];
    OBJ_obj2txt(dotted, sizeof(dotted), obj, 1);
    const int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef && OBJ_nid2ln(nid)) return std::string(OBJ_nid2ln(nid)) + " (" + dotted + ")";
    return dotted;
}

// Short label for a subject attribute by its dotted OID; null when the OID is not in the table, so
// that the caller shows the dotted text.
const char* attributeLabel(const std::string& oid) {
    static const struct {
        const char* oid;
        const char* label;
    } kLabels[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.4", "SN"},
        {"2.5.4.42", "G"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.12", "T"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "S"},
        {"2.5.4.9", "STREET"},
        {"1.2.840.113549.1.9.1", "E"},
        {"1.2.643.3.131.1.1", "ИНН"},
        {"1.2.643.100.1", "ОГРН"},
        {"1.2.643.100.3", "СНИЛС"},
        {"1.2.643.100.4", "ИНН ЮЛ"},
    };
    for (const auto& row : kLabels)
        if (oid == row.oid) return row.label;
    return nullptr;
}

// Tabs, carriage returns and line feeds become spaces, so that each value stays on a single line.
std::string sanitize(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// The issuer of x among the certificates that came with the certificate.
X509* issuerAmong(X509* x, const CertContextList& certs) {
    // Skips x itself both by pointer and by content (X509_cmp), so that a copy of x in the store
    // is never taken as its own issuer; the first certificate that X509_check_issued accepts is
    // returned.
    for (const CertContextPtr& c : certs)
        if (c->x509 != x && X509_cmp(c->x509, x) != 0 && X509_check_issued(c->x509, x) == X509_V_OK)
            return c->x509;
    return nullptr;
}

}  // namespace

CertificateView describeCertificateForViewer(const CERT_CONTEXT& cert) {
    CertificateView view;
    X509* x = cert.x509;
    // A context without an X509 gives an empty view.
    if (!x) return view;
    view.title = "Сертификат: " + commonNameOr(X509_get_subject_name(x));
    view.fields.emplace_back("Кому выдан", commonNameOr(X509_get_subject_name(x)));
    view.fields.emplace_back("Кем выдан", commonNameOr(X509_get_issuer_name(x)));
    view.fields.emplace_back("Действителен с", localTime(X509_get0_notBefore(x)));
    view.fields.emplace_back("Действителен по", localTime(X509_get0_notAfter(x)));
    binary_data_t serial;
    // The serial is the BIGNUM's magnitude as big-endian bytes; it stays empty, and so does its
    // hex, when the conversion fails.
    if (const ASN1_INTEGER* s = X509_get0_serialNumber(x)) {
        if (const BignumPtr bn{ASN1_INTEGER_to_BN(s, nullptr)}) {
            serial.resize(static_cast<size_t>(BN_num_bytes(bn.get())));
            BN_bn2bin(bn.get(), serial.data());
        }
    }
    view.fields.emplace_back("Серийный номер", BufferToHex(serial));
    binary_data_t thumbprint;
    CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, thumbprint);
    view.fields.emplace_back("Отпечаток (SHA-1)", BufferToHex(thumbprint));
    const X509_ALGOR* sigAlg = nullptr;
    // Only the signature algorithm is asked for; the field is left out when its OID cannot be had.
    X509_get0_signature(nullptr, &sigAlg, x);
    const ASN1_OBJECT* sigOid = nullptr;
    if (sigAlg) X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
    if (sigOid) view.fields.emplace_back("Алгоритм подписи", oidName(sigOid));
    ASN1_OBJECT* keyOid = nullptr;
    // The public-key algorithm; the field is left out when the key parameters cannot be read.
    if (X509_PUBKEY_get0_param(&keyOid, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x)) && keyOid)
        view.fields.emplace_back("Открытый ключ", oidName(keyOid));
    X509_NAME* subject = X509_get_subject_name(x);
    // Adds one field per subject entry in the name's order, labelled from the table or else by the
    // dotted OID.
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
        char dotted[128];
        OBJ_obj2txt(dotted, sizeof(dotted), X509_NAME_ENTRY_get_object(e), 1);
        const char* label = attributeLabel(dotted);
        std::string value;
        asn1StringToUtf8(X509_NAME_ENTRY_get_data(e), value);
        view.fields.emplace_back(std::string("Субъект: ") + (label ? label : dotted), value);
    }
    // Runs after every field exists; the title and the path are not changed by it.
    for (auto& f : view.fields) f.second = sanitize(f.second);

    const CertContextList certs = certStoreSnapshot(cert.hCertStore);
    std::vector<std::string> path{commonNameOr(X509_get_subject_name(x))};
    X509* current = x;
    // The guard bounds the steps by the store's size, so a cycle of certificates that issue each
    // other cannot loop forever; the walk also stops at a self-issued certificate or when no
    // issuer is found.
    for (size_t guard = 0; guard < certs.size(); ++guard) {
        if (X509_check_issued(current, current) == X509_V_OK) break;
        X509* issuer = issuerAmong(current, certs);
        if (!issuer) break;
        path.push_back(commonNameOr(X509_get_subject_name(issuer)));
        current = issuer;
    }
    // The path was collected leaf first, so it is reversed to put the root first.
    view.path.assign(path.rbegin(), path.rend());
    // Drops errors that OpenSSL queued during the lookups, so they do not reach later error
    // checks.
    ERR_clear_error();
    return view;
}

}  // namespace qv::crypto
