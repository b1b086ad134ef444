#pragma once
// The world of the verification benchmarks: a fresh directory with its own
// home, crypto home and settings store, the log thread discarding, the
// stand-in server (telemetry answered small) with the suite's PKI trusted,
// and one signed, stamped fragment of the size asked in a fragment folder;
// and the view the verifications report to, which shows nothing.
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchData.h"
#include "BenchHome.h"
#include "Utils/Log.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "platform/crypto/CertContext.h"
#include "qv_player/logic/FragmentVerification.h"
#include "qv_player/logic/PlayerServerRequests.h"
#include "support/FragmentDirectory.h"
#include "support/StandInServer.h"
#include "support/TestPki.h"

// Keeps the signer's certificate it is handed and the statuses shown.
class SilentView : public VerificationStatusView {
public:
    ~SilentView() override {
        if (certificate) qv::crypto::CertFreeCertificateContext(certificate);
    }
    void showLoading(bool) override {}
    void started() override {}
    void loadBookmarks() override {}
    void replaceSignerCertificate(const CERT_CONTEXT* c) override {
        if (certificate) qv::crypto::CertFreeCertificateContext(certificate);
        certificate = c;
    }
    void showTelemetry(const std::vector<TelemetryData>&, bool) override {}
    bool allOk() const {
        return shown().signatureStatus.text == "OK" && shown().timestampStatus.text == "OK" &&
               shown().hashStatus.text == "OK";
    }
    const CERT_CONTEXT* certificate = nullptr;

protected:
    void render(Part) override {}
    void stampedTime(time_t) override {}
};

struct VerifyBenchWorld {
    std::filesystem::path root;
    std::unique_ptr<qvtest::StandInServer> server;
    std::unique_ptr<qvtest::TestPki> pki;
    binary_data_t data;
    std::unique_ptr<qvtest::FragmentDirectory> accessor;
    // The request slots the verifications share, as the player's are.
    std::shared_ptr<HttpRequestState> requests = std::make_shared<HttpRequestState>();

    VerifyBenchWorld(size_t fragmentSize, const std::string& fragment) {
        namespace fs = std::filesystem;
        root = makeBenchHome({"fragments"});

        server = std::make_unique<qvtest::StandInServer>();
        server->pointOverridesHere();
        // A small answer: the stand-in's default spans the period minute by minute.
        server->setAnswer("/plugin-data/v1/telemetry/get",
                          {200, "[]", {}, std::chrono::milliseconds(0), false});
        pki = std::make_unique<qvtest::TestPki>(server->baseUrl() + "/crl");
        pki->installTrust();
        pki->cacheCrls();

        data = pseudoRandomBytes(fragmentSize);
        const binary_data_t signature =
            pki->addTimestamp(pki->signDetached(data, pki->signer), pki->tsa, time(nullptr) - 60);
        std::ofstream(root / "fragments" / fragment, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::ofstream(root / "fragments" / (fragment + ".sig"), std::ios::binary)
            .write(reinterpret_cast<const char*>(signature.data()),
                   static_cast<std::streamsize>(signature.size()));
        accessor = std::make_unique<qvtest::FragmentDirectory>(root / "fragments");
    }
    ~VerifyBenchWorld() {
        LogThread::Instance()->stop();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    VerifyBenchWorld(const VerifyBenchWorld&) = delete;
    VerifyBenchWorld& operator=(const VerifyBenchWorld&) = delete;
};
