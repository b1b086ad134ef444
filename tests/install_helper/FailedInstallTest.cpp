#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ExportCalls.h"
#include "Utils/Registry.h"
#include "Utils/StringUtils.h"
#include "support/LogCapture.h"
#include "support/StandInServer.h"
#include "support/TestEnv.h"

using namespace ihtest;
namespace fs = std::filesystem;

namespace {

const std::string FAILED_PATH = "/plugin-data/v1/plugin_install/failed/";

class FailedInstallReport : public ::testing::Test {
protected:
    void SetUp() override { server.pointOverridesHere(); }

    fs::path attachment(const std::string& name, const std::string& content) {
        fs::path file = qvtest::freshDir("att") / fs::u8path(name);
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static void setOverride(const std::string& url) {
        RegValue value(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", "QV_INSTALL_FAILED_URL");
        value.setStr(url);
        value.write();
    }

    qvtest::StandInServer server;
};

}  // namespace

TEST_F(FailedInstallReport, UploadsTheFileAsOnePart) {
    static const char bytes[] = "PK\x03\x04 binary \x00\xff data";
    const std::string content(bytes, sizeof(bytes) - 1);
    fs::path file = attachment("install.zip", content);
    EXPECT_EQ(callExport(FailedInstall, {"setup-1.2", file.string()}), "OK");
    auto requests = server.requestsTo(FAILED_PATH + "setup-1.2");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_NE(requests[0].header("user-agent").find("QV Plugin version"), std::string::npos);
    EXPECT_EQ(requests[0].header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    auto parts = requests[0].formParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "archiveData");
    EXPECT_EQ(parts[0].fileName, "install.zip");
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(parts[0].content, content);
}

TEST_F(FailedInstallReport, EmptySuffixAndEmptyPathPostAFormWithoutParts) {
    EXPECT_EQ(callExport(FailedInstall, {"", ""}), "OK");
    auto requests = server.requestsTo(FAILED_PATH);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].formParts().empty());
}

TEST_F(FailedInstallReport, NonAsciiPathNamesTheSameFile) {
    fs::path file = attachment("отчёт об ошибке.zip", "report bytes");
    // The installer passes the path in the ANSI code page.
    EXPECT_EQ(callExport(FailedInstall, {"x", convertFromUtf8(file.u8string())}), "OK");
    auto requests = server.requestsTo(FAILED_PATH + "x");
    ASSERT_EQ(requests.size(), 1u);
    auto parts = requests[0].formParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].content, "report bytes");
}

struct StatusCase {
    const char* name;
    int status;
    const char* body;
    const char* answer;
};

void PrintTo(const StatusCase& row, std::ostream* out) { *out << row.name; }

class FailedInstallStatus : public FailedInstallReport, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FailedInstallStatus, AnswersFromTheStatus) {
    const auto& row = GetParam();
    server.setAnswer(FAILED_PATH + "s", qvtest::answerWith(row.status, row.body));
    qvtest::LogCapture log;
    EXPECT_EQ(callExport(FailedInstall, {"s", attachment("a.zip", "z").string()}), row.answer);
    if (std::string(row.answer) == "OK")
        EXPECT_TRUE(log.contains("Успешно отправили информацию", 4));
    else
        EXPECT_TRUE(log.contains(
            "Отправили информацию с ошибкой. Ответ (" + std::to_string(row.status) + ") " + row.body, 2));
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedInstallStatus,
                         ::testing::Values(StatusCase{"Ok", 200, "", "OK"},
                                           StatusCase{"NoContent", 204, "", "OK"},
                                           StatusCase{"ServerError", 500, "boom", "ERROR: 500"},
                                           StatusCase{"NotFound", 404, "nothing here", "ERROR: 404"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailedInstallReport, MissingFileSendsNothingAndAnswersMinusOne) {
    EXPECT_EQ(callExport(FailedInstall, {"m", (qvtest::root() / "no-such.zip").string()}), "ERROR: -1");
    EXPECT_TRUE(server.requestsTo(FAILED_PATH + "m").empty());
}

TEST_F(FailedInstallReport, UnreachableServerAnswersMinusOne) {
    setOverride("http://127.0.0.1:1/");
    EXPECT_EQ(callExport(FailedInstall, {"u", ""}), "ERROR: -1");
}

TEST_F(FailedInstallReport, OverrideThatIsNotTextIsAnsweredAsAnError) {
    RegValue value(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", "QV_INSTALL_FAILED_URL");
    value.setNum(7);
    value.write();
    EXPECT_EQ(callExport(FailedInstall, {"u", ""}), "ERROR: Invalid value type");
}

TEST_F(FailedInstallReport, LogLeavesOutCredentialsAndCutsLongBodies) {
    setOverride("http://user:secret@127.0.0.1:" + std::to_string(server.port()) + FAILED_PATH);
    server.setAnswer(FAILED_PATH + "c", qvtest::answerWith(500, std::string(100000, 'b')));
    qvtest::LogCapture log;
    EXPECT_EQ(callExport(FailedInstall, {"c", ""}), "ERROR: 500");
    bool sawUrl = false;
    for (const auto& message : log.messages()) {
        EXPECT_EQ(message.message.find("secret"), std::string::npos) << message.message;
        EXPECT_LT(message.message.size(), 4096u);
        if (message.message.find("127.0.0.1") != std::string::npos) sawUrl = true;
    }
    EXPECT_TRUE(sawUrl);
    EXPECT_EQ(server.requestsTo(FAILED_PATH + "c").size(), 1u);
}

namespace {

uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

// A TLS server with a self-signed certificate for 127.0.0.1 that answers 200
// to anyone who accepts its certificate.
TEST_F(FailedInstallReport, ServerWithAnUntrustedCertificateIsRefused) {
    const fs::path dir = qvtest::freshDir("tls");
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    ChildProcess make(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(make.wait(30000), 0);
    const std::string port = std::to_string(freeLoopbackPort());
    ChildProcess tls(
        "/usr/bin/openssl",
        {"s_server", "-accept", "127.0.0.1:" + port, "-cert", cert, "-key", key, "-naccept", "1"}, {},
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string line;
    while (tls.readLine(line, 10000) && line.find("ACCEPT") == std::string::npos) {
    }
    ASSERT_NE(line.find("ACCEPT"), std::string::npos);
    setOverride("https://127.0.0.1:" + port + "/");
    EXPECT_EQ(callExport(FailedInstall, {"t", ""}), "ERROR: -1");
}

TEST_F(FailedInstallReport, ThroughTheHost) {
    fs::path file = attachment("host.zip", "from the host");
    EXPECT_EQ(callThroughHost("FailedInstall", {"h", file.string()}), "OK");
    auto requests = server.requestsTo(FAILED_PATH + "h");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].formParts().size(), 1u);
    EXPECT_EQ(requests[0].formParts()[0].content, "from the host");
}
