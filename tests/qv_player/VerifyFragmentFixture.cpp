/*
 * Builds the files, PKI and server answers that each verification test needs, and records what the
 * verification reports back. RecordingView turns the view callbacks into plain fields and owns the
 * signer certificate it is handed, freeing the previous one on each replacement and the last one
 * on destruction. FragmentFixture fills a 200 KiB content buffer at construction, and SetUp
 * creates the PKI after the server is up and registers both CRL answers. Tests write fragment and
 * .sig files with writeFragment, sign with stampedSignature and call verify, which runs
 * FragmentVerification with the fixture's accessor, slots and view.
 */
#include "VerifyFragmentFixture.h"

#include <cstdio>
#include <stdexcept>

#include "Utils/StringUtils.h"
#include "support/OggFixture.h"

namespace fs = std::filesystem;

namespace verifytest {

namespace {

// Replaces any earlier file of that name; an empty vector leaves an empty file.
void writeFile(const fs::path& file, const binary_data_t& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

RecordingView::~RecordingView() {
    if (certificate) qv::crypto::CertFreeCertificateContext(certificate);
}

void RecordingView::showLoading(bool loading) { loadingStates.push_back(loading ? "on" : "off"); }

void RecordingView::loadBookmarks() {
    ++bookmarkLoads;
    activateDetailMenus();
}

// Takes ownership of cert, freeing the one held before, so repeated verifications in one test keep
// only the latest.
void RecordingView::replaceSignerCertificate(const CERT_CONTEXT* cert) {
    if (certificate) qv::crypto::CertFreeCertificateContext(certificate);
    certificate = cert;
}

void RecordingView::showTelemetry(const std::vector<TelemetryData>& records, bool internetOk) {
    ++telemetryShown;
    telemetry = records;
    telemetryInternetOk = internetOk;
}

FragmentFixture::FragmentFixture() {
    content.resize(200 * 1024);
    // Each byte is (i*7919)>>5 cut to a byte, the same in every run: i=1 gives 247, i=2 gives 494,
    // stored as 238.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>((i * 7919u) >> 5);
}

void FragmentFixture::SetUp() {
    ServerFixture::SetUp();
    // The PKI gets the server's /crl URL, under which the two CRL answers below are registered.
    pki = std::make_unique<qvtest::TestPki>(server.baseUrl() + "/crl");
    pki->installTrust();
    server.setAnswer("/crl/root.crl", answer(200, qvtest::toString(pki->crl(pki->root))));
    server.setAnswer("/crl/intermediate.crl", answer(200, qvtest::toString(pki->crl(pki->intermediate))));
}

std::shared_ptr<DbVideoMetaData> FragmentFixture::writeFragment(const std::string& name,
                                                                const binary_data_t& data,
                                                                const binary_data_t& signature) {
    writeFile(dir / name, data);
    // An empty signature writes no .sig file, which is how tests make an unsigned fragment.
    if (!signature.empty()) writeFile(dir / (name + ".sig"), signature);
    // The record spans one minute, 1692600000 to 1692600060, and the tests look for both values in
    // the hash body and the telemetry query.
    return std::make_shared<DbVideoMetaData>(name, 1692600000, 1692600060, "ETP-01",
                                             "007701234567_7701234567;1027700132195",
                                             std::vector<unsigned char>(), "", "");
}

binary_data_t FragmentFixture::stampedSignature(const binary_data_t& data, const qvtest::PkiCertPtr& signer) {
    // A null signer falls back to the PKI's own signer, and the TSA stamps at kStampTime, so the
    // shown stamp time is fixed.
    return pki->addTimestamp(pki->signDetached(data, signer ? signer : pki->signer), pki->tsa, kStampTime);
}

void FragmentFixture::verify(const std::shared_ptr<DbVideoMetaData>& record) {
    VerificationEntry entry;
    entry.record = record;
    entry.pluginGuid = guid;
    FragmentVerification(accessor, slots, view).run(entry);
}

qvtest::RecordedFragment FragmentFixture::fragment(const std::string& name, int seed, int seconds) {
    qvtest::RecordedFragment f;
    f.fileName = name;
    // Each seed moves the fragment by one minute: seed 2 runs from 1692600120 to 1692600180.
    f.startTime = 1692600000 + 60 * seed;
    f.endTime = f.startTime + 60;
    f.pluginGuid = guid;
    // The colour byte is 60*seed cut to a byte, e.g. seed 5 gives 300, stored as 44.
    f.video =
        qvtest::makeSolidOggVideo(static_cast<unsigned char>(60 * seed), 200, 100, 64, 48, 10 * seconds, 10);
    return f;
}

std::string FragmentFixture::opensslDigest(const fs::path& file) {
    const std::string command =
        "openssl dgst -engine gost -md_gost12_256 '" + file.string() + "' 2>/dev/null";
    // The shell runs openssl with the GOST engine and drops stderr, so only the digest line is
    // read.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char buffer[512] = {};
    std::string out;
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    // The digest follows the last "= ", e.g. "...= ab12" gives "AB12"; a failed command or output
    // without "= " gives an empty string.
    const size_t eq = out.rfind("= ");
    if (eq == std::string::npos) return "";
    std::string hex = trim(out.substr(eq + 2));
    for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

}  // namespace verifytest
