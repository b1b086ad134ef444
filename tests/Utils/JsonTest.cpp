/*
 * Tests the JSON helpers: parsing UTF-8 text into values that hold wide strings, typed member
 * lookups on objects together with their error texts, and writing values back out with Stringify.
 * The parse helper puts the raw pointer from JSON::Parse into a unique_ptr. errorOf runs a lookup
 * and returns its runtime_error text in UTF-8, so the localized messages can be compared as
 * literals. Two parameterised suites list wrong-type lookups and malformed inputs as rows, each
 * named after its name field.
 */
#include "Utils/Json.h"
#include "Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// JSON::Parse returns a raw pointer, null for bad input; wrapping it frees the tree when the test
// ends.
std::unique_ptr<JSONValue> parse(const std::string& text) {
    return std::unique_ptr<JSONValue>(JSON::Parse(text));
}

// The exception text of a call, converted to UTF-8 for comparison.
template <class F>
std::string errorOf(F&& f) {
    // A call that returns normally yields "<no exception>", so a missing throw fails the
    // comparison instead of passing; exceptions not derived from runtime_error are not caught.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return convertToUtf8(e.what());
    }
    return "<no exception>";
}

TEST(JsonLookup, NumberMemberReadsAndMistypedOrMissingMembersThrowTheirTexts) {
    auto doc = parse(R"({"a": 5})");
    ASSERT_TRUE(doc && doc->IsObject());
    const JSONObject& m = doc->AsObject();
    // A number member reads as a double. Asking for it as a string throws the wrong-type text and
    // a name that is not present throws the not-found text, while a default argument replaces the
    // throw in both cases.
    EXPECT_EQ(5.0, JSON::GetNumericParam(L"a", m));
    EXPECT_EQ("Параметр a имеет неверный формат. Ожидается тип string.",
              errorOf([&] { JSON::GetStringParam(L"a", m); }));
    EXPECT_EQ("Параметр не найден: b", errorOf([&] { JSON::GetNumericParam(L"b", m); }));
    EXPECT_EQ(7.0, JSON::GetNumericParam(L"b", m, 7.0));
    EXPECT_EQ(L"x", JSON::GetStringParam(L"a", m, L"x"));
}

TEST(JsonLookup, NullIsAskedByIsNullAndIsWrongTypeForTypedLookups) {
    auto doc = parse(R"({"a": null})");
    const JSONObject& m = doc->AsObject();
    // A null member is found by IsNull but is the wrong type for GetBoolParam; IsNull on a name
    // that is not present still throws not-found rather than returning false.
    EXPECT_TRUE(JSON::IsNull(L"a", m));
    EXPECT_EQ("Параметр a имеет неверный формат. Ожидается тип bool.",
              errorOf([&] { JSON::GetBoolParam(L"a", m); }));
    EXPECT_EQ("Параметр не найден: b", errorOf([&] { JSON::IsNull(L"b", m); }));
}

// One row of the wrong-type table: the document text, the lookup to run on its root object, and
// the exact error text expected.
struct WrongType {
    const char* name;
    const char* json;
    std::function<void(const JSONObject&)> lookup;
    const char* expected;
};
// Makes gtest print only the row name, since the struct holds a std::function that gtest cannot
// print.
void PrintTo(const WrongType& row, std::ostream* os) { *os << row.name; }

class JsonWrongType : public ::testing::TestWithParam<WrongType> {};

TEST_P(JsonWrongType, GivesTheTypeSuffix) {
    auto doc = parse(GetParam().json);
    ASSERT_TRUE(doc);
    EXPECT_EQ(GetParam().expected, errorOf([&] { GetParam().lookup(doc->AsObject()); }));
}

