/*
 * Reads the double-click time published by the XSETTINGS manager. GetDoubleClickTime opens its own
 * connection, finds the owner of the _XSETTINGS_S<screen> selection, fetches its
 * _XSETTINGS_SETTINGS property and passes the bytes to xsettingsInteger. xsettingsInteger walks
 * the settings with Reader, whose reads each check the bytes left.
 */
#include "platform/gui/DoubleClickTime.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

namespace qv::gui {

namespace {

// Reads the CARD8/16/32 fields of an XSETTINGS blob in its byte order.
class Reader {
public:
    // Holds `data` by reference, so the string must outlive the Reader.
    Reader(const std::string& data, bool msbFirst) : data(data), msbFirst(msbFirst) {}

    bool skip(std::size_t n) {
        // pos never passes size, so size - pos cannot wrap; comparing against it avoids
        // overflowing pos + n.
        if (data.size() - pos < n) return false;
        pos += n;
        return true;
    }
    bool card(std::size_t bytes, uint32_t& value) {
        if (data.size() - pos < bytes) return false;
        value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Example: bytes 01 02 read MSB-first give 0x0102 and LSB-first give 0x0201.
            const uint32_t b = static_cast<unsigned char>(data[pos + (msbFirst ? i : bytes - 1 - i)]);
            value = (value << 8) | b;
        }
        pos += bytes;
        return true;
    }
    bool text(std::size_t n, std::string& out) {
        if (data.size() - pos < n) return false;
        out = data.substr(pos, n);
        pos += n;
        return true;
    }

private:
    const std::string& data;
    bool msbFirst;
    std::size_t pos = 0;
};

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

std::optional<int> xsettingsInteger(const std::string& data, const std::string& name) {
    if (data.empty()) return std::nullopt;
    // The first byte gives the byte order: 1 means most significant byte first, any other value
    // least first.
    Reader in(data, data[0] == 1);
    uint32_t serial = 0, count = 0;
    // Skips the byte-order byte and its three padding bytes; the serial is read but not used.
    if (!in.skip(4) || !in.card(4, serial) || !in.card(4, count)) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type = 0, nameLength = 0, lastChange = 0;
        std::string settingName;
        // Each setting begins with a type byte, a padding byte and a 2-byte name length. The name
        // is then padded to a multiple of 4.
        if (!in.card(1, type) || !in.skip(1) || !in.card(2, nameLength)) return std::nullopt;
        if (!in.text(nameLength, settingName) || !in.skip(padded(nameLength) - nameLength))
            return std::nullopt;
        if (!in.card(4, lastChange)) return std::nullopt;
        // The type sets the size of the value: an integer takes 4 bytes, a string a 4-byte length
        // plus its padded bytes, and a colour 8 bytes. An unknown type ends the walk, since its
        // size is unknown.
        if (type == 0) {
            uint32_t value = 0;
            if (!in.card(4, value)) return std::nullopt;
            // The value is read as signed, so 0xFFFFFFFF gives -1. The first integer with a
            // matching name wins; a matching name of another type is skipped.
            if (settingName == name) return static_cast<int>(static_cast<int32_t>(value));
        } else if (type == 1) {
            uint32_t length = 0;
            if (!in.card(4, length) || !in.skip(padded(length))) return std::nullopt;
        } else if (type == 2) {
            if (!in.skip(8)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace qv::gui

unsigned GetDoubleClickTime() {
    using namespace qv::gui;
    // The connection is this call's own and is closed by DisplayCloser on every return.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return DEFAULT_DOUBLE_CLICK_TIME;

    // One selection per screen, for example "_XSETTINGS_S0" for screen 0.
    const std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display.get()));
    const Window owner =
        XGetSelectionOwner(display.get(), XInternAtom(display.get(), selection.c_str(), False));
    if (owner == None) return DEFAULT_DOUBLE_CLICK_TIME;

    const Atom property = XInternAtom(display.get(), "_XSETTINGS_SETTINGS", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* value = nullptr;
    // Length is counted in 32-bit units, so at most 0x10000 × 4 = 262144 bytes are read, and a
    // longer property is cut there. Only a property of type _XSETTINGS_SETTINGS is accepted.
    if (XGetWindowProperty(display.get(), owner, property, 0, 0x10000, False, property, &type, &format,
                           &items, &remaining, &value) != Success ||
        !value)
        return DEFAULT_DOUBLE_CLICK_TIME;
    // Only 8-bit data is used, where `items` counts bytes. Any other format gives empty data and
    // so the default.
    const std::string data(reinterpret_cast<const char*>(value), format == 8 ? items : 0);
    XFree(value);

    const std::optional<int> time = xsettingsInteger(data, "Net/DoubleClickTime");
    // Zero or a negative value gives the default.
    return time && *time > 0 ? static_cast<unsigned>(*time) : DEFAULT_DOUBLE_CLICK_TIME;
}
