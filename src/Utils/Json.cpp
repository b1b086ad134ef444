/*
 * Parses JSON text into a tree of heap-allocated JSONValue nodes through the library's event
 * interface, and writes such trees back as text. TreeBuilder keeps a stack of open containers:
 * each scalar or closed container is attached to the container on top of the stack, or becomes the
 * root when the stack is empty. JSON::Parse runs the builder, frees any containers left open, and
 * hands over the root only when parsing succeeded. Writing recurses through JSONValue::write with
 * helpers for strings, numbers and line breaks. The typed lookups all go through findMember and
 * findTyped, which throw on a missing or mistyped member.
 */
#include "Utils/Json.h"

#include "Utils/StringUtils.h"
#include "platform/Utf8.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

// Builds the value tree from the parser's events, refusing deep nesting.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    // A root that was never released is deleted here, so a failed or abandoned parse leaves
    // nothing behind.
    ~TreeBuilder() override { delete root; }

    // Hands the finished tree to the caller; afterwards the builder holds no root, so its
    // destructor deletes nothing.
    JSONValue* release() {
        JSONValue* r = root;
        root = nullptr;
        return r;
    }

    bool null() override { return add(new JSONValue()); }
    bool boolean(bool v) override { return add(new JSONValue(v)); }
    // Integers of either sign become doubles, because JSONValue stores only double; magnitudes
    // beyond 2^53 are rounded.
    bool number_integer(number_integer_t v) override { return add(new JSONValue(static_cast<double>(v))); }
    bool number_unsigned(number_unsigned_t v) override { return add(new JSONValue(static_cast<double>(v))); }
    bool number_float(number_float_t v, const string_t&) override {
        return add(new JSONValue(static_cast<double>(v)));
    }
    // Strings and member names are converted from UTF-8 to wide text as they arrive.
    bool string(string_t& v) override { return add(new JSONValue(utf8ToWide(v))); }
    // Returning false from any handler stops the parse and makes sax_parse report failure; a parse
    // error ends it the same way.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(new JSONValue(JSONObject())); }
    // The name applies to the next value added to the current object; open saves it in the
    // container's frame because inner members overwrite it.
    bool key(string_t& k) override {
        pendingKey = utf8ToWide(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(new JSONValue(JSONArray())); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // One open array or object, together with the key it will be stored under in its parent.
    struct Frame {
        JSONValue* value;
        std::wstring key;  // the member name under which the container goes
    };

    // Once MAX_DEPTH containers are open, a new one is deleted and the parse fails: with 512, the
    // 513th nested bracket is refused.
    bool open(JSONValue* v) {
        if (static_cast<int>(stack.size()) >= JSON::MAX_DEPTH) {
            delete v;
            return false;
        }
        stack.push_back(Frame{v, pendingKey});
        return true;
    }

    // The parser calls this only after a matching open, so the stack is not empty. Restoring the
    // saved key lets add attach the container to its parent under its own name.
    bool close() {
        Frame f = std::move(stack.back());
        stack.pop_back();
        pendingKey = f.key;
        return add(f.value);
    }

    // The guard owns v until it is linked in, so v is deleted if push_back or emplace throws. With
    // no open container the value is the whole document and replaces any earlier root. A repeated
    // member name keeps the last value and deletes the earlier one: {"a":1,"a":2} gives a = 2.
    bool add(JSONValue* v) {
        std::unique_ptr<JSONValue> guard(v);
        if (stack.empty()) {
            delete root;
            root = guard.release();
            return true;
        }
        JSONValue* parent = stack.back().value;
        if (parent->IsArray()) {
            // JSONValue offers its containers only as const references, so the cast is needed to
            // fill a node that the builder itself created.
            auto& arr = const_cast<JSONArray&>(parent->AsArray());
            arr.push_back(guard.get());
            guard.release();
        } else {
            auto& obj = const_cast<JSONObject&>(parent->AsObject());
            auto it = obj.find(pendingKey);
            if (it != obj.end()) {
                delete it->second;
                it->second = guard.release();
            } else {
                obj.emplace(pendingKey, guard.get());
                guard.release();
            }
        }
        return true;
    }

public:
    // Containers still open when parsing stops are owned here.
    void dropOpen() {
        // Each container owns its attached children, so deleting the open frames also frees
        // everything parsed into them. After a successful parse the stack is empty and this does
        // nothing.
        for (auto& f : stack) delete f.value;
        stack.clear();
    }

private:
    JSONValue* root = nullptr;
    std::vector<Frame> stack;
    std::wstring pendingKey;
};

void writeString(std::wstring& out, const std::wstring& s) {
    static const wchar_t hex[] = L"0123456789abcdef";
    auto escape = [&out](unsigned u) {
        out += L"\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    };
    out += L'"';
    for (wchar_t wc : s) {
        char32_t c = static_cast<char32_t>(wc);
        switch (c) {
            case U'"':
                out += L"\\\"";
                break;
            case U'\\':
                out += L"\\\\";
                break;
            case U'\b':
                out += L"\\b";
                break;
            case U'\f':
                out += L"\\f";
                break;
            case U'\n':
                out += L"\\n";
                break;
            case U'\r':
                out += L"\\r";
                break;
            case U'\t':
                out += L"\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += wc;
                } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                    escape(0xFFFD);
                } else if (c >= 0x10000) {
                    // Above the basic plane a UTF-16 surrogate pair is written. For U+1F600, v =
                    // 0xF600, the high half is 0xD800 + 0x3D = 0xD83D and the low half is 0xDC00 +
                    // 0x200 = 0xDE00.
                    char32_t v = c - 0x10000;
                    escape(0xD800 + (v >> 10));
                    escape(0xDC00 + (v & 0x3FF));
                } else {
                    escape(c);
                }
        }
    }
    out += L'"';
}

