#pragma once
// GOST cryptographic operations of the suite. Every operation is static
// except selectCert, which needs the certificate selection dialog that the
// single instance holds.
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"

// When set, ViPNet-type providers (77, 78) do not count as GOST crypto.
extern bool G_useRezer;

class CryptoV2 {
public:
    static CryptoV2* Instance();
    CryptoV2();
    ~CryptoV2();
    CryptoV2(const CryptoV2&) = delete;
    CryptoV2& operator=(const CryptoV2&) = delete;

    // Providers and hashing
    static bool haveVipnet();
    static bool haveCryptopro();
    static bool haveGostCrypto();
    static std::string cryptoProVersion();
    static void hashData(const binary_data_t& data, binary_data_t& hash, unsigned int algId);

    // Signature verification
    static DWORD pkcs7VerifyDetached(const binary_data_t& signature, const binary_data_t& data,
                                     const CERT_CONTEXT** signerCert);
    // Digest of the content that pkcs7VerifyDetached checked; filled only when the content verified.
    struct ContentDigest {
        unsigned int algId = 0;  // e.g. 0x8021 for Streebog-256
        binary_data_t value;     // same bytes, same order, as hashData gives for that algorithm
    };
    static DWORD pkcs7VerifyDetached(const binary_data_t& signature, const binary_data_t& data,
                                     const CERT_CONTEXT** signerCert, ContentDigest* digest);
    // Detached content in a file: opened once, then read from its first byte
    // to its end in fixed blocks at every use, never held whole in memory.
    class ContentFile {
    public:
        explicit ContentFile(const std::filesystem::path& path);
        ~ContentFile();
        ContentFile(const ContentFile&) = delete;
        ContentFile& operator=(const ContentFile&) = delete;
        bool isOpen() const { return fd >= 0; }
        // The system code of a failed open (ERROR_FILE_NOT_FOUND_CODE, ERROR_ACCESS_DENIED_CODE), else 0.
        DWORD openError() const { return error; }
        // Asked before every block is read; once it answers true the read in
        // progress stops there and reads nothing more. Set it before reading.
        void cancelWhen(std::function<bool()> cancelled) { this->cancelled = std::move(cancelled); }
        enum class ReadResult { Whole, Failed, Cancelled };
        // Hands every block to `sink` in order: Failed when a read fails or the
        // sink refuses, Cancelled when the predicate stopped it first.
        ReadResult readBlocks(const std::function<bool(const unsigned char*, size_t)>& sink) const;
        // readBlocks; true only when every byte was handed on.
        bool read(const std::function<bool(const unsigned char*, size_t)>& sink) const {
            return readBlocks(sink) == ReadResult::Whole;
        }

    private:
        int fd = -1;
        DWORD error = 0;
        std::function<bool()> cancelled;
    };
    // pkcs7VerifyDetached over the file's bytes, read in one pass: the same
    // result codes, the failed open's code when the file is not open and
    // ERROR_READ_FAULT_CODE when a read fails, ERROR_CANCELLED_CODE (no
    // signer, no digest) when the file's cancel predicate stopped the read.
    // `digest` receives the digest under the signer's algorithm of exactly
    // the bytes read whenever all of them were read, even when the check
    // refuses them.
    static DWORD pkcs7VerifyDetachedFile(const binary_data_t& signature, const ContentFile& content,
                                         const CERT_CONTEXT** signerCert, ContentDigest* digest);
    // Detached content that `content` hands to its sink block by block, in
    // order, answering false when it could not hand over every block.
    using ContentBlocks = std::function<bool(const std::function<bool(const unsigned char*, size_t)>& sink)>;
    // pkcs7VerifyDetached over such content, digested as it comes; content
    // not handed over whole gives ERROR_READ_FAULT_CODE.
    static DWORD pkcs7VerifyDetachedBlocks(const binary_data_t& signature, const ContentBlocks& content,
                                           const CERT_CONTEXT** signerCert);
    // hashData over the file's bytes, read in one pass. A cancelled read
    // throws CryptoException with ERROR_CANCELLED_CODE and leaves `hash` as it was.
    static void hashFile(const ContentFile& content, binary_data_t& hash, unsigned int algId);
    // Authenticity of a fragment signer's certificate: it allows signatures
    // (key usage digitalSignature or nonRepudiation where present) and is not
    // a time-stamping certificate, and its chain leads to a root of the
    // trusted store that is not restricted to other purposes (the timestamp
    // service's roots are), with no fault but validity periods and revocation,
    // which are not judged. 0, or the trust error (logged with its reason).
    // Subject names that could mislead (a control character in a shown
    // attribute, O, INN, INNLE or OGRN given twice) are refused too.
    static DWORD authenticateSignerCertificate(const CERT_CONTEXT& cert);
    // The same for the signer of a fragment signed at `signingTime` (Unix
    // seconds, the time of its valid timestamp; 0 when it has none), judging
    // also the revocation of the certificate and of every CA of its chain
    // below the root, each by a CRL of its issuer that tells it (cache or
    // distribution point; see Revocation.h): revoked at or before the
    // signing time (the invalidity date when earlier), or revoked at all
    // without one, gives CRYPT_E_REVOKED (logged with the certificate, the
    // revocation's date and reason); revoked later stays 0. Without such a
    // CRL the revocation is not judged, and the log says why.
    static DWORD authenticateSignerCertificate(const CERT_CONTEXT& cert, time_t signingTime);
    static DWORD pkcs7VerifyAttached(const binary_data_t& message, const CERT_CONTEXT*& signerCert,
                                     binary_data_t& content);
    static void verifyRawSignature(const binary_data_t& data, const binary_data_t& signature,
                                   const CERT_CONTEXT& cert);

