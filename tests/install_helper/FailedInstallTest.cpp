#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ExportCalls.h"
#include "install_helper/CurlHttpPostMultipartRequest.h"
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

    struct PlaceCall {
        std::string answer;
        bool waited;  // still running after the patience: held by a pipe
    };

    // Reports the file at `place` on a thread of its own. A call still running
    // after `patience` is waiting for a writer of a pipe there: it is let go,
    // so that the test ends, and `waited` says so.
    static PlaceCall callForPlace(const std::string& suffix, const fs::path& place,
                                  std::chrono::seconds patience) {
        PlaceCall result;
        std::atomic<bool> done{false};
        std::thread call([&] {
            result.answer = callExport(FailedInstall, {suffix, place.string()});
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result.waited = !done;
        if (result.waited) ::close(::open(place.c_str(), O_WRONLY | O_NONBLOCK));
        call.join();
        return result;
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

TEST_F(FailedInstallReport, EmptyFileIsSentAsAnEmptyPart) {
    fs::path file = attachment("empty.zip", "");
    EXPECT_EQ(callExport(FailedInstall, {"e", file.string()}), "OK");
    auto requests = server.requestsTo(FAILED_PATH + "e");
    ASSERT_EQ(requests.size(), 1u);
    auto parts = requests[0].formParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].fileName, "empty.zip");
    EXPECT_EQ(parts[0].content, "");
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

// Something other than a file at the report's path: nothing is sent, and a
// pipe without a writer does not hold the call.
namespace {
struct ReportPlaceCase {
    const char* name;
    void (*make)(const fs::path& place);
};
void PrintTo(const ReportPlaceCase& row, std::ostream* out) { *out << row.name; }

class FailedInstallNotAFile : public FailedInstallReport, public ::testing::WithParamInterface<ReportPlaceCase> {};
}  // namespace

TEST_P(FailedInstallNotAFile, SendsNothingAndAnswersMinusOne) {
    const fs::path place = qvtest::freshDir("att") / "report.zip";
    GetParam().make(place);
    const auto [answer, waited] = callForPlace("n", place, std::chrono::seconds(10));
    EXPECT_FALSE(waited);
    EXPECT_EQ(answer, "ERROR: -1");
    EXPECT_TRUE(server.requestsTo(FAILED_PATH + "n").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, FailedInstallNotAFile,
    ::testing::Values(ReportPlaceCase{"Directory", [](const fs::path& place) { fs::create_directory(place); }},
                      ReportPlaceCase{"NamedPipe",
                                      [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
struct RedirectCase {
    const char* name;
    int status;
    const char* answer;
    bool reportArrives;  // the redirect's target receives the form with the file
};
void PrintTo(const RedirectCase& row, std::ostream* out) { *out << row.name; }

class FailedInstallRedirect : public FailedInstallReport, public ::testing::WithParamInterface<RedirectCase> {};
}  // namespace

// A redirect that would drop the report (the POST turned into a GET) is not
// followed and is a failure; one that re-posts it is followed.
TEST_P(FailedInstallRedirect, IsOkOnlyWhenTheReportArrives) {
    qvtest::HttpAnswer moved = qvtest::answerWith(GetParam().status, "");
    moved.headers.push_back({"Location", "/elsewhere"});
    server.setAnswer(FAILED_PATH + "r", moved);
    server.setAnswer("/elsewhere", qvtest::answerWith(200, ""));
    EXPECT_EQ(callExport(FailedInstall, {"r", attachment("a.zip", "report").string()}), GetParam().answer);
    const auto got = server.requestsTo("/elsewhere");
    if (GetParam().reportArrives) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "POST");
        const auto parts = got[0].formParts();
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].content, "report");
    } else {
        EXPECT_EQ(got.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedInstallRedirect,
                         ::testing::Values(RedirectCase{"Found", 302, "ERROR: -1", false},
                                           RedirectCase{"SeeOther", 303, "ERROR: -1", false},
                                           RedirectCase{"TemporaryRedirect", 307, "OK", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// A report of up to the limit is sent whole; a larger one is not sent, and
// the log names its size. (The test server takes bodies of up to 64 MiB, so
// the report sent stays a little below the limit, leaving room for the form.)
namespace {
struct ReportSizeCase {
    const char* name;
    std::int64_t overLimit;  // bytes beyond the limit (negative: below it)
};
void PrintTo(const ReportSizeCase& row, std::ostream* out) { *out << row.name; }

class FailedInstallSize : public FailedInstallReport, public ::testing::WithParamInterface<ReportSizeCase> {};
}  // namespace

TEST_P(FailedInstallSize, SendsUpToTheLimit) {
    const fs::path file = qvtest::freshDir("att") / "big.zip";
    const std::int64_t size = CurlHttpPostMultipartRequest::FILE_SIZE_LIMIT + GetParam().overLimit;
    {
        std::ofstream out(file, std::ios::binary);
    }
    fs::resize_file(file, static_cast<std::uintmax_t>(size));  // sparse
    qvtest::LogCapture log;
    const std::string answer = callExport(FailedInstall, {"big", file.string()});
    const auto requests = server.requestsTo(FAILED_PATH + "big");
    if (GetParam().overLimit > 0) {
        EXPECT_EQ(answer, "ERROR: -1");
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(log.anyContains(std::to_string(size) + " bytes"));
    } else {
        EXPECT_EQ(answer, "OK");
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].formParts().size(), 1u);
        EXPECT_EQ(static_cast<std::int64_t>(requests[0].formParts()[0].content.size()), size);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FailedInstallSize,
                         ::testing::Values(ReportSizeCase{"JustBelowTheLimit", -4096}, ReportSizeCase{"OneByteOver", 1},
                                           ReportSizeCase{"OneGibibyte", (std::int64_t(1) << 30) -
                                                                             CurlHttpPostMultipartRequest::
                                                                                 FILE_SIZE_LIMIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// An installer running as root for a user reads the report as that user: the
// user's own file, or one of root's that the user may read, is sent; what the
// user could not read, a link in the user's place and a pipe are not.
namespace {

constexpr uid_t REPORT_USER = 4242;
constexpr uid_t OTHER_USER = 4343;

struct UserReportCase {
    const char* name;
    // Makes the report in the user's directory, or a way to one in
    // `rootOnly`, a directory only root may enter; gives the report's path.
    std::function<fs::path(const fs::path& userDir, const fs::path& rootOnly)> make;
    bool sent;
};
void PrintTo(const UserReportCase& row, std::ostream* out) { *out << row.name; }

fs::path writeFile(const fs::path& file, uid_t owner, mode_t mode) {
    std::ofstream(file, std::ios::binary) << "report of " << owner;
    EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    return file;
}

class FailedInstallForUser : public FailedInstallReport, public ::testing::WithParamInterface<UserReportCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act for another user";
        FailedInstallReport::SetUp();
        const char* pkexec = std::getenv("PKEXEC_UID");
        savedPkexec = pkexec ? pkexec : "";
        unsetenv("PKEXEC_UID");
        setenv("SUDO_UID", std::to_string(REPORT_USER).c_str(), 1);
        // The user's place, and one beside it that only root may enter, where
        // the user can reach neither.
        std::string dir = (fs::temp_directory_path() / "qv_report_XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        top = dir;
        ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
        userDir = top / "user";
        rootOnly = top / "root";
        fs::create_directory(userDir);
        fs::create_directory(rootOnly);
        ASSERT_EQ(::chown(userDir.c_str(), REPORT_USER, REPORT_USER), 0);
        ASSERT_EQ(::chmod(userDir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
    }
    void TearDown() override {
        if (top.empty()) return;
        unsetenv("SUDO_UID");
        if (!savedPkexec.empty()) setenv("PKEXEC_UID", savedPkexec.c_str(), 1);
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    std::string savedPkexec;
    fs::path top, userDir, rootOnly;
};

}  // namespace

TEST_P(FailedInstallForUser, SendsOnlyWhatTheUserMayRead) {
    const fs::path place = GetParam().make(userDir, rootOnly);
    const auto [answer, waited] = callForPlace("u", place, std::chrono::seconds(20));
    EXPECT_FALSE(waited);
    const auto requests = server.requestsTo(FAILED_PATH + "u");
    if (GetParam().sent) {
        EXPECT_EQ(answer, "OK");
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].formParts().size(), 1u);
        EXPECT_EQ(requests[0].formParts()[0].content.rfind("report of ", 0), 0u);
    } else {
        EXPECT_EQ(answer, "ERROR: -1");
        EXPECT_TRUE(requests.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FailedInstallForUser,
    ::testing::Values(
        UserReportCase{"OwnFile",
                       [](const fs::path& user, const fs::path&) {
                           return writeFile(user / "report.zip", REPORT_USER, 0600);
                       },
                       true},
        UserReportCase{"RootFileReadableByAll",
                       [](const fs::path& user, const fs::path&) {
                           return writeFile(user / "report.zip", 0, 0644);
                       },
                       true},
        UserReportCase{"RootOnlyFile",
                       [](const fs::path& user, const fs::path&) {
                           return writeFile(user / "report.zip", 0, 0600);
                       },
                       false},
        UserReportCase{"FileOfAnotherUser",
                       [](const fs::path& user, const fs::path&) {
                           return writeFile(user / "report.zip", OTHER_USER, 0644);
                       },
                       false},
        UserReportCase{"SymlinkToRootOnlyFile",
                       [](const fs::path& user, const fs::path& rootOnly) {
                           fs::create_symlink(writeFile(rootOnly / "secret", 0, 0600), user / "report.zip");
                           return user / "report.zip";
                       },
                       false},
        UserReportCase{"SymlinkToOwnFile",
                       [](const fs::path& user, const fs::path&) {
                           fs::create_symlink(writeFile(user / "own", REPORT_USER, 0600), user / "report.zip");
                           return user / "report.zip";
                       },
                       false},
        // A readable file, but behind a directory the user cannot enter
        // (reached through a link to that directory).
        UserReportCase{"ReadableFileBehindRootOnlyDirectory",
                       [](const fs::path& user, const fs::path& rootOnly) {
                           writeFile(rootOnly / "world.zip", 0, 0644);
                           fs::create_directory_symlink(rootOnly, user / "link");
                           return user / "link" / "world.zip";
                       },
                       false},
        UserReportCase{"NamedPipe",
                       [](const fs::path& user, const fs::path&) {
                           const fs::path pipe = user / "report.zip";
                           EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
                           EXPECT_EQ(::chown(pipe.c_str(), REPORT_USER, REPORT_USER), 0);
                           return pipe;
                       },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });
