#pragma once
// The verification of one fragment against real parts: fragment and detached
// signature files in a directory, a GOST PKI with a trusted root and a TSA
// (CRLs served by the stand-in server), the stand-in's hash check and
// telemetry. The view keeps what the player would show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VerifyServerFixture.h"
#include "platform/crypto/CertContext.h"
#include "qv_player/logic/FragmentVerification.h"
#include "support/ArchiveFixture.h"
#include "support/FragmentDirectory.h"
#include "support/TestEnv.h"
#include "support/TestPki.h"

namespace verifytest {

constexpr time_t kStampTime = 1692615909;  // 2023-08-21 14:05:09 in Moscow

// Keeps the display and records what else the verification asked for.
class RecordingView : public VerificationStatusView {
public:
    ~RecordingView() override;

    void showLoading(bool loading) override;
    void started() override { ++starts; }
    void loadBookmarks() override;
    void replaceSignerCertificate(const CERT_CONTEXT* certificate) override;
    void showTelemetry(const std::vector<TelemetryData>& records, bool internetOk) override;

    std::vector<std::string> loadingStates;  // "on" / "off" in order
    int starts = 0;
    int bookmarkLoads = 0;
    const CERT_CONTEXT* certificate = nullptr;
    int telemetryShown = 0;
    std::vector<TelemetryData> telemetry;
    bool telemetryInternetOk = true;
    time_t timestampTime = -1;
    std::vector<Part> rendered;

protected:
    void render(Part part) override { rendered.push_back(part); }
    void stampedTime(time_t time) override { timestampTime = time; }
};

class FragmentFixture : public ServerFixture {
public:
    FragmentFixture();

    void SetUp() override;

    // The record of a fragment written to the directory, with its signature
    // (none when empty).
    std::shared_ptr<DbVideoMetaData> writeFragment(const std::string& name, const binary_data_t& data,
                                                   const binary_data_t& signature);
    // A signature by the PKI's signer with a timestamp over it.
    binary_data_t stampedSignature(const binary_data_t& data, const qvtest::PkiCertPtr& signer = nullptr);
    // Runs the verification of the record with the fixture's GUID.
    void verify(const std::shared_ptr<DbVideoMetaData>& record);
    // Streebog-256 of a file as the openssl command prints it, upper case.
    static std::string opensslDigest(const std::filesystem::path& file);
    // A fragment of an archive with the fixture's GUID: a clip of its own
    // colour, ten seconds long by default (so that a list does not run out
    // while an entry is checked), recorded for the `seed`-th minute.
    qvtest::RecordedFragment fragment(const std::string& name, int seed, int seconds = 10);

    std::unique_ptr<qvtest::TestPki> pki;
    std::filesystem::path dir = qvtest::freshDir("fragments");
    qvtest::FragmentDirectory accessor{dir};
    RecordingView view;
    binary_data_t content;
    std::string guid = "{6F1C2D7A-0000-4000-8000-000000000001}";
};

}  // namespace verifytest
