// JSON::Parse on any text (".meta" files, server answers): a NUL byte or
// anything after the value refuses the text; an accepted value survives a
// Stringify round trip; the typed lookups succeed exactly for their type and
// otherwise throw std::runtime_error; the version lists of the update
// server's answers give one of their own versions.
#include "support/FuzzSupport.h"

#include "Utils/Json.h"
#include "Utils/StringUtils.h"
#include "Utils/Version.h"
#include "UtilsNet/UpdateQueries.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using Doc = std::unique_ptr<JSONValue>;

bool throwsRuntimeError(const std::function<void()>& lookup) {
    try {
        lookup();
    } catch (const std::runtime_error&) {
        return true;
    }
    return false;
}

void checkLookups(const JSONObject& members) {
    for (const auto& kv : members) {
        // A name with a NUL character cannot be asked for by a C string.
        if (kv.first.find(L'\0') != std::wstring::npos) continue;
        const wchar_t* name = kv.first.c_str();
        const JSONValue& v = *kv.second;
        FUZZ_CHECK(throwsRuntimeError([&] { JSON::GetStringParam(name, members); }) != v.IsString());
        FUZZ_CHECK(throwsRuntimeError([&] { JSON::GetNumericParam(name, members); }) != v.IsNumber());
        FUZZ_CHECK(throwsRuntimeError([&] { JSON::GetBoolParam(name, members); }) != v.IsBool());
        FUZZ_CHECK(throwsRuntimeError([&] { JSON::GetArrayParam(name, members); }) != v.IsArray());
        FUZZ_CHECK(throwsRuntimeError([&] { JSON::GetObjectParam(name, members); }) != v.IsObject());
        FUZZ_CHECK(JSON::IsNull(name, members) == v.IsNull());
        if (v.IsObject()) FUZZ_CHECK(JSON::GetObjectParamStr(name, members) == v.Stringify(false));
    }
}

// The version a server answer gives is 0.0.0.0 or one its list holds.
void checkVersionList(const std::string& text, const JSONValue* doc) {
    const CVersion registry = getMaxVersionFromNexusRegsitry(text);
    const CVersion raw = getMaxVersionFromNexusRaw(text);
    if (!doc || !doc->IsObject()) {
        FUZZ_CHECK(registry.empty() && raw.empty());
        return;
    }
    const JSONValue* tags = doc->Child(L"tags");
    bool seen = registry.empty();
    if (tags)
        for (const JSONValue* tag : tags->AsArray()) {
            try {
                const CVersion v(wide2String(tag->AsString()));
                FUZZ_CHECK(!(v > registry));
                seen = seen || v == registry;
            } catch (const std::runtime_error&) {
            }
        }
    FUZZ_CHECK(seen);
    if (!doc->Child(L"items")) FUZZ_CHECK(raw.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qvfuzz::asString(data, size);
    Doc doc(JSON::Parse(text));
    if (text.find('\0') != std::string::npos) {
        FUZZ_CHECK(!doc);
    } else {
        Doc viaCString(JSON::Parse(text.c_str()));
        FUZZ_CHECK(!doc == !viaCString);
        if (doc) FUZZ_CHECK(doc->Stringify() == viaCString->Stringify());
    }
    // An object without the lists only costs a log line.
    if (!doc || !doc->IsObject() || doc->HasChild(L"tags") || doc->HasChild(L"items"))
        checkVersionList(text, doc.get());
    if (!doc) return 0;

    // Nothing may follow the one value.
    for (const std::string& tail :
         {std::string("x"), std::string("\0x", 2), std::string(","), std::string("]")})
        FUZZ_CHECK_MSG(!Doc(JSON::Parse(text + tail)), qvfuzz::printable(tail));

    const std::wstring compact = doc->Stringify(false);
    Doc again(JSON::Parse(wideToUtf8(compact)));
    FUZZ_CHECK_MSG(again, qvfuzz::printable(wideToUtf8(compact)));
    FUZZ_CHECK(again->Stringify(false) == compact);
    Doc wide(JSON::Parse(compact.c_str()));
    FUZZ_CHECK(wide && wide->Stringify(false) == compact);
    Doc pretty(JSON::Parse(wideToUtf8(doc->Stringify(true))));
    FUZZ_CHECK(pretty && pretty->Stringify(false) == compact);
    JSONValue copy(*doc);
    FUZZ_CHECK(copy.Stringify(false) == compact);

    if (doc->IsObject()) checkLookups(doc->AsObject());
    return 0;
}
