#pragma once
// Helpers shared by the CMS verification and hashing operations.
#include <functional>
#include <memory>

#include "cryptov2/CryptoV2.h"
#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/Providers.h"

typedef struct CMS_SignerInfo_st CMS_SignerInfo;
typedef struct evp_md_st EVP_MD;

namespace qv::crypto {

// Decodes a DER CMS SignedData; null with the code in `error` otherwise.
CmsPtr parseSignedData(const uint8_t* der, size_t size, DWORD& error);

// Signer `index` of the message; null with CRYPT_E_INVALID_INDEX.
CMS_SignerInfo* signerAt(CMS_ContentInfo* cms, int index, DWORD& error);

// The most certificates taken from one message: a chain and a few spares.
constexpr int kMaxMessageCertificates = 64;

// Finds the signer's certificate among those the message carries and sets it
// on the signer; returns a context of it whose store holds the message's
// certificates (caller frees), or null (logged when the message carries more
// than kMaxMessageCertificates).
const CERT_CONTEXT* attachSignerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* si);

// A verification context of the GOST R 34.10-2012 (256) provider, else of
// the 256-bit ViPNet one; empty when neither is installed.
ProviderContext acquireGost256Context();

// Digest of the bytes under md; false when it cannot be computed.
bool digestOf(const binary_data_t& data, const EVP_MD* md, binary_data_t& digest);

// Verifies signer si over the content: the content digest against the
// message-digest attribute (or the signature over the digest when the signer
// has no signed attributes) and the signature. 0 or the result code.
// `digest`, when given, receives the content digest only when the content
// verified under an algorithm that hashData knows.
DWORD verifySignerOverContent(CMS_SignerInfo* si, const binary_data_t& content,
                              CryptoV2::ContentDigest* digest = nullptr);

// Hands the content to `sink` block after block, in order; false when it could
// not be read whole (the sink's refusal included).
using ContentBlocks = std::function<bool(const std::function<bool(const unsigned char*, size_t)>& sink)>;

// The buffer as one block (it must outlive the blocks).
ContentBlocks bufferBlocks(const binary_data_t& content);

// The same check over content handed over in blocks, digested once as it
// comes. A read failure gives ERROR_READ_FAULT_CODE. With `evenIfRefused`,
// `digest` receives the digest of every byte read whenever the content was
// read whole under a known algorithm, whatever the verdict.
DWORD verifySignerOverBlocks(CMS_SignerInfo* si, const ContentBlocks& content,
                             CryptoV2::ContentDigest* digest, bool evenIfRefused);

// The detached check of a signature (DER CMS) over content in blocks: its
// first signer, with the certificate the message carries, by
// verifySignerOverBlocks. On success `signerCert` (when given) receives the
// signer's certificate (caller frees). Sets the last error and returns the
// result code on failure.
DWORD verifyDetachedOverBlocks(const binary_data_t& signature, const ContentBlocks& content,
                               const CERT_CONTEXT** signerCert, CryptoV2::ContentDigest* digest,
                               bool evenIfRefused);

}  // namespace qv::crypto