// GetObjectParamStr on a string member reports the object type. The last two rows show that a
// Cyrillic name appears in the message unchanged and that names match case-sensitively, so Status
// does not satisfy status.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonWrongType,
    ::testing::Values(
        WrongType{"NumberAsString", R"({"a":"5"})",
                  [](const JSONObject& m) { JSON::GetNumericParam(L"a", m); },
                  "Параметр a имеет неверный формат. Ожидается тип numeric."},
        WrongType{"ObjectAsArray", R"({"a":{}})", [](const JSONObject& m) { JSON::GetArrayParam(L"a", m); },
                  "Параметр a имеет неверный формат. Ожидается тип array."},
        WrongType{"ArrayAsObject", R"({"a":[]})", [](const JSONObject& m) { JSON::GetObjectParam(L"a", m); },
                  "Параметр a имеет неверный формат. Ожидается тип object."},
        WrongType{"StringAsObjectText", R"({"a":"x"})",
                  [](const JSONObject& m) { JSON::GetObjectParamStr(L"a", m); },
                  "Параметр a имеет неверный формат. Ожидается тип object."},
        WrongType{"CyrillicName", R"({"имя":1})", [](const JSONObject& m) { JSON::GetBoolParam(L"имя", m); },
                  "Параметр имя имеет неверный формат. Ожидается тип bool."},
        WrongType{"CaseSensitiveName", R"({"Status":"OK"})",
                  [](const JSONObject& m) { JSON::GetStringParam(L"status", m); },
                  "Параметр не найден: status"}),
    [](const ::testing::TestParamInfo<WrongType>& info) { return std::string(info.param.name); });

TEST(JsonLookup, ArrayObjectAndObjectText) {
    auto doc = parse(R"({"a": [], "o": {"x": 1, "s": "т\"е\n"}})");
    const JSONObject& m = doc->AsObject();
    EXPECT_TRUE(JSON::GetArrayParam(L"a", m).empty());
    EXPECT_EQ(2u, JSON::GetObjectParam(L"o", m).size());
    EXPECT_EQ(L"{\"s\":\"\\u0442\\\"\\u0435\\n\",\"x\":1}", JSON::GetObjectParamStr(L"o", m));
}

