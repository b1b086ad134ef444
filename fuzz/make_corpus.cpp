// Writes the seed corpora of the fuzz targets below the directory given on
// the command line (fuzz/corpus), one folder per target, from the fixtures
// of the tests: recorded archives, metadata documents, playlist titles,
// signing-log lines, and certificates, signatures, timestamp tokens and CRLs
// of a test PKI. Run by the "fuzz_corpus" build target; the result is committed.
#include "support/FuzzSupport.h"

#include "Utils/StringUtils.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/OpenSslHandles.h"
#include "support/ArchiveFixture.h"
#include "support/TestPki.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace fs = std::filesystem;
using qvfuzz::joinPrefixed;

namespace {

fs::path g_out;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = g_out / target;
    fs::create_directories(dir);
    qvfuzz::writeFile(dir / name, bytes);
}

std::string zipBytes(const std::vector<qvtest::ZipMember>& members) {
    const fs::path file = qvfuzz::freshDir("zip") / "seed.zip";
    qvtest::writeZip(file, members);
    return qvfuzz::readFile(file);
}

// Fields separated by NUL bytes, as the targets with several fields read them.
std::string nulSeparated(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? std::string(1, '\0') : std::string()) + fields[i];
    return out;
}

qvtest::RecordedFragment smallFragment() {
    qvtest::RecordedFragment f;
    f.video = "OggS tiny fragment";
    return f;
}

std::string logLine(int i, const char* eol = "\n") {
    return "file_" + std::to_string(i) + ".mp4;" + std::to_string(1600000000 + i) + ";" +
           (i % 7 ? "OK" : "FAIL") + eol;
}

void archives() {
    using qvtest::ZipMember;
    const std::vector<ZipMember> good = qvtest::recordedMembers({smallFragment()}, std::string("2"));
    seed("zip_archive", "recorded.zip", zipBytes(good));
    seed("zip_archive", "version_3.zip",
         zipBytes(qvtest::recordedMembers({smallFragment()}, std::string("3"))));
    std::vector<ZipMember> hostile = good;
    hostile.push_back({"../escape.txt", "up"});
    hostile.push_back({"video/link", "/etc/passwd", false, true});
    hostile.push_back({"video/setuid.bin", "mode", false, false, 04755});
    hostile.push_back({"video/playlist.m3u\xF0\x9F\x98\x80", "#EXTM3U\n"});
    seed("zip_archive", "hostile.zip", zipBytes(hostile));
    std::vector<ZipMember> damaged = good;
    damaged[0].corrupt = true;
    seed("zip_archive", "damaged_playlist.zip", zipBytes(damaged));

    std::string names;
    for (const ZipMember& m : good) names += m.name + "\t" + m.data.substr(0, 24) + "\n";
    seed("zip_names", "recorded.txt", names);
    seed("zip_names", "hostile.txt",
         "video/playlist.m3u\n../escape.txt\t..\n/tmp/absolute.txt\tabs\nvideo/../../up.txt\nvideo//"
         "playlist.m3u\n"
         "video/./version.txt\t3\n");
    seed("zip_names", "lookalikes.txt",
         "video/play\xF0\x9F\x98\x80list.m3u\nVideo/playlist.m3u\nvideo\\playlist.m3u\nvideo/playlist.m3u/\n"
         "video/version.txt\xF0\x9F\x98\x80\t3\n");
}

