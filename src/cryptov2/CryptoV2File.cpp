/*
 * Reads detached content from a file in 256 KiB blocks and feeds it to signature verification or
 * to a digest. ContentFile opens the file once, and each readBlocks call reads it again from
 * offset zero, asking the cancel predicate before every block. pkcs7VerifyDetachedFile wraps
 * readBlocks as ContentBlocks for verifyDetachedOverBlocks and records how the read ended, so a
 * cancel replaces the verification's result. hashFile digests the same blocks through EVP.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "Utils/StringUtils.h"
#include "cryptov2/CmsSupport.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

using namespace qv::crypto;

namespace {

// Large enough that the per-call costs vanish beside the digest, small enough
// to stay in the cache between read() and the digest.
constexpr size_t kBlockSize = 256 * 1024;

}  // namespace

CryptoV2::ContentFile::ContentFile(const std::filesystem::path& path) {
    // An empty path is not opened and counts as not found.
    fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT and ENOTDIR count as not found; every other open failure, such as EACCES or
        // ELOOP, is reported as access denied.
        error = (path.empty() || errno == ENOENT || errno == ENOTDIR) ? ERROR_FILE_NOT_FOUND_CODE
                                                                      : ERROR_ACCESS_DENIED_CODE;
        return;
    }
    // Only a regular file is content: a directory or a device is no fragment.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        error = ERROR_ACCESS_DENIED_CODE;
        return;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

CryptoV2::ContentFile::~ContentFile() {
    if (fd >= 0) ::close(fd);
}

CryptoV2::ContentFile::ReadResult CryptoV2::ContentFile::readBlocks(
    const std::function<bool(const unsigned char*, size_t)>& sink) const {
    if (fd < 0) return ReadResult::Failed;
    // Not zero-filled: every byte handed on was read into it first.
    const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockSize]);
    // pread at an explicit offset leaves the descriptor's position alone, so each call starts at
    // byte 0 and the method can stay const.
    off_t offset = 0;
    for (;;) {
        // Also checked before the first read, so a predicate that is already true yields Cancelled
        // with nothing read.
        if (cancelled && cancelled()) return ReadResult::Cancelled;
        ssize_t n;
        do {
            n = ::pread(fd, block.get(), kBlockSize, offset);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return ReadResult::Failed;
        // End of file: an empty file gives Whole without ever calling the sink.
        if (n == 0) return ReadResult::Whole;
        // A refusing sink is reported as Failed, like a read error; callers tell the two apart by
        // their own state, as hashFile does with digestFailed.
        if (!sink(block.get(), static_cast<size_t>(n))) return ReadResult::Failed;
        offset += n;
    }
}

DWORD CryptoV2::pkcs7VerifyDetachedFile(const binary_data_t& signature, const ContentFile& content,
                                        const CERT_CONTEXT** signerCert, ContentDigest* digest) {
    if (!content.isOpen()) {
        if (signerCert) *signerCert = nullptr;
        if (digest) *digest = ContentDigest();
        SetLastError(content.openError());
        return content.openError();
    }
    // Stays Failed if verifyDetachedOverBlocks never asks for the content, so only a read that was
    // really cancelled overrides its result.
    ContentFile::ReadResult read = ContentFile::ReadResult::Failed;
    const ContentBlocks blocks = [&content,
                                  &read](const std::function<bool(const unsigned char*, size_t)>& sink) {
        read = content.readBlocks(sink);
        return read == ContentFile::ReadResult::Whole;
    };
    const DWORD result = verifyDetachedOverBlocks(signature, blocks, signerCert, digest, true);
    if (read != ContentFile::ReadResult::Cancelled) return result;
    // Like a failed read, it handed back neither signer nor digest.
    SetLastError(ERROR_CANCELLED_CODE);
    return ERROR_CANCELLED_CODE;
}

DWORD CryptoV2::pkcs7VerifyDetachedBlocks(const binary_data_t& signature, const ContentBlocks& content,
                                          const CERT_CONTEXT** signerCert) {
    return verifyDetachedOverBlocks(signature, content, signerCert, nullptr, false);
}

void CryptoV2::hashFile(const ContentFile& content, binary_data_t& hash, unsigned int algId) {
    DWORD error = 0;
    binary_data_t value;
    {
        // A provider context must be acquired even though the digest runs through EVP; without one
        // this throws before anything is read.
        const ProviderContext prov = acquireGost256Context();
        if (!prov) throw CryptoException(convertFromUtf8("Ошибка CryptAcquireContext"));
        const EVP_MD* md = digestForAlg(algId);
        const EvpMdCtxPtr ctx(md ? EVP_MD_CTX_new() : nullptr);
        // The checks run in order: unknown algorithm, unopened file, then digest setup; the first
        // that fails sets error.
        if (!md) {
            error = NTE_BAD_ALGID;
        } else if (!content.isOpen()) {
            error = content.openError();
        } else if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
            error = NTE_BAD_HASH;
        } else {
            bool digestFailed = false;
            const ContentFile::ReadResult read =
                content.readBlocks([&](const unsigned char* bytes, size_t size) {
                    digestFailed = EVP_DigestUpdate(ctx.get(), bytes, size) != 1;
                    return !digestFailed;
                });
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            // A Failed read with digestFailed set means EVP_DigestUpdate refused, giving
            // NTE_BAD_HASH; without it the read itself failed.
            if (read == ContentFile::ReadResult::Cancelled)
                error = ERROR_CANCELLED_CODE;
            else if (read != ContentFile::ReadResult::Whole)
                error = digestFailed ? NTE_BAD_HASH : ERROR_READ_FAULT_CODE;
            else if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
                error = NTE_BAD_HASH;
            else
                value.assign(out, out + len);
        }
        // The inner block ends before the throw below, so the provider and digest contexts are
        // released first.
        if (error) clearOpensslErrors();
    }
    if (error) {
        SetLastError(error);
        throw CryptoException(convertFromUtf8("Ошибка подсчета значения хеша"), error);
    }
    hash = std::move(value);
}
