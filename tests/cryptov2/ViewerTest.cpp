#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <cstdlib>
#include <filesystem>

#include "CryptoTestUtil.h"
#include "CryptoGui/CryptoGui.h"
#include "CryptoGui/FltkCertSelectDialog.h"
#include "cryptov2/CertificateView.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/gui/Display.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnv.h"

namespace {

std::filesystem::path g_shot;

// Screenshots the screen (the viewer is up) and closes the viewer.
void shootAndClose(void*) {
    EXPECT_TRUE(guitest::screenshotTo(g_shot.string()));
    guitest::hideAllWindows();
}

TEST(CertificateViewer, ShowsTheSignerOverItsOwner) {
    if (!qv::gui::displayAvailable()) GTEST_SKIP() << "no display";
    qvtest::TestPki pki;
    const binary_data_t data = qvtest::toBinary("fragment");
    const CERT_CONTEXT* signer = nullptr;
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(pki.signDetached(data, pki.signer), data, &signer), 0u);
    // Without the GUI's windows installed nothing can be shown.
    EXPECT_FALSE(CryptoV2::showCert(*signer, nullptr));
    qv::crypto::installCryptoGui();
    Fl_Window owner(100, 100, 800, 600, "owner");
    owner.show();
    const char* keep = std::getenv("QV_SCREENSHOT_DIR");
    g_shot = (keep ? std::filesystem::path(keep) : qvtest::freshDir("shots")) / "certificate_viewer.png";
    Fl::add_timeout(1.0, shootAndClose);
    EXPECT_TRUE(CryptoV2::showCert(*signer, &owner));
    EXPECT_TRUE(std::filesystem::exists(g_shot));
    EXPECT_GT(std::filesystem::file_size(g_shot), 1000u);
    qv::crypto::CertFreeCertificateContext(signer);
}

// The selection window lists what the viewer shows: the same names, and the
// validity in local time (the test runs in Europe/Moscow, UTC+3).
TEST(CertificateSelection, EntriesCarryTheViewersTexts) {
    qvtest::TestPki pki;
    qvtest::CertSpec spec = pki.signerSpec();
    spec.commonName = "Петров Пётр";
    spec.notBefore = 1700000000;  // 2023-11-14 22:13:20 UTC
    spec.notAfter = 1800000000;   // 2027-01-15 08:00:00 UTC
    const CERT_CONTEXT* cert = cryptotest::contextOf(pki.issue(spec, pki.intermediate));
    const qv::crypto::CertificateEntry entry = qv::crypto::describeCertificate(*cert);
    const qv::crypto::CertificateView view = qv::crypto::describeCertificateForViewer(*cert);
    EXPECT_EQ(entry.subject, "Петров Пётр");
    EXPECT_EQ(entry.issuer, "Test Intermediate CA");
    EXPECT_EQ(entry.notBefore, "15.11.2023 01:13:20");
    EXPECT_EQ(entry.notAfter, "15.01.2027 11:00:00");
    for (const auto& [label, value] : view.fields) {
        if (label == "Серийный номер") {
            EXPECT_EQ(entry.serial, value);
        } else if (label == "Отпечаток (SHA-1)") {
            EXPECT_EQ(entry.thumbprint, value);
        }
    }
    EXPECT_EQ(entry.thumbprint.size(), 40u);
    qv::crypto::CertFreeCertificateContext(cert);
}

}  // namespace
