#include "UtilsNet/UrlHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

using Query = std::map<std::string, std::string>;

struct Parsed {
    const char* name;
    const char* url;
    bool ok;
    const char* host;
    const char* path;
    Query query;
};
void PrintTo(const Parsed& row, std::ostream* os) { *os << row.name; }

// The outputs hold values before each call: a call sets all three.
class ParseUrlRows : public ::testing::TestWithParam<Parsed> {};
TEST_P(ParseUrlRows, SetsAllThreeOutputs) {
    const Parsed& row = GetParam();
    std::string host = "old", path = "old";
    Query query{{"stale", "1"}};
    EXPECT_EQ(row.ok, parseUrl(row.url, host, path, query));
    EXPECT_EQ(row.host, host);
    EXPECT_EQ(row.path, path);
    EXPECT_EQ(row.query, query);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseUrlRows,
    ::testing::Values(Parsed{"HostPathAndQuery",
                             "https://user:pw@example.test:8443/a/b?x=1&name=a%20b+c#frag",
                             true,
                             "example.test",
                             "/a/b",
                             {{"x", "1"}, {"name", "a b c"}}},
                      Parsed{"RepeatedKeyKeepsTheSecondValue",
                             "http://h/p?k=1&o=3&k=2",
                             true,
                             "h",
                             "/p",
                             {{"k", "2"}, {"o", "3"}}},
                      Parsed{"NoQueryGivesAnEmptyMap", "http://[::1]:80/p", true, "[::1]", "/p", {}},
                      Parsed{"EmptyQuery", "http://h/p?", true, "h", "/p", {}},
                      // The query parser empties its list at the first pair without "=" or
                      // with an empty key: no parameter at all.
                      Parsed{"PairWithoutEqualsSign", "http://h/p?a=1&b", true, "h", "/p", {}},
                      Parsed{"EmptyKey", "http://h/p?a=1&=2&c=3", true, "h", "/p", {}},
                      Parsed{"EmptyPair", "http://h/p?a=1&&c=3", true, "h", "/p", {}},
                      Parsed{"TrailingAmpersand", "http://h/p?a=1&", true, "h", "/p", {{"a", "1"}}},
                      // Values are decoded, keys are not.
                      Parsed{"DecodedValuesKeysAsWritten",
                             "http://h/p?b=%D0%B0%2B&c=x+y&d=k=v&e=&a%20b=1",
                             true,
                             "h",
                             "/p",
                             {{"b", "\xD0\xB0+"}, {"c", "x y"}, {"d", "k=v"}, {"e", ""}, {"a%20b", "1"}}},
                      Parsed{"FragmentIsNoQuery", "http://h/p?a=1#f?x=2", true, "h", "/p", {{"a", "1"}}},
                      Parsed{"RelativeReference", "/rel/p?x=%41", true, "", "/rel/p", {{"x", "A"}}},
                      Parsed{"NoAuthority", "mailto:a@b", true, "", "a@b", {}},
                      Parsed{"NoScheme", "not a url", false, "", "", {}},
                      Parsed{"PortNotNumber", "http://host:port/", false, "", "", {}},
                      Parsed{"UnclosedIpv6Bracket", "http://[::1/", false, "", "", {}},
                      Parsed{"SchemeStartsWithDigit", "1http://x/", false, "", "", {}},
                      Parsed{"BadPercentEscapeInPath", "http://h/%zz", false, "", "", {}},
                      Parsed{"BadPercentEscapeInQuery", "http://h/p?a=%zz", false, "", "", {}},
                      Parsed{"PortOutOfRange", "http://h:99999/", false, "", "", {}}),
    [](const ::testing::TestParamInfo<Parsed>& i) { return std::string(i.param.name); });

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
                                                 true},
                                           Match{"UserInfoBeforeIpv6", "http://u:p@[::1]/x", "", true},
                                           Match{"WithoutScheme", "localhost:8080/x", "", true}),
                         [](const ::testing::TestParamInfo<Match>& i) { return std::string(i.param.name); });

}  // namespace
