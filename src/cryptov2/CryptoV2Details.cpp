/*
 * Reads a certificate's subject attributes by numeric OID, its serial and its thumbprint, and
 * composes them into a printable summary. getCertPrintableInfo calls getCertificateNameString once
 * per attribute and puts a placeholder in place of absent ones. showCert passes the certificate to
 * the prompts' viewer.
 */
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "Utils/StringUtils.h"
#include "cryptov2/CryptoPrompts.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

using namespace qv::crypto;

namespace {

// With no_name set to 1, OBJ_obj2txt gives the dotted numeric form; a result of 128 or more did
// not fit, so an empty string is returned rather than a cut OID.
std::string oidOf(const ASN1_OBJECT* obj) {
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof(buf), obj, 1);
    if (n <= 0 || n >= static_cast<int>(sizeof(buf))) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// Serial number bytes as the DER integer holds them, most significant first.
binary_data_t serialBytes(X509* x509) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
    binary_data_t der;
    binary_data_t out;
    if (serial && encodeDer(i2d_ASN1_INTEGER, serial, der) && der.size() > 2) {
        size_t header = 2;
        // The DER tag and length are stripped: a short length takes one byte, while a long form
        // 0x8n adds n more. Example: 02 02 00 FF yields 00 FF, keeping the sign byte.
        if (der[1] & 0x80) header += der[1] & 0x7F;
        if (header < der.size()) out.assign(der.begin() + static_cast<std::ptrdiff_t>(header), der.end());
    }
    return out;
}

}  // namespace

std::string CryptoV2::getCertificateNameString(const CERT_CONTEXT& cert, const std::string& oid) {
    std::string result;
    X509_NAME* name = cert.x509 ? X509_get_subject_name(cert.x509) : nullptr;
    if (!name) return result;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        // Every matching entry is read, so when an attribute repeats, the last non-empty one that
        // converts to UTF-8 wins.
        if (oidOf(X509_NAME_ENTRY_get_object(entry)) != oid) continue;
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        if (!value || ASN1_STRING_length(value) == 0) continue;
        std::string utf8;
        if (asn1StringToUtf8(value, utf8)) result = convertFromUtf8(utf8);
    }
    // The loop's OpenSSL calls may queue errors; they are cleared so they do not show up in later
    // error checks.
    ERR_clear_error();
    return result;
}

void CryptoV2::getCertificateThumbprint(const CERT_CONTEXT& cert, binary_data_t& thumbprint) {
    binary_data_t value;
    // thumbprint is replaced only on success; on failure this throws and leaves it unchanged.
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, value))
        throw CryptoException("CertGetCertificateContextProperty");
    thumbprint = std::move(value);
}

std::string CryptoV2::getCertPrintableInfo(const CERT_CONTEXT& cert) {
    std::string surname = getCertificateNameString(cert, "2.5.4.4");
    std::string commonName = getCertificateNameString(cert, "2.5.4.3");
    std::string organisation = getCertificateNameString(cert, "2.5.4.10");
    std::string email = getCertificateNameString(cert, "1.2.840.113549.1.9.1");
    CryptoV2::Instance();
    std::string inn = getCertificateNameString(cert, "1.2.643.3.131.1.1");
    CryptoV2::Instance();
    std::string innLe = getCertificateNameString(cert, "1.2.643.100.4");
    CryptoV2::Instance();
    std::string ogrn = getCertificateNameString(cert, "1.2.643.100.1");
    // A certificate without parsed X.509 data, or with an unreadable thumbprint, prints an empty
    // hex string rather than failing.
    const binary_data_t serial = cert.x509 ? serialBytes(cert.x509) : binary_data_t();
    binary_data_t thumbprint;
    try {
        getCertificateThumbprint(cert, thumbprint);
    } catch (const std::exception&) {
        thumbprint.clear();
    }
    const std::string none = convertFromUtf8("н.д.");
    // Absent attributes print as the placeholder, not as blanks.
    for (std::string* text : {&surname, &commonName, &organisation, &email, &inn, &innLe, &ogrn})
        if (text->empty()) *text = none;
    return composeString(
        convertFromUtf8(
            "Выдан: %s\nCN: %s\nОрганизация: %s\nE-mail: %s\nИНН: %s\nОГРН: %s\nКПП: %s\nСерийный "
            "номер: %s\nОтпечаток: %s\n")
            .c_str(),
        surname.c_str(), commonName.c_str(), organisation.c_str(), email.c_str(), inn.c_str(), ogrn.c_str(),
        innLe.c_str(), BufferToHex(serial).c_str(), BufferToHex(thumbprint).c_str());
}

BOOL CryptoV2::showCert(const CERT_CONTEXT& cert, HWND owner) {
    return qv::crypto::cryptoPrompts()->showCertificate(cert, owner) ? TRUE : FALSE;
}