    // Chains and revocation reachability
    static DWORD getCertificateChain(const CERT_CONTEXT& cert, const CERT_CHAIN_CONTEXT*& chain,
                                     std::string& crlUrls);
    static DWORD verifyCertificateChain(const CERT_CHAIN_CONTEXT& chain);
    static std::vector<std::string> getCrlDistPointUrls(const CERT_CONTEXT* cert);
    // True when the list is empty, one of its points answers, or none could
    // be asked (the verification's download time was spent).
    static bool checkCrlUrls(const std::vector<std::string>& urls);
    static std::vector<const CERT_CONTEXT*> GetCertChain(const CERT_CHAIN_CONTEXT& chain);

    // Timestamps. The token's signer must be a time-stamping authority
    // (critical extended key usage timeStamping only) whose chain leads to a
    // root the timestamp service configuration installed, and its time may
    // not lie ahead of the chain clock by more than kTimestampFutureToleranceSec;
    // the time is given only with result 0.
    static constexpr time_t kTimestampFutureToleranceSec = 300;
    static DWORD pkcs7VerifyTimestamp(const binary_data_t& signature, const binary_data_t& data,
                                      time_t& time);
    static DWORD verifyTimestamp(const binary_data_t& token, time_t& time, const CERT_CONTEXT*& tsaCert);
    static bool createTimestamp(const std::string& url, const binary_data_t& data, binary_data_t& token);
    static void pkcs7AddTimeStamp(const binary_data_t& signature, const std::string& url,
                                  binary_data_t& result);

    // Certificate details and viewer
    static std::string getCertificateNameString(const CERT_CONTEXT& cert, const std::string& oid);
    static void getCertificateThumbprint(const CERT_CONTEXT& cert, binary_data_t& thumbprint);
    static std::string getCertPrintableInfo(const CERT_CONTEXT& cert);
    static BOOL showCert(const CERT_CONTEXT& cert, HWND owner);

    // Stores, selection, keys, signing, encryption
    static void iterateCertificates(const std::function<void(const CERT_CONTEXT&)>& callback,
                                    const std::string& storeName);
    static const CERT_CONTEXT* findCertByThumbprint(const std::string& thumbprint);
    static const CERT_CONTEXT* base64ToCertContext(const std::string& base64);
    static DWORD addCertificateToLocalStore(const CERT_CONTEXT& cert, const std::string& storeName);
    const CERT_CONTEXT* selectCert(const std::wstring& title);
    static CERT_PRIVATE_KEY_USAGE_PERIOD* GetKeyUsagePeriod(const CERT_CONTEXT* cert);
    static BOOL WINAPI pfnCMFilterProc(const CERT_CONTEXT* cert, DWORD customData, DWORD flags,
                                       DWORD displayWell);

    static void importCertificatesFromContainers();
    static void ImportCertificatesWithAlgorithm(DWORD providerType, const std::string& keyAlgorithm);
    static void GetCertificateFromContainer(DWORD providerType, const std::string& container,
                                            const CERT_CONTEXT*& certificate, DWORD& keySpec);
    static DWORD InitCertificateProperty(DWORD providerType, const std::string& container, DWORD keySpec,
                                         const CERT_CONTEXT& certificate);

    static HCRYPTPROV acquirePrivateKey(const CERT_CONTEXT& cert, const std::string* pin,
                                        std::string& usedPin, std::string& containerName);
    static bool checkIfPinIsRequired(const CERT_CONTEXT& cert);

    static std::string GetHashOidByKeyOid(const std::string& keyOid);
    static void pkcs7Sign(const CERT_CONTEXT& cert, const std::vector<unsigned char>& data, int detached,
                          const std::wstring& documentName, const std::wstring& documentDescription,
                          std::vector<unsigned char>& signature);

    static void encrypt(const std::vector<unsigned char>& data, const CERT_CONTEXT& recipient,
                        std::vector<unsigned char>& encrypted);
    static void decrypt(const std::vector<unsigned char>& encrypted, std::vector<unsigned char>& data);
};
