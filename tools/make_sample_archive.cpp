// Makes a recorded archive to try the player with: Ogg/Theora fragments with
// detached GOST signatures that carry timestamps of a test TSA, playlist
// titles, ".meta" files with bookmarks, and the test PKI's root and
// intermediate certificates (with their CRLs) installed in the crypto home
// of the environment (QV_CRYPTO_HOME).
//
//   qv_make_sample_archive OUTPUT_DIR
//
// Writes OUTPUT_DIR/sample_archive.zip and OUTPUT_DIR/hashes.txt, one line
// "HASH=STATUS" per fragment for the stand-in server's hash check (the
// tampered fragment is left out, so the server reports its hash unknown).
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoV2.h"
#include "support/ArchiveFixture.h"
#include "support/OggFixture.h"
#include "support/TestPki.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 20;
constexpr int kFps = 10;
// The CRLs are cached in the crypto home under these addresses, which are
// never contacted.
const char* const kCrlBase = "http://127.0.0.1:9/crl";

struct Sample {
    const char* file;
    const char* platform;
    const char* signError;  // UTF-8; non-empty: no signature file
    bool tampered;          // signed over other bytes than those stored
    const char* meta;
};

const Sample kSamples[] = {
    {"video_0001.ogg", "ETP-01", "", false,
     R"({"bookmarks":[{"time":%START5%,"comment":"Открытие торгов"},{"time":%START14%,"comment":"Подача ценового предложения"}],"cause":"Участие в аукционе"})"},
    {"video_0002.ogg", "ETP-02", "", false, R"({"bookmarks":[],"cause":"Подписание контракта"})"},
    {"video_0003.ogg", "ETP-03", "", true,
     R"({"bookmarks":[{"time":%START8%,"comment":"Изменённый фрагмент"}],"cause":"Проверка подлинности"})"},
    {"video_0004.ogg", "ETP-04", "Ключ недоступен, повторите - позже", false,
     R"({"bookmarks":[],"cause":""})"},
};

std::string withTimes(std::string text, int32_t start) {
    for (int s : {5, 8, 14})
        text = ReplaceAll(text, "%START" + std::to_string(s) + "%", std::to_string(start + s));
    return text;
}

std::string streebogHex(const std::string& bytes) {
    binary_data_t digest;
    CryptoV2::hashData(qvtest::toBinary(bytes), digest, 0x8021);
    return BufferToHex(digest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qv_make_sample_archive OUTPUT_DIR" << std::endl;
        return 2;
    }
    try {
        const fs::path out = argv[1];
        fs::create_directories(out);
        if (!qvtest::haveOggEncoder()) throw std::runtime_error("this build has no Theora encoder");

        qvtest::TestPki pki(kCrlBase);
        pki.installTrust();
        pki.cacheCrls();

        // The recording began an hour ago, one fragment after the other.
        const int32_t first = static_cast<int32_t>(std::time(nullptr) / 60 * 60 - 3600);
        std::vector<qvtest::RecordedFragment> fragments;
        std::ofstream hashes(out / "hashes.txt");
        int seed = 0;
        for (const Sample& s : kSamples) {
            qvtest::RecordedFragment f;
            f.fileName = s.file;
            f.startTime = first + kSeconds * seed;
            f.endTime = f.startTime + kSeconds;
            f.marketPlaceCode = s.platform;
            f.memberId = "007701234567_7701234567;1027700132195";
            f.signError = s.signError;
            f.pluginGuid = "{6F1C2D7A-0000-4000-8000-00000000000" + std::to_string(seed + 1) + "}";
            f.video = qvtest::makeOggVideo(320, 240, kSeconds * kFps, kFps, seed * 7);
            f.meta = withTimes(s.meta, f.startTime);
            if (!f.signError.empty()) {
                f.signature.reset();
            } else {
                const std::string signedBytes =
                    s.tampered ? qvtest::makeOggVideo(320, 240, kSeconds * kFps, kFps, seed * 7 + 3)
                               : f.video;
                const binary_data_t signature = pki.signDetached(qvtest::toBinary(signedBytes), pki.signer);
                const time_t stamped = f.endTime + 2;
                f.signature = qvtest::toString(pki.addTimestamp(signature, pki.tsa, stamped));
            }
            if (!s.tampered) hashes << streebogHex(f.video) << "=OK\n";
            fragments.push_back(f);
            ++seed;
        }
        qvtest::writeZip(out / "sample_archive.zip", qvtest::recordedMembers(fragments, std::string("2")));
        std::cout << (out / "sample_archive.zip").string() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "qv_make_sample_archive: " << e.what() << std::endl;
        return 1;
    }
}