void writeNumber(std::wstring& out, double v) {
    // NaN and infinities have no JSON form, so they are written as null.
    if (!std::isfinite(v)) {
        out += L"null";
        return;
    }
    // Negative zero is written as 0: "-0" would read back as the integer 0.
    if (v == 0) v = 0;
    char buf[64];
    // General format with 15 significant digits, independent of the locale: 0.1 gives "0.1", 123
    // gives "123" and 1e20 gives "1e+20".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    // to_chars produces only ASCII characters, so widening each byte is enough.
    for (char* p = buf; p != res.ptr; ++p) out += static_cast<wchar_t>(*p);
}

// In pretty mode, starts a new line indented with one tab per nesting level; compact mode adds
// nothing.
void newline(std::wstring& out, bool pretty, int indent) {
    if (!pretty) return;
    out += L'\n';
    out.append(static_cast<std::size_t>(indent), L'\t');
}

// Gives the tail of the mistyped-member message for the expected type; types with no entry get an
// empty tail.
const char* typeSuffix(JSONType t) {
    switch (t) {
        case JSONType::String:
            return " имеет неверный формат. Ожидается тип string.";
        case JSONType::Number:
            return " имеет неверный формат. Ожидается тип numeric.";
        case JSONType::Bool:
            return " имеет неверный формат. Ожидается тип bool.";
        case JSONType::Object:
            return " имеет неверный формат. Ожидается тип object.";
        case JSONType::Array:
            return " имеет неверный формат. Ожидается тип array.";
        default:
            return "";
    }
}

// A null name is looked up as the empty name. A member stored as a null pointer counts as missing,
// so callers may dereference the result.
const JSONValue* findMember(const wchar_t* name, const JSONObject& members) {
    std::wstring key(name ? name : L"");
    auto it = members.find(key);
    if (it == members.end() || !it->second)
        throw std::runtime_error(convertFromUtf8("Параметр не найден: ") + wide2String(key));
    return it->second;
}

// A member holding JSON null has type Null, so it fails every typed lookup with the mismatch
// message.
const JSONValue* findTyped(const wchar_t* name, const JSONObject& members, JSONType type) {
    const JSONValue* v = findMember(name, members);
    if (v->type() != type)
        throw std::runtime_error(convertFromUtf8("Параметр ") + wide2String(name) +
                                 convertFromUtf8(typeSuffix(type)));
    return v;
}

}  // namespace

std::string wideToUtf8(const std::wstring& text) { return qv::utf8::wideToUtf8(text); }

std::wstring utf8ToWide(const std::string& text) { return qv::utf8::utf8ToWide(text); }

// ---- JSONValue ----

JSONValue::JSONValue() = default;
// A null pointer gives the empty string.
JSONValue::JSONValue(const wchar_t* text) : m_type(JSONType::String), m_string(text ? text : L"") {}
JSONValue::JSONValue(const std::wstring& text) : m_type(JSONType::String), m_string(text) {}
// Narrow text is converted with string2Wide, not with the UTF-8 conversion the parser uses.
JSONValue::JSONValue(const char* ansiText)
    : m_type(JSONType::String), m_string(string2Wide(ansiText ? ansiText : "")) {}
