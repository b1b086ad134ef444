#pragma once
// JSON values with wide-character strings and member names, parsing, writing,
// and the typed member lookups that report a missing or mistyped member with a
// Russian error text.

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

class JSONValue;

// Elements of an array and members of an object. The pointers belong to the
// JSONValue that holds the container.
typedef std::vector<JSONValue*> JSONArray;
typedef std::map<std::wstring, JSONValue*> JSONObject;

// Conversions between wide text and UTF-8, the JSON layer's text encoding
// (see platform/Utf8.h).
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

enum class JSONType { Null, String, Bool, Number, Array, Object };

// One JSON value. An array or object value owns its children and deletes them
// with itself. Asking a value for another type than its own gives an empty
// text, false, 0, an empty array or an empty member map.
class JSONValue {
public:
    JSONValue();  // null
    JSONValue(const wchar_t* text);
    JSONValue(const std::wstring& text);
    // A narrow text in the ANSI code page (Windows-1251).
    JSONValue(const char* ansiText);
    JSONValue(const std::string& ansiText);
    JSONValue(bool value);
    JSONValue(double value);
    template <class T,
              typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                          !std::is_same<T, char>::value && !std::is_same<T, wchar_t>::value,
                                      int>::type = 0>
    JSONValue(T value) : JSONValue(static_cast<double>(value)) {}
    // Takes ownership of the elements / member values.
    JSONValue(const JSONArray& elements);
    JSONValue(const JSONObject& members);
    // Deep copies.
    JSONValue(const JSONValue& other);
    JSONValue& operator=(const JSONValue& other);
    ~JSONValue();

    JSONType type() const { return m_type; }
    bool IsNull() const { return m_type == JSONType::Null; }
    bool IsString() const { return m_type == JSONType::String; }
    bool IsBool() const { return m_type == JSONType::Bool; }
    bool IsNumber() const { return m_type == JSONType::Number; }
    bool IsArray() const { return m_type == JSONType::Array; }
    bool IsObject() const { return m_type == JSONType::Object; }

    const std::wstring& AsString() const { return m_string; }
    bool AsBool() const { return m_bool; }
    double AsNumber() const { return m_number; }
    const JSONArray& AsArray() const { return m_array; }
    const JSONObject& AsObject() const { return m_object; }

    // Children of an array (by index) or of an object (by member name).
    std::size_t CountChildren() const;
    bool HasChild(std::size_t index) const;
    JSONValue* Child(std::size_t index) const;
    bool HasChild(const wchar_t* name) const;
    JSONValue* Child(const wchar_t* name) const;
    std::vector<std::wstring> ObjectKeys() const;

    // JSON text of the value: compact on one line, or indented with tabs.
    // Members come in the order of their names; characters outside ASCII are
    // written as \uXXXX escapes; numbers are written independently of the
    // locale with 15 significant digits (a non-finite number as null).
    std::wstring Stringify(bool prettyprint = false) const;

private:
    void clear();
    void copyFrom(const JSONValue& other);
    void write(std::wstring& out, bool pretty, int indent) const;

    JSONType m_type = JSONType::Null;
    std::wstring m_string;
    bool m_bool = false;
    double m_number = 0.0;
    JSONArray m_array;
    JSONObject m_object;
};

class JSON {
public:
    // Nesting deeper than this is refused as invalid input.
    static constexpr int MAX_DEPTH = 512;

    // Parses UTF-8 text. Null when the text is not one valid JSON value (invalid
    // syntax or UTF-8, trailing data, nesting beyond MAX_DEPTH). The caller owns
    // and deletes the result.
    static JSONValue* Parse(const char* utf8Text);
    static JSONValue* Parse(const std::string& utf8Text);
    static JSONValue* Parse(const wchar_t* text);

    static std::wstring Stringify(const JSONValue* value);

    // Typed member lookups. They throw std::runtime_error "Параметр не найден: "
    // + name for a missing member and "Параметр " + name + " имеет неверный
    // формат. Ожидается тип <type>." for a member of another type (JSON null
    // included); the texts are in the ANSI code page. The default-value forms
    // never throw.
    static bool IsNull(const wchar_t* name, const JSONObject& members);
    static std::wstring GetStringParam(const wchar_t* name, const JSONObject& members);
    static std::wstring GetStringParam(const wchar_t* name, const JSONObject& members,
                                       const std::wstring& defaultValue);
    static double GetNumericParam(const wchar_t* name, const JSONObject& members);
    static double GetNumericParam(const wchar_t* name, const JSONObject& members, double defaultValue);
    static bool GetBoolParam(const wchar_t* name, const JSONObject& members);
    static JSONArray GetArrayParam(const wchar_t* name, const JSONObject& members);
    static JSONObject GetObjectParam(const wchar_t* name, const JSONObject& members);
    // The member object as compact JSON text.
    static std::wstring GetObjectParamStr(const wchar_t* name, const JSONObject& members);
};
