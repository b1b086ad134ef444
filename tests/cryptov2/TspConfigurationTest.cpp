#include <fstream>
#include <memory>

#include "StoreFixture.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Paths.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoTSPConfiguration.h"
#include "support/StandInServer.h"

using namespace qvtest;

namespace {

const char* const kPath = "/plugin-data/v1/tsp/configuration";

class TspConfiguration : public ::testing::Test {
protected:
    std::shared_ptr<CurlHttpGetRequest> request() {
        return std::make_shared<CurlHttpGetRequest>(server.baseUrl() + kPath, 10, false, false, true);
    }

    std::string document(const std::string& roots, const std::string& middles, const std::string& tail) {
        return "{\"rootCertificates\":[" + roots + "],\"middleCertificates\":[" + middles + "]" + tail + "}";
    }
    std::string quoted(X509* cert) { return "\"" + base64(cert) + "\""; }

    void expectRuntimeError(const std::function<void()>& fn, const std::string& utf8Text) {
        try {
            fn();
            FAIL() << "no exception";
        } catch (const CryptoException& e) {
            FAIL() << "crypto exception " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(convertFromUtf8(utf8Text), e.what());
        }
    }

    qvtest::StandInServer server;
    LogCapture log;
    // The service's root and intermediate (nothing of it is installed).
    TestPki pki;
    X509* root = pki.root->cert;
    X509* middle = pki.intermediate->cert;
    CryptoTSPConfiguration config;
};

TEST_F(TspConfiguration, AnswerInstallsRootsAndIntermediates) {
    const std::string body =
        document(quoted(root), quoted(middle), ",\"tspUrl\":\"http://tsp.example.invalid/tsp\"");
    server.setAnswer(kPath, qvtest::answerWith(200, body));
    config.load(request());
    EXPECT_EQ("http://tsp.example.invalid/tsp", config.url());
    EXPECT_EQ(std::vector<std::string>{sha1Hex(root)}, storeThumbprints("ROOT"));
    EXPECT_EQ(std::vector<std::string>{sha1Hex(middle)}, storeThumbprints("CA"));
    EXPECT_TRUE(log.contains("Получена конфигурация TSP: '" + body + "'", 4));
    EXPECT_EQ(1u, server.requestsTo(kPath).size());

    // Every start installs the same certificates again without error.
    config.load(request());
    EXPECT_EQ(1u, storeThumbprints("ROOT").size());
    EXPECT_EQ(1u, storeThumbprints("CA").size());
    EXPECT_EQ(2, log.count("Certificate already exists in store"));
}

TEST_F(TspConfiguration, EmptyArraysOnlySetTheUrl) {
    config.loadFromJson(document("", "", ",\"tspUrl\":\"u\""));
    EXPECT_EQ("u", config.url());
    EXPECT_TRUE(storeThumbprints("ROOT").empty());
}

TEST_F(TspConfiguration, EmptyNoContentAnswerIsASyntaxErrorAndTheFileIsNotRead) {
    server.setAnswer(kPath, qvtest::answerWith(204, ""));
    expectRuntimeError([&] { config.load(request()); }, "TSP: Синтаксическая ошибка в теле ответа");
    EXPECT_FALSE(log.anyContains("Используем локальную конфигурацию TSP"));
    EXPECT_EQ("", config.url());
}

TEST_F(TspConfiguration, ErrorStatusFallsBackToTheShippedFile) {
    server.setAnswer(kPath, qvtest::answerWith(500, "boom"));
    config.load(request());
    EXPECT_TRUE(log.contains("Ошибка загрузки конфигурации TSP: Ответ 500 от URL '" + server.baseUrl() +
                                 kPath + "'. Используем локальную конфигурацию TSP.",
                             2));
    EXPECT_EQ("https://tsp.qv-service.invalid/tsp", config.url());
}

TEST_F(TspConfiguration, UnreachableServerLogsMinusOneAndUsesTheFile) {
    auto dead = std::make_shared<CurlHttpGetRequest>("http://127.0.0.1:9/plugin-data/v1/tsp/configuration",
                                                     10, false, false, true);
    config.load(dead);
    EXPECT_TRUE(log.anyContains("Ошибка загрузки конфигурации TSP: Ответ -1 от URL 'http://127.0.0.1:9/"));
    EXPECT_FALSE(config.url().empty());
}

TEST_F(TspConfiguration, UserInfoOfTheUrlIsNotLogged) {
    auto dead =
        std::make_shared<CurlHttpGetRequest>("http://user:secret@127.0.0.1:9/tsp", 10, false, false, true);
    config.load(dead);
    EXPECT_TRUE(log.anyContains("от URL 'http://127.0.0.1:9/tsp'"));
    EXPECT_FALSE(log.anyContains("secret"));
}

struct BadDocument {
    const char* name;
    const char* json;  // %R: a valid root, %M: a valid intermediate
    const char* error;
    size_t rootsLeft;
};

void PrintTo(const BadDocument& c, std::ostream* os) { *os << c.name; }

class TspBadDocument : public TspConfiguration, public ::testing::WithParamInterface<BadDocument> {};

TEST_P(TspBadDocument, ThrowsItsTextAndLeavesNoUrl) {
    const BadDocument& c = GetParam();
    std::string json = c.json;
    json = ReplaceAll(json, "%R", quoted(root));
    json = ReplaceAll(json, "%M", quoted(middle));
    config.loadFromJson("{\"rootCertificates\":[],\"middleCertificates\":[],\"tspUrl\":\"old\"}");
    ASSERT_EQ("old", config.url());
    server.setAnswer(kPath, qvtest::answerWith(200, json));
    expectRuntimeError([&] { config.load(request()); }, c.error);
    EXPECT_EQ("", config.url());
    EXPECT_EQ(c.rootsLeft, storeThumbprints("ROOT").size());
    EXPECT_TRUE(storeThumbprints("CA").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, TspBadDocument,
    ::testing::Values(
        BadDocument{"not_json", "{oops", "TSP: Синтаксическая ошибка в теле ответа", 0},
        BadDocument{"array_at_top", "[1,2]", "TSP: Синтаксическая ошибка в теле ответа", 0},
        BadDocument{"second_root_bad",
                    "{\"rootCertificates\":[%R,\"AAAA\"],\"middleCertificates\":[%M],\"tspUrl\":\"u\"}",
                    "TSP: Ошибка парсинга корневых сертификатов", 1},
        BadDocument{"number_among_roots",
                    "{\"rootCertificates\":[5],\"middleCertificates\":[],\"tspUrl\":\"u\"}",
                    "TSP: Ошибка парсинга корневых сертификатов", 0},
        BadDocument{"bad_intermediate",
                    "{\"rootCertificates\":[],\"middleCertificates\":[\"@@\"],\"tspUrl\":\"u\"}",
                    "TSP: Ошибка парсинга промежуточных сертификатов", 0},
        BadDocument{"roots_missing", "{\"middleCertificates\":[],\"tspUrl\":\"u\"}",
                    "Параметр не найден: rootCertificates", 0},
        BadDocument{"url_missing", "{\"rootCertificates\":[%R],\"middleCertificates\":[]}",
                    "Параметр не найден: tspUrl", 1},
        BadDocument{"url_not_string", "{\"rootCertificates\":[],\"middleCertificates\":[],\"tspUrl\":5}",
                    "Параметр tspUrl имеет неверный формат. Ожидается тип string.", 0}),
    [](const ::testing::TestParamInfo<BadDocument>& info) { return std::string(info.param.name); });

TEST_F(TspConfiguration, RefusingStoreCarriesItsCode) {
    // "CA" cannot be a directory: a file stands in its place.
    const auto caDir = qv::crypto::storesRoot() / "CA";
    std::filesystem::create_directories(caDir.parent_path());
    std::filesystem::remove_all(caDir);
    { std::ofstream(caDir) << "x"; }
    try {
        config.loadFromJson(document("", quoted(middle), ",\"tspUrl\":\"u\""));
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_NE(0u, e.errorCode);
        EXPECT_NE(
            std::string::npos,
            std::string(e.what()).find(convertFromUtf8("Ошибка добавления TSP сертификата в хранилище CA")));
    }
    EXPECT_EQ("", config.url());
}

TEST(TspConfigurationFile, IsShippedWithTheProgram) {
    EXPECT_TRUE(std::filesystem::exists(GetResourcesPath() / "tspconfiguration.json"));
}

}  // namespace
