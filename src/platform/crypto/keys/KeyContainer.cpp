/*
 * Keeps each key container as a directory of files under the crypto home: a JSON description, a
 * PEM PKCS#8 private key, a DER public key and an optional DER certificate. Every file is written
 * by writePrivateFile (owner-only temporary file, fsync, rename), and createContainer writes the
 * description last. listContainers and readContainerInfo require that description, so a container
 * whose creation stopped part way is not listed or read. Names pass isValidContainerName before
 * paths are built from them. Private keys are parsed with pinCallback supplying the PIN as the PEM
 * passphrase.
 */
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include "platform/crypto/keys/KeyContainer.h"

#include "platform/UniqueFd.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/Providers.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace fs = std::filesystem;

namespace qv::crypto::keys {
namespace {

// File names inside each container directory.
const char* kInfoFile = "container.json";
const char* kKeyFile = "private.pem";
const char* kPublicFile = "public.der";
const char* kCertFile = "certificate.der";

// False when the file cannot be opened or a read error sets badbit; an empty file gives true with
// `out` empty.
bool readFile(const fs::path& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes a file readable by the owner only; replaces an existing one atomically.
bool writePrivateFile(const fs::path& path, const void* data, size_t size) {
    // The temporary file sits next to the target, so the rename stays on one file system and
    // replaces the target in one step.
    fs::path tmp = path;
    tmp += ".tmp";
    // O_NOFOLLOW refuses a symbolic link at the temporary path, O_TRUNC discards a leftover
    // temporary file, and mode 0600 applies when the file is newly created.
    qv::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop advances by what was written until
        // nothing is left.
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            // The descriptor is closed before the partial temporary file is removed.
            fd.reset();
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // fsync puts the data on disk before the rename exposes it under the real name; an error from
    // close also counts as failure.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    std::error_code ec;
    // rename replaces an existing target, so readers see either the old file or the new one.
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

// OpenSSL PEM passphrase callback; `userdata` is the PIN string. It returns the number of bytes
// copied, with no terminator, or 0 when there is no PIN. It returns -1 when the PIN is longer than
// OpenSSL's buffer.
int pinCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
    const std::string* pin = static_cast<const std::string*>(userdata);
    if (!pin || size <= 0) return 0;
    int len = static_cast<int>(pin->size());
    if (len > size) return -1;
    std::memcpy(buf, pin->data(), static_cast<size_t>(len));
    return len;
}

// Callers validate `name` first: this only joins paths.
fs::path containerDir(const std::string& name) { return containersRoot() / name; }

}  // namespace

fs::path containersRoot() { return qv::crypto::cryptoHomeDir() / "containers"; }

// Rejects names that would leave or split the path, such as "..", "a/b" or one with an embedded
// NUL.
bool isValidContainerName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An iteration error ends the listing with the names gathered so far. Only directories with a
// valid name and a container.json are listed.
std::vector<std::string> listContainers() {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(containersRoot(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_directory(ec2)) continue;
        std::string name = it->path().filename().string();
        if (isValidContainerName(name) && fs::exists(it->path() / kInfoFile, ec2)) names.push_back(name);
    }
    // Sorting makes the order independent of the directory's order.
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t readContainerInfo(const std::string& name, ContainerInfo& info) {
    if (!isValidContainerName(name)) return kErrBadKeyset;
    std::vector<uint8_t> raw;
    if (!readFile(containerDir(name) / kInfoFile, raw)) return kErrBadKeyset;
    // Parsing with exceptions off: bad JSON gives a discarded value, which is not an object.
    nlohmann::json j = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
    if (!j.is_object()) return kErrBadKeyset;
    // value() throws when a field has the wrong type, for example "providerType":"x", which
    // becomes kErrBadKeyset. Missing fields take defaults: provider type 80, signature key spec,
    // key-set type 0, unprotected. `info` is assigned only when every field was read.
    try {
        ContainerInfo r;
        r.name = name;
        r.uniqueName = j.value("uniqueName", name);
        r.providerType = j.value("providerType", 80u);
        r.keySpec = j.value("keySpec", kKeySpecSignature);
        r.keysetType = j.value("keysetType", 0u);
        r.pinProtected = j.value("protected", false);
        info = r;
    } catch (const nlohmann::json::exception&) {
        return kErrBadKeyset;
    }
    return kOk;
}

// Tries the directory name first, then scans every container for a matching unique name; the first
// match in sorted order wins.
uint32_t findContainer(const std::string& nameOrUniqueName, ContainerInfo& info) {
    if (readContainerInfo(nameOrUniqueName, info) == kOk) return kOk;
    // Without this check, an empty name could match a container whose description holds an empty
    // uniqueName.
    if (nameOrUniqueName.empty()) return kErrBadKeyset;
    for (const std::string& name : listContainers()) {
        ContainerInfo candidate;
        if (readContainerInfo(name, candidate) == kOk && candidate.uniqueName == nameOrUniqueName) {
            info = candidate;
            return kOk;
        }
    }
    return kErrBadKeyset;
}

uint32_t readContainerCertificate(const std::string& name, std::vector<uint8_t>& der) {
    der.clear();
    // A directory without its description is reported as a missing container, not as a container
    // without a certificate.
    if (!isValidContainerName(name) || !fs::exists(containerDir(name) / kInfoFile)) return kErrBadKeyset;
    // An empty certificate file counts as no certificate.
    if (!readFile(containerDir(name) / kCertFile, der) || der.empty()) {
        der.clear();
        return kErrNoSuchCertificate;
    }
    return kOk;
}

uint32_t readContainerPublicKey(const std::string& name, std::vector<uint8_t>& spki) {
    spki.clear();
    if (!isValidContainerName(name)) return kErrBadKeyset;
    // Unlike the certificate read, this does not require container.json; an empty public key file
    // counts as damage.
    if (!readFile(containerDir(name) / kPublicFile, spki) || spki.empty()) return kErrBadKeyset;
    return kOk;
}

uint32_t loadPrivateKey(const std::string& name, const std::string& pin, EVP_PKEY** out) {
    *out = nullptr;
    // gostEngineLoaded runs before any key is parsed; its result is not checked.
    qv::crypto::gostEngineLoaded();
    ContainerInfo info;
    if (uint32_t rc = readContainerInfo(name, info)) return rc;
    // A protected key with no PIN fails before the key file is read; this code is what makes
    // certificatePrivateKeyAsking prompt.
    if (info.pinProtected && pin.empty()) return kErrSilentContext;
    std::vector<uint8_t> pem;
    if (!readFile(containerDir(name) / kKeyFile, pem) || pem.empty()) return kErrBadKeyset;
    EvpPkeyPtr key;
    {
        // The memory BIO reads the buffer in place: wipe it only afterwards.
        BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        // An unprotected key ignores whatever PIN is set, as a provider does.
        std::string empty;
        const std::string* pass = info.pinProtected ? &pin : &empty;
        if (bio)
            key.reset(
                PEM_read_bio_PrivateKey(bio.get(), nullptr, pinCallback, const_cast<std::string*>(pass)));
    }
    // Wipes the PEM bytes, whether they were encrypted or plain.
    OPENSSL_cleanse(pem.data(), pem.size());
    ERR_clear_error();
    // For a protected key, every parse failure is reported as a wrong PIN, including a damaged
    // file.
    if (!key) return info.pinProtected ? kErrWrongPin : kErrBadKey;
    *out = key.release();
    return kOk;
}

// Writes the private key, then the public key, then the certificate, and the description last. A
// failure on the way leaves files without container.json; a later call for the same name writes
// over them.
uint32_t createContainer(const ContainerInfo& info, EVP_PKEY* key, const std::string& pin,
                         const std::vector<uint8_t>* certificateDer) {
    if (!isValidContainerName(info.name) || !key) return kErrInvalidParameter;
    qv::crypto::gostEngineLoaded();
    fs::path dir = containerDir(info.name);
    std::error_code ec;
    // Only an existing description counts as an existing container; a directory without one is
    // reused.
    if (fs::exists(dir / kInfoFile, ec)) return kErrExists;
    fs::create_directories(dir, ec);
    if (ec) return kErrBadKeyset;
    // A failure to restrict the directory's permissions is ignored.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);

    BioPtr mem(BIO_new(BIO_s_mem()));
    int ok;
    // An empty PIN stores plain PKCS#8. Any other PIN encrypts it with AES-256-CBC, the passphrase
    // coming through pinCallback.
    if (pin.empty()) {
        ok = PEM_write_bio_PKCS8PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        ok = PEM_write_bio_PKCS8PrivateKey(mem.get(), key, EVP_aes_256_cbc(), nullptr, 0, pinCallback,
                                           const_cast<std::string*>(&pin));
    }
    if (!ok) {
        ERR_clear_error();
        return kErrBadKey;
    }
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which is wiped here before the BIO frees it.
    long len = BIO_get_mem_data(mem.get(), &data);
    bool written = writePrivateFile(dir / kKeyFile, data, static_cast<size_t>(len));
    OPENSSL_cleanse(data, static_cast<size_t>(len));
    if (!written) return kErrBadKeyset;

    std::vector<uint8_t> spki;
    // i2d_PUBKEY gives the same SubjectPublicKeyInfo DER that certificatePublicKeyInfo builds, so
    // PrivateKeyHandle::open can compare the two byte for byte.
    if (!encodeDer(i2d_PUBKEY, key, spki)) {
        ERR_clear_error();
        return kErrBadKey;
    }
    if (!writePrivateFile(dir / kPublicFile, spki.data(), spki.size())) return kErrBadKeyset;

    // A null or empty certificate is skipped.
    if (certificateDer && !certificateDer->empty() &&
        !writePrivateFile(dir / kCertFile, certificateDer->data(), certificateDer->size()))
        return kErrBadKeyset;

    // An empty uniqueName is stored as the name. "protected" follows whether a PIN was given, not
    // info.pinProtected.
    nlohmann::json j = {{"uniqueName", info.uniqueName.empty() ? info.name : info.uniqueName},
                        {"providerType", info.providerType},
                        {"keySpec", info.keySpec},
                        {"keysetType", info.keysetType},
                        {"protected", !pin.empty()}};
    std::string text = j.dump(2) + "\n";
    // The description is written last: a container without it is not listed.
    if (!writePrivateFile(dir / kInfoFile, text.data(), text.size())) return kErrBadKeyset;
    return kOk;
}

// Requires the description. An empty buffer removes the certificate file, and removing one that is
// absent is not an error.
uint32_t storeContainerCertificate(const std::string& name, const std::vector<uint8_t>& der) {
    if (!isValidContainerName(name) || !fs::exists(containerDir(name) / kInfoFile)) return kErrBadKeyset;
    std::error_code ec;
    if (der.empty()) {
        fs::remove(containerDir(name) / kCertFile, ec);
        return ec ? kErrBadKeyset : kOk;
    }
    return writePrivateFile(containerDir(name) / kCertFile, der.data(), der.size()) ? kOk : kErrBadKeyset;
}

}  // namespace qv::crypto::keys