JSONValue::JSONValue(const std::string& ansiText)
    : m_type(JSONType::String), m_string(string2Wide(ansiText)) {}
JSONValue::JSONValue(bool value) : m_type(JSONType::Bool), m_bool(value) {}
JSONValue::JSONValue(double value) : m_type(JSONType::Number), m_number(value) {}
// Only the pointers are copied, so the new value takes over the caller's children and deletes them
// with itself.
JSONValue::JSONValue(const JSONArray& elements) : m_type(JSONType::Array), m_array(elements) {}
JSONValue::JSONValue(const JSONObject& members) : m_type(JSONType::Object), m_object(members) {}

JSONValue::JSONValue(const JSONValue& other) { copyFrom(other); }

// The deep copy goes into a temporary first, so a copy that throws leaves this value untouched.
// Only then are the old children freed and the new ones swapped in; the temporary ends up holding
// empty containers.
JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this != &other) {
        JSONValue tmp(other);
        clear();
        m_type = tmp.m_type;
        m_string.swap(tmp.m_string);
        m_bool = tmp.m_bool;
        m_number = tmp.m_number;
        m_array.swap(tmp.m_array);
        m_object.swap(tmp.m_object);
    }
    return *this;
}

JSONValue::~JSONValue() { clear(); }

// Deletes the owned children and resets the value to null; used by the destructor, by assignment
// and by a failed copy.
void JSONValue::clear() {
    for (JSONValue* v : m_array) delete v;
    m_array.clear();
    for (auto& kv : m_object) delete kv.second;
    m_object.clear();
    m_string.clear();
    m_type = JSONType::Null;
}

// Deep copy: each child is copied recursively, and null child pointers stay null.
void JSONValue::copyFrom(const JSONValue& other) {
    m_type = other.m_type;
    m_string = other.m_string;
    m_bool = other.m_bool;
    m_number = other.m_number;
    try {
        for (JSONValue* v : other.m_array) {
            // The slot is added before the child is copied, so a push_back that throws has
            // allocated nothing yet, and a copy that throws leaves no allocation unowned.
            m_array.push_back(nullptr);
            m_array.back() = v ? new JSONValue(*v) : nullptr;
        }
        for (auto& kv : other.m_object) {
            // The same order for members: the entry exists before its copy is allocated.
            auto it = m_object.emplace(kv.first, nullptr).first;
            it->second = kv.second ? new JSONValue(*kv.second) : nullptr;
        }
    } catch (...) {
        // The children copied so far are deleted and the value is left null before the exception
        // goes on.
        clear();
        throw;
    }
}

std::size_t JSONValue::CountChildren() const {
    if (IsArray()) return m_array.size();
    if (IsObject()) return m_object.size();
    return 0;
}

// Only arrays have indexed children; objects and scalars report none.
bool JSONValue::HasChild(std::size_t index) const { return IsArray() && index < m_array.size(); }

JSONValue* JSONValue::Child(std::size_t index) const { return HasChild(index) ? m_array[index] : nullptr; }

bool JSONValue::HasChild(const wchar_t* name) const {
    // A null name is never found.
    return IsObject() && name && m_object.find(name) != m_object.end();
}

JSONValue* JSONValue::Child(const wchar_t* name) const {
    if (!IsObject() || !name) return nullptr;
    auto it = m_object.find(name);
    return it == m_object.end() ? nullptr : it->second;
}

// Keys come in map order, sorted by name; the list is empty for any value that is not an object.
std::vector<std::wstring> JSONValue::ObjectKeys() const {
    std::vector<std::wstring> keys;
    for (auto& kv : m_object) keys.push_back(kv.first);
    return keys;
}

std::wstring JSONValue::Stringify(bool prettyprint) const {
    std::wstring out;
    write(out, prettyprint, 0);
    return out;
}

