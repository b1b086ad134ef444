#include "UtilsNet/UrlHelpers.h"

#include <gtest/gtest.h>

namespace {

struct Match {
    const char* name;
    const char* a;
    const char* b;
    bool expected;
};
void PrintTo(const Match& row, std::ostream* os) { *os << row.name; }

class HostMatch : public ::testing::TestWithParam<Match> {};
TEST_P(HostMatch, Rule) { EXPECT_EQ(GetParam().expected, compareHosts(GetParam().a, GetParam().b)); }
INSTANTIATE_TEST_SUITE_P(
    Rows, HostMatch,
    ::testing::Values(Match{"Subdomain", "x.y.z", "y.z", true}, Match{"NoDotBefore", "xy.z", "y.z", false},
                      Match{"Same", "y.z", "y.z", true}, Match{"EmptyDomain", "a.b", "", true},
                      Match{"NotAtEnd", "y.z.w", "y.z", true}, Match{"Absent", "a.b", "c.d", false}),
    [](const ::testing::TestParamInfo<Match>& i) { return std::string(i.param.name); });

class PathMatch : public ::testing::TestWithParam<Match> {};
TEST_P(PathMatch, Rule) { EXPECT_EQ(GetParam().expected, comparePathes(GetParam().a, GetParam().b)); }
INSTANTIATE_TEST_SUITE_P(
    Rows, PathMatch,
    ::testing::Values(Match{"Segment", "/a/b", "/a", true}, Match{"SlashPrefix", "/a/b", "/a/", true},
                      Match{"PartOfSegment", "/ab", "/a", false}, Match{"Equal", "/a", "/a", true},
                      Match{"NotAtStart", "/b/a", "/a", false}, Match{"EmptyPrefix", "/x", "", true}),
    [](const ::testing::TestParamInfo<Match>& i) { return std::string(i.param.name); });

TEST(ParseUrl, SplitsHostPathAndDecodedQuery) {
    std::string host = "old", path = "old";
    std::map<std::string, std::string> query{{"stale", "1"}};
    ASSERT_TRUE(
        parseUrl("https://user:pw@example.test:8443/a/b?x=1&name=a%20b+c&x=2#frag", host, path, query));
    EXPECT_EQ("example.test", host);
    EXPECT_EQ("/a/b", path);
    EXPECT_EQ((std::map<std::string, std::string>{{"x", "2"}, {"name", "a b c"}}), query);
}

TEST(ParseUrl, WithoutQueryGivesAnEmptyMap) {
    std::string host, path;
    std::map<std::string, std::string> query;
    ASSERT_TRUE(parseUrl("http://[::1]:80/p", host, path, query));
    EXPECT_EQ("::1", host);
    EXPECT_EQ("/p", path);
    EXPECT_TRUE(query.empty());
}

struct InvalidUrl {
    const char* name;
    const char* url;
};
void PrintTo(const InvalidUrl& row, std::ostream* os) { *os << row.name; }

class ParseUrlInvalid : public ::testing::TestWithParam<InvalidUrl> {};
TEST_P(ParseUrlInvalid, ReturnsFalseWithEmptyOutputs) {
    std::string host = "h", path = "p";
    std::map<std::string, std::string> query{{"k", "v"}};
    EXPECT_FALSE(parseUrl(GetParam().url, host, path, query));
    EXPECT_TRUE(host.empty());
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(query.empty());
}
INSTANTIATE_TEST_SUITE_P(Rows, ParseUrlInvalid,
                         ::testing::Values(InvalidUrl{"NoScheme", "not a url"},
                                           InvalidUrl{"PortNotNumber", "http://host:port/"},
                                           InvalidUrl{"UnclosedIpv6Bracket", "http://[::1/"},
                                           InvalidUrl{"SchemeStartsWithDigit", "1http://x/"},
                                           InvalidUrl{"BadPercentEscape", "http://h/%zz"},
                                           InvalidUrl{"PortOutOfRange", "http://h:99999/"}),
                         [](const ::testing::TestParamInfo<InvalidUrl>& i) {
                             return std::string(i.param.name);
                         });

struct LogForm {
    const char* name;
    const char* url;
    const char* expected;
};
void PrintTo(const LogForm& row, std::ostream* os) { *os << row.name; }

class UrlForLog : public ::testing::TestWithParam<LogForm> {};
TEST_P(UrlForLog, DropsUserInfo) { EXPECT_EQ(GetParam().expected, urlForLog(GetParam().url)); }
INSTANTIATE_TEST_SUITE_P(
    Rows, UrlForLog,
    ::testing::Values(LogForm{"UserAndPassword", "https://bob:s3cret@h.test/p?q=@x", "https://h.test/p?q=@x"},
                      LogForm{"AtInPassword", "http://u:p@ss@h.test:1/", "http://h.test:1/"},
                      LogForm{"ProxyWithoutScheme", "u:p@proxy:3128", "proxy:3128"},
                      LogForm{"NetworkPathReference", "//u:p@h.test/x", "//h.test/x"},
                      LogForm{"AuthorityBehindUserInfo", "u@//v:p@h.test/x", "//h.test/x"},
                      LogForm{"NoUserInfo", "http://h.test/a@b", "http://h.test/a@b"},
                      // libcurl takes one to three slashes behind the scheme.
                      LogForm{"OneSlashAfterScheme", "http:/u:p@h.test/x", "http:/h.test/x"},
                      LogForm{"ThreeSlashesAfterScheme", "http:///u:p@h.test/x", "http:///h.test/x"},
                      LogForm{"UserInfoAcrossASlash", "http:/u@/v:p@h.test/x", "http:/h.test/x"},
                      LogForm{"ProxySchemeOneSlash", "socks5h:/u:p@proxy:1080", "socks5h:/proxy:1080"}),
    [](const ::testing::TestParamInfo<LogForm>& i) { return std::string(i.param.name); });

class Loopback : public ::testing::TestWithParam<Match> {};
TEST_P(Loopback, Rule) { EXPECT_EQ(GetParam().expected, isLoopbackUrl(GetParam().a)); }
INSTANTIATE_TEST_SUITE_P(Rows, Loopback,
                         ::testing::Values(Match{"Ipv4", "http://127.0.0.1:5/x", "", true},
                                           Match{"InQuery", "https://h.test/?u=http://127.0.0.1", "", true},
                                           Match{"OtherLoopbackAddress", "http://127.1.2.3/", "", true},
                                           Match{"Ipv6", "http://[::1]:8080/", "", true},
                                           Match{"LocalhostUpperCase", "http://LOCALHOST/", "", true},
                                           Match{"Remote", "https://qv-service.invalid/a", "", false},
                                           Match{"LookAlike", "http://127.0.0.1.example.test/", "", true},
                                           Match{"LookAlikeHttps", "https://localhost.example.test/", "",
                                                 true}),
                         [](const ::testing::TestParamInfo<Match>& i) { return std::string(i.param.name); });

}  // namespace
