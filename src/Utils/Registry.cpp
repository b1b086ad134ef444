/*
 * Wraps registry access over qv::reg. RegKey opens its handle lazily and keeps it open. RegValue
 * owns a RegKey and caches the value: isExist and read fill `type`, `data`, and then `number` or
 * `string`. setStr and setNum only stage a value and its type until write stores it. The free
 * functions read per-user overrides as REG_SZ values and look up COM server paths.
 */
#include "Utils/Registry.h"

#include "Utils/StringUtils.h"
#include "platform/SysError.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {
const char* const kOverrideKey = "Software\\AppDataLow\\qv_plugin";
}

RegKey::RegKey(HKEY root_, std::string path_) : root(root_), path(std::move(path_)) {}

RegKey::~RegKey() = default;

// Does nothing when the key is already open. Otherwise a failure is thrown with the registry error
// code.
void RegKey::create() {
    if (handle) return;
    if (int err = qv::reg::createKey(root, path, handle))
        throw std::runtime_error(composeString("RegCreateKeyA failed, error is %d", err));
}

// The handle is released before deletion, so this object no longer holds the key open.
void RegKey::remove() {
    handle.reset();
    if (int err = qv::reg::deleteKey(root, path))
        throw std::runtime_error(composeString("RegDeleteTreeA failed, error is %d", err));
}

// Tries the Default, 64-bit and 32-bit views in that order. The first view that opens wins, and
// its handle is kept for later calls.
bool RegKey::isExist() {
    if (handle) return true;
    for (auto view : {qv::reg::View::Default, qv::reg::View::Wow64_64, qv::reg::View::Wow64_32})
        if (qv::reg::openKey(root, path, view, handle) == 0) return true;
    return false;
}

RegValue::RegValue(HKEY root, const std::string& keyPath, std::string name_)
    : key(root, keyPath), name(std::move(name_)) {}

// Queries the size with no buffer, which also fills `type`. A missing value gives false; any other
// error throws.
bool RegValue::isExist() {
    if (!key.isExist()) return false;
    uint32_t size = 0;
    int err = qv::reg::queryValue(*key.handle, name, &type, nullptr, &size);
    if (err == 0) return true;
    if (err == qv::syserr::ERROR_FILE_NOT_FOUND) return false;
    throw std::runtime_error(composeString("RegQueryValueExA failed, error is %d", err));
}

// Uses two queries: the first gets the size, the second fills a buffer of that size. The resize
// keeps only the byte count the second query reported.
void RegValue::read() {
    if (!key.isExist()) throw std::runtime_error("Key doesn't exist");
    uint32_t size = 0;
    if (int err = qv::reg::queryValue(*key.handle, name, &type, nullptr, &size))
        throw std::runtime_error(composeString("RegQueryValueExA failed, error is %d", err));
    data.assign(size, 0);
    if (int err = qv::reg::queryValue(*key.handle, name, &type, data.data(), &size))
        throw std::runtime_error(composeString("RegQueryValueExA failed, error is %d", err));
    data.resize(size);
    // Little-endian. Example: bytes 2A 00 00 00 give 42. Shorter data combines only the bytes that
    // are present.
    if (type == qv::reg::REG_DWORD) {
        number = 0;
        for (size_t i = 0; i < 4 && i < data.size(); ++i) number |= static_cast<uint32_t>(data[i]) << (8 * i);
    } else if (type == qv::reg::REG_SZ) {
        // Drops the last byte, taken as the terminating zero. Empty data gives an empty string.
        string.assign(data.begin(), data.empty() ? data.end() : data.end() - 1);
    }
}

unsigned long RegValue::num() const {
    if (type != qv::reg::REG_DWORD) throw std::runtime_error("Invalid value type");
    return number;
}

std::string RegValue::str() const {
    if (type != qv::reg::REG_SZ) throw std::runtime_error("Invalid value type");
    return string;
}

std::vector<unsigned char> RegValue::bin() const { return data; }

// Nothing reaches the registry until write is called.
void RegValue::setStr(const std::string& value) {
    string = value;
    type = qv::reg::REG_SZ;
}

void RegValue::setNum(unsigned long value) {
    number = static_cast<uint32_t>(value);
    type = qv::reg::REG_DWORD;
}

// The key is created when it does not open. A string is stored with a terminating zero byte added,
// and a number as four little-endian bytes.
void RegValue::write() {
    if (type != qv::reg::REG_SZ && type != qv::reg::REG_DWORD)
        throw std::runtime_error("Unsupported type of data to write in registry");
    if (!key.isExist()) key.create();
    int err;
    if (type == qv::reg::REG_SZ) {
        std::vector<uint8_t> bytes(string.begin(), string.end());
        bytes.push_back(0);
        err = qv::reg::setValue(*key.handle, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
    } else {
        uint8_t bytes[4] = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                            uint8_t(number >> 24)};
        err = qv::reg::setValue(*key.handle, name, type, bytes, 4);
    }
    if (err) throw std::runtime_error(composeString("RegSetValueExA failed, err is %d", err));
}

// Only a REG_SZ override is accepted. An existing value of another type makes str() throw instead
// of returning the default.
std::string serviceGetUrlRedefinition(const std::string& name, const std::string& defaultValue) {
    RegValue value(HKEY_CURRENT_USER, kOverrideKey, name);
    if (value.isExist()) {
        value.read();
        return value.str();
    }
    return defaultValue;
}

std::string getCommandPortString() { return serviceGetUrlRedefinition("PLUGIN_COMMAND_PORT", "9822"); }

// strtol gives 0 for text without leading digits and parses only the leading number. Example:
// "9822" gives 9822, "abc" gives 0. Out-of-range results are clamped to the int32 limits.
int getCommandPort() {
    std::string text = getCommandPortString();
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

// LocalServer32 is tried before InProcServer32, and the first one found wins. Its default
// (unnamed) value is read and surrounding quotes are trimmed.
std::string comServerPathFromClsid(const std::string& clsid) {
    for (const char* server : {"\\LocalServer32", "\\InProcServer32"}) {
        RegValue value(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + server, "");
        if (value.isExist()) {
            value.read();
            return trim(value.str(), "\"");
        }
    }
    throw std::runtime_error("COM server is not registered");
}