TEST(JsonParse, ReadsUtf8TextsIntoWideStrings) {
    auto doc = parse(u8R"({"shortName":"ЭТП Северная","emoji":"\ud83d\ude00"})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(L"ЭТП Северная", JSON::GetStringParam(L"shortName", doc->AsObject()));
    // The emoji given as a surrogate pair must become the single wide character 0x1F600, which
    // needs a 32-bit wchar_t.
    EXPECT_EQ(std::wstring(1, static_cast<wchar_t>(0x1F600)),
              JSON::GetStringParam(L"emoji", doc->AsObject()));
}

struct BadText {
    const char* name;
    std::string text;
};
void PrintTo(const BadText& row, std::ostream* os) { *os << row.name; }

class JsonBadInput : public ::testing::TestWithParam<BadText> {};

// Every malformed text must give a null pointer, never an exception or a crash.
TEST_P(JsonBadInput, GivesNullWithoutCrashing) { EXPECT_EQ(nullptr, JSON::Parse(GetParam().text)); }

// The rows cover truncation, trailing data after a value, invalid UTF-8, an unpaired surrogate,
// and nesting far beyond the depth limit. The strings built with explicit lengths keep their
// embedded NULs, so the parser also sees the bytes after them.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonBadInput,
    ::testing::Values(BadText{"Empty", ""}, BadText{"Garbage", "not json"},
                      BadText{"Truncated", R"({"a": [1, 2)"}, BadText{"TrailingData", R"({"a":1} x)"},
                      BadText{"InvalidUtf8", "\"\xC3\x28\""}, BadText{"LoneSurrogate", R"("\ud800")"},
                      BadText{"TextAfterNul", std::string("{}\0xyz", 6)},
                      BadText{"BracketsAfterNul", std::string("[1]\0]]]", 7)},
                      BadText{"NulPaddedMeta", std::string(R"({"bookmarks":[]})") + std::string(16, '\0')},
                      BadText{"DeepNesting", std::string(100000, '[') + std::string(100000, ']')},
                      BadText{"DeepObjects",
                              [] {
                                  // Builds 5000 nested objects, each holding the next under key a,
                                  // with the innermost value 1 and 5000 closing braces.
                                  std::string s;
                                  for (int i = 0; i < 5000; ++i) s += "{\"a\":";
                                  s += "1";
                                  s += std::string(5000, '}');
                                  return s;
                              }()}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(JsonParse, NestingUpToTheLimitIsAccepted) {
    // Exactly MAX_DEPTH opening brackets must still parse, so the limit itself is reachable and
    // only deeper input is rejected.
    std::string text = std::string(JSON::MAX_DEPTH, '[') + std::string(JSON::MAX_DEPTH, ']');
    std::unique_ptr<JSONValue> doc(JSON::Parse(text));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->IsArray());
}

TEST(JsonParse, RepeatedMemberKeepsTheLastValue) {
    auto doc = parse(R"({"a":1,"a":{"b":2}})");
    ASSERT_TRUE(doc);
    // A repeated name keeps the later value, so a is an object and not 1.
    EXPECT_TRUE(doc->AsObject().at(L"a")->IsObject());
}

TEST(JsonStringify, CompactMembersInNameOrderAndNumbersIndependentOfTheLocale) {
    // A locale with a decimal comma must not change the written numbers.
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"))
        GTEST_SKIP() << "no ru_RU.UTF-8 locale on this machine (scripts/install-deps.sh makes it)";
    // Puts back the C numeric locale on every exit path, including a failing ASSERT below.
    struct RestoreC {
        ~RestoreC() { std::setlocale(LC_NUMERIC, "C"); }
    } restore;
    // Confirms that the locale really uses a decimal comma before checking that 0.5 is still
    // written with a point.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    JSONObject o;
    // 1700000000 stored as a double must be written without a fraction or an exponent.
    o[L"startTime"] = new JSONValue(static_cast<double>(1700000000));
    o[L"hashValue"] = new JSONValue(std::wstring(L"AB01"));
    // A narrow string literal must also become a string value.
    o[L"pluginGuid"] = new JSONValue("guid");
    o[L"ratio"] = new JSONValue(0.5);
    o[L"n"] = new JSONValue(-3);
    JSONValue v(o);
    // Members come out sorted by name, with no spaces.
    EXPECT_EQ(
        L"{\"hashValue\":\"AB01\",\"n\":-3,\"pluginGuid\":\"guid\",\"ratio\":0.5,\"startTime\":1700000000}",
        v.Stringify());
}

TEST(JsonStringify, RoundTripsThroughParse) {
    const char* text = u8R"({"a":[true,false,null,1.25e+300,"x\\y"],"b":{"c":"Привет"}})";
    auto doc = parse(text);
    ASSERT_TRUE(doc);
    // The text from Stringify(false) must parse again, and both trees must stringify the same, so
    // booleans, null, the large exponent and the escaped backslash all survive the round trip.
    std::unique_ptr<JSONValue> again(JSON::Parse(doc->Stringify(false).c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(doc->Stringify(), again->Stringify());
    EXPECT_EQ(L"Привет", JSON::GetStringParam(L"c", JSON::GetObjectParam(L"b", again->AsObject())));
}

TEST(JsonValue, NarrowConstructorTakesAnsiText) {
    // convertFromUtf8 gives the narrow text the narrow constructor takes; AsString returns it as a
    // wide string, and a copy keeps the same text.
    JSONValue v(convertFromUtf8("Ошибка"));
    EXPECT_EQ(L"Ошибка", v.AsString());
    JSONValue copy(v);
    EXPECT_EQ(L"Ошибка", copy.AsString());
}

TEST(JsonValue, AccessorsOfAnotherTypeGiveEmptyValues) {
    JSONValue number(3.0);
    // Asking a number for another type returns an empty object, array or string rather than
    // throwing.
    EXPECT_TRUE(number.AsObject().empty());
    EXPECT_TRUE(number.AsArray().empty());
    EXPECT_TRUE(number.AsString().empty());
}

}  // namespace