// indent is this value's nesting level. An empty container is written as [] or {} without a line
// break, even in pretty mode, and a null child pointer is written as null.
void JSONValue::write(std::wstring& out, bool pretty, int indent) const {
    switch (m_type) {
        case JSONType::Null:
            out += L"null";
            break;
        case JSONType::String:
            writeString(out, m_string);
            break;
        case JSONType::Bool:
            out += m_bool ? L"true" : L"false";
            break;
        case JSONType::Number:
            writeNumber(out, m_number);
            break;
        case JSONType::Array: {
            out += L'[';
            bool first = true;
            for (JSONValue* v : m_array) {
                if (!first) out += L',';
                first = false;
                newline(out, pretty, indent + 1);
                if (v)
                    v->write(out, pretty, indent + 1);
                else
                    out += L"null";
            }
            if (!m_array.empty()) newline(out, pretty, indent);
            out += L']';
            break;
        }
        case JSONType::Object: {
            out += L'{';
            bool first = true;
            for (auto& kv : m_object) {
                if (!first) out += L',';
                first = false;
                newline(out, pretty, indent + 1);
                writeString(out, kv.first);
                // Pretty mode adds a space after the colon.
                out += pretty ? L": " : L":";
                if (kv.second)
                    kv.second->write(out, pretty, indent + 1);
                else
                    out += L"null";
            }
            if (!m_object.empty()) newline(out, pretty, indent);
            out += L'}';
            break;
        }
    }
}

// ---- JSON ----

JSONValue* JSON::Parse(const std::string& utf8Text) {
    // The library takes a NUL byte for the end of the input, so whatever
    // follows one would go unread. JSON text holds no raw NUL anywhere.
    if (utf8Text.find('\0') != std::string::npos) return nullptr;
    TreeBuilder builder;
    bool ok = false;
    try {
        // sax_parse is strict by default, so data after the value is also a failure.
        ok = nlohmann::json::sax_parse(utf8Text.begin(), utf8Text.end(), &builder);
    } catch (const std::exception&) {
        // Library exceptions count as a parse failure.
        ok = false;
    }
    // Frees the containers an aborted parse left open before the result is decided.
    builder.dropOpen();
    // On failure any root stays in the builder, and the builder's destructor deletes it.
    if (!ok) return nullptr;
    return builder.release();
}

JSONValue* JSON::Parse(const char* utf8Text) {
    if (!utf8Text) return nullptr;
    // std::string(const char*) stops at the first NUL, so the NUL check in the string form never
    // fires for this input.
    return Parse(std::string(utf8Text));
}

JSONValue* JSON::Parse(const wchar_t* text) {
    if (!text) return nullptr;
    return Parse(wideToUtf8(text));
}

std::wstring JSON::Stringify(const JSONValue* value) {
    // A null pointer gives an empty string, not the text null.
    return value ? value->Stringify(false) : std::wstring();
}

bool JSON::IsNull(const wchar_t* name, const JSONObject& members) {
    // Throws only for a missing member; a member of any type is accepted.
    return findMember(name, members)->IsNull();
}

std::wstring JSON::GetStringParam(const wchar_t* name, const JSONObject& members) {
    return findTyped(name, members, JSONType::String)->AsString();
}

std::wstring JSON::GetStringParam(const wchar_t* name, const JSONObject& members,
                                  const std::wstring& defaultValue) {
    // Any failure, whether missing or mistyped, returns defaultValue.
    try {
        return GetStringParam(name, members);
    } catch (...) {
        return defaultValue;
    }
}

double JSON::GetNumericParam(const wchar_t* name, const JSONObject& members) {
    return findTyped(name, members, JSONType::Number)->AsNumber();
}

double JSON::GetNumericParam(const wchar_t* name, const JSONObject& members, double defaultValue) {
    try {
        return GetNumericParam(name, members);
    } catch (...) {
        return defaultValue;
    }
}

bool JSON::GetBoolParam(const wchar_t* name, const JSONObject& members) {
    return findTyped(name, members, JSONType::Bool)->AsBool();
}

JSONArray JSON::GetArrayParam(const wchar_t* name, const JSONObject& members) {
    // Returns a copy of the pointer vector; the pointers still belong to the member value, so the
    // caller must not delete them.
    return findTyped(name, members, JSONType::Array)->AsArray();
}

JSONObject JSON::GetObjectParam(const wchar_t* name, const JSONObject& members) {
    // Like the array form, the returned map's pointers still belong to the member value.
    return findTyped(name, members, JSONType::Object)->AsObject();
}

std::wstring JSON::GetObjectParamStr(const wchar_t* name, const JSONObject& members) {
    return findTyped(name, members, JSONType::Object)->Stringify(false);
}