void texts() {
    const qvtest::RecordedFragment fragment = smallFragment();
    seed("json", "meta.json", *fragment.meta);
    seed(
        "json", "traders.json",
        u8R"([{"code": "ETP-01", "shortName": "ЭТП Северная"}, {"code": "ETP-02", "shortName": "ЭТП Южная"}])");
    seed(
        "json", "tsp_configuration.json",
        R"({"rootCertificates": ["MIIB"], "middleCertificates": [], "tspUrl": "https://tsp.example.invalid/tsp"})");
    seed("json", "registry_tags.json", R"({"name":"qv/plugin","tags":["6.4.2.0","latest","6.10.0.1",7]})");
    seed(
        "json", "raw_items.json",
        R"({"items":[{"path":"/plugin/6.4.2.1/setup.exe"},{"path":"x"},{"path":1}],"continuationToken":null})");
    seed("json", "numbers_and_escapes.json",
         R"([1.25e+300,-0,-0.0e5,1e999,"\ud83d\ude00\u0000\n",{"a":{"a":[true,false,null]}},"\u041f"])");

    seed("version", "versions.txt", "6.4.2.0\n6.4.10.0\n1.2.3\n 7 . -1 .+5.99999999999\n");
    seed("version", "short.txt", "6.4.2");

    seed("url", "with_user_info.txt", "https://user:secret@qv-service.invalid:8443/path/x?a=b&c=%41+d#frag");
    seed("url", "proxy_text.txt", "user:pw@proxy.local:3128");
    seed("url", "loopback.txt", "http://127.0.0.1:8080/crl/root.crl");
    seed("url", "network_path.txt", "//u:p@host.invalid/x");
    seed("url", "one_slash.txt", "http:/u:p@host.invalid/x");
    seed("url", "three_slashes.txt", "http:///u:p@host.invalid/x");
    seed("url", "ipv6.txt", "http://a@[::1]:80/?q=1");

    seed("text_codecs", "cp1251.bin", convertFromUtf8("Ошибка подписи: нет ключа"));
    seed("text_codecs", "utf8.txt",
         "\xEF\xBB\xBF"
         "Фрагмент.ogg \xF0\x9F\x98\x80 \xE2\x82\xAC");
    seed("text_codecs", "ill_formed.bin",
         std::string("\xC3\x28\xED\xA0\x80\xC0\xAF\xF8\x88\x80\x80\x80\x00\x98", 14));

    const std::string title = qvtest::playlistTitle(fragment);
    seed("playlist_title", "title.txt", title);
    seed("playlist_title", "fields.bin",
         nulSeparated({"1692600000", "1692600060", "ETP1", "7701_na;102", convertFromUtf8("Нет ключа"),
                       "{G-1}", convertFromUtf8("Фрагмент.ogg")}));
    seed("playlist_title", "separators.bin", nulSeparated({"1 --", "-2", " -- ", "m", "e --", "g", "f"}));

    seed("signlog_line", "line.txt", logLine(1));
    seed("signlog_line", "quoted.txt", "\"a;b \"\"x\"\".mp4\";  -42  ;\"OK\"\r\nnext");
    seed("signlog_line", "fields.bin", nulSeparated({"a\"b;c", "-2147483647", "OK\r\n"}));
    seed("signlog_line", "time.txt", " 2147483647 ");

    std::string log;
    for (int i = 1; i <= 45; ++i) log += logLine(i, i % 10 == 0 ? "\r\n" : "\n");
    seed("signlog_file", "forty_five_lines.log", log);
    seed("signlog_file", "mixed.log",
         "\n" + logLine(1) + "broken line\n\"q;1\";2;OK\n" + logLine(2, "\r\n") + "x;+5;OK\n" +
             logLine(3, ""));
    // A crash-zeroed stretch, then entries written straight after NUL bytes.
    seed("signlog_file", "nul_runs.log",
         logLine(1) + std::string(17, '\0') + logLine(2, "") + std::string(4096, '\0') + logLine(3, "") +
             std::string(1, '\0') + logLine(4, ""));
}

void crypto() {
    qvtest::TestPki pki;  // no CRL addresses: nothing to fetch
    const binary_data_t data = qvtest::toBinary("fragment bytes of a recording");
    const std::string dataText = qvtest::toString(data);
    auto sig = [&](bool chain, bool attributes, bool attached = false) {
        return qvtest::toString(pki.signDetached(data, pki.signer, chain, attributes, true, attached));
    };
    seed("certificate", "signer.der", qvtest::toString(pki.signer->der()));
    seed("certificate", "tsa.der", qvtest::toString(pki.tsa->der()));
    seed("certificate", "root.der", qvtest::toString(pki.root->der()));
    // The signature bit string claims one unused bit, and that bit is set: a
    // re-encoding would clear it.
    std::string unusedBits = qvtest::toString(pki.signer->der());
    const size_t bitString = unusedBits.rfind(std::string("\x03\x41\x00", 3));
    if (bitString == std::string::npos || bitString + 3 + 64 != unusedBits.size())
        throw std::runtime_error("no 64-byte signature bit string at the end of the certificate");
    unusedBits[bitString + 2] = 0x01;
    unusedBits.back() |= 0x01;
    seed("certificate", "signature_with_unused_bits.der", unusedBits);

    seed("cms_signature", "detached.bin", joinPrefixed(dataText, sig(false, true)));
    seed("cms_signature", "without_attributes.bin", joinPrefixed(dataText, sig(false, false)));
    seed("cms_signature", "with_chain.bin", joinPrefixed(dataText, sig(true, true)));
    seed("cms_signature", "attached.bin", joinPrefixed("", sig(false, true, true)));

    const binary_data_t signature = pki.signDetached(data, pki.signer, false);
    seed("timestamp", "stamped_signature.bin",
         qvtest::toString(pki.addTimestamp(signature, pki.tsa, 1700000000, false)));
    seed("timestamp", "token.bin", qvtest::toString(pki.timestampToken(data, pki.tsa, 1700000000)));
}

// CRLs of the intermediate CA of a PKI like the one fuzz_crl makes (the same
// names, serial numbers and distribution points; other keys), each after the
// option byte that target reads: re-sign, clock, signing time. Their dates
// are fixed: the target sets its clock from them.
void crls() {
    qvtest::TestPki pki("ldap://fuzz.invalid");
    const time_t issued = 1700000000;
    auto crl = [&](qvtest::CrlSpec spec) {
        spec.thisUpdate = issued;
        spec.nextUpdate = issued + 7 * 86400;
        return qvtest::toString(pki.crl(pki.intermediate, spec));
    };
    auto options = [](bool resign, int clock, int signingTime, bool arrived = false) {
        return std::string(1,
                           static_cast<char>((resign ? 1 : 0) | clock << 1 | signingTime << 3 | (arrived ? 0x40 : 0)));
    };
    // Clock: 0 just after the CRL's issue, 2 past its next update. Signing
    // time: 0 none, 1 just before the issue, 4/5 a second before / at the
    // signer's revocation.
    const std::string empty = crl({});
    seed("crl", "empty.der", options(true, 0, 2) + empty);
    seed("crl", "empty_not_resigned.der", options(false, 0, 2) + empty);

    qvtest::CrlSpec revokedSpec;
    revokedSpec.entries.push_back(
        {qvtest::TestPki::serialOf(pki.signer), issued - 86400, 1, issued - 2 * 86400});
    const std::string revoked = crl(revokedSpec);
    seed("crl", "signer_revoked.der", options(true, 0, 5) + revoked);
    seed("crl", "signer_revoked_after_signing.der", options(true, 0, 4) + revoked);
    seed("crl", "signer_revoked_stale_issued_after_signing.der", options(true, 2, 1) + revoked);
    seed("crl", "signer_revoked_without_timestamp.der", options(true, 0, 0) + revoked);
    // The same CRLs as a point's answer that arrived after its lookup stopped waiting.
    seed("crl", "signer_revoked_arrived.der", options(true, 0, 5, true) + revoked);
    seed("crl", "empty_not_resigned_arrived.der", options(false, 0, 2, true) + empty);

    const qv::crypto::X509CrlPtr parsed = qv::crypto::crlFromDer(qvtest::toBinary(revoked));
    const qv::crypto::BioPtr pem(BIO_new(BIO_s_mem()));
    char* text = nullptr;
    if (!parsed || !pem || PEM_write_bio_X509_CRL(pem.get(), parsed.get()) != 1)
        throw std::runtime_error("cannot write a PEM CRL");
    const long length = BIO_get_mem_data(pem.get(), &text);
    seed("crl", "signer_revoked.pem", options(true, 0, 5) + std::string(text, static_cast<size_t>(length)));

    qvtest::CrlSpec partition = revokedSpec;
    partition.issuingDistributionPoint =
        "critical,fullname:URI:ldap://fuzz.invalid/intermediate.crl,onlyuser:TRUE";
    seed("crl", "issuing_distribution_point.der", options(true, 0, 5) + crl(partition));
    partition.issuingDistributionPoint = "critical,fullname:URI:ldap://fuzz.invalid/other.crl";
    seed("crl", "issuing_distribution_point_elsewhere.der", options(true, 0, 5) + crl(partition));

    qvtest::CrlSpec unknown = revokedSpec;
    unknown.unknownCriticalExtension = true;
    seed("crl", "unknown_critical_extension.der", options(true, 0, 5) + crl(unknown));

    qvtest::CrlSpec delta = revokedSpec;
    delta.delta = true;
    seed("crl", "delta.der", options(true, 0, 5) + crl(delta));

    // Many entries, so that the index of a large CRL is reached: its sort
    // (serials of every length and both signs, in no order), several entries
    // of one serial (the first in the sorted order tells) and lookups among
    // serials near the signer's. The same serials in every run (xorshift).
    const long signerSerial = qvtest::TestPki::serialOf(pki.signer);
    auto manyEntries = [&](int count, bool signerListed, bool unreadableReasons) {
        static const int kReasons[] = {-1, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 7};
        const int reasons = unreadableReasons ? 12 : 11;  // 7 is no reason
        qvtest::CrlSpec spec;
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (int i = 0; i < count; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            long serial = 0;
            switch (i % 4) {
                case 0:  // near the signer's, many of them twice or more
                    serial = signerSerial + static_cast<long>(x % 64) - 32;
                    break;
                case 1:  // of any length up to eight bytes
                    serial = static_cast<long>((x >> 1) >> (x % 63));
                    break;
                case 2:  // negative, and zero
                    serial = -static_cast<long>(x % 70000);
                    break;
                default:  // one to three bytes, close to one another
                    serial = static_cast<long>(x % 70000);
            }
            if (!signerListed && serial == signerSerial) serial = -signerSerial;
            const time_t revokedAt = issued - 86400 - static_cast<time_t>(i % 5000);
            spec.entries.push_back(
                {serial, revokedAt, kReasons[(x >> 8) % reasons],
                 i % 7 ? 0 : revokedAt - static_cast<time_t>((x >> 16) % 3) * 86400 + 86400});
        }
        if (signerListed) {
            spec.entries.push_back({signerSerial, issued - 3 * 86400, 8});
            spec.entries.push_back({signerSerial, issued - 2 * 86400, 1, issued - 4 * 86400});
            spec.entries.push_back({signerSerial, issued - 86400, 6});
        }
        return crl(spec);
    };
    const std::string listed = manyEntries(1200, true, false);
    seed("crl", "many_entries_signer_listed.der", options(true, 0, 5) + listed);
    seed("crl", "many_entries_signer_listed_arrived.der", options(true, 0, 4, true) + listed);
    seed("crl", "many_entries_signer_not_listed.der", options(true, 0, 2) + manyEntries(800, false, false));
    seed("crl", "many_entries_unreadable_reasons.der", options(true, 2, 1) + manyEntries(400, true, true));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_out = fs::absolute(argv[1]);
    LLVMFuzzerInitialize(&argc, &argv);
    try {
        archives();
        texts();
        crypto();
        crls();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
