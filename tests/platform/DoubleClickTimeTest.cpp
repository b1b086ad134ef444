// The double-click time: read from the desktop's XSETTINGS when a settings
// manager publishes it, else the default.
#include "platform/gui/DoubleClickTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// After gtest: Xlib defines macros that gtest's names would meet.
#include <X11/Xlib.h>

namespace {

// An "_XSETTINGS_SETTINGS" value holding a string setting and then the
// integer setting, in the given byte order.
std::string xsettingsBlob(bool msbFirst, const std::string& name, int32_t value) {
    // Builds the blob field by field: a byte-order byte and three pad bytes, a serial, a setting
    // count, then each setting as a type byte, a pad byte, a 2-byte name length, the name padded
    // to 4 bytes, a 4-byte last-change serial and the value. For the name "Net/DoubleClickTime"
    // the blob is 12 + 36 + 32 = 80 bytes.
    std::string out;
    // Writes the low `bytes` bytes of v in the chosen order; for v = 14 and bytes = 2 it pushes
    // 0x00, 0x0E when msbFirst and 0x0E, 0x00 otherwise.
    auto card = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
    };
    // Pads to a multiple of 4 with zeros: the 5-byte "Adwai" gets 3, the 19-byte
    // "Net/DoubleClickTime" gets 1, and a 14-byte name gets none.
    auto text = [&](const std::string& s) {
        out += s;
        out.append((4 - s.size() % 4) % 4, '\0');
    };
    out.push_back(msbFirst ? 1 : 0);
    out.append(3, '\0');
    card(7, 4);  // serial
    card(2, 4);  // settings
    // A string setting comes first, so the reader must step over an entry whose value has a length
    // and padded text, not a fixed 4 bytes, before it reaches the integer.
    card(1, 1);  // string
    out.push_back(0);
    card(14, 2);
    text("Net/ThemeName1");
    // Last-change serial, then the string's length of 5.
    card(0, 4);
    card(5, 4);
    text("Adwai");
    card(0, 1);  // integer
    out.push_back(0);
    // Name length and name of the integer setting: the entry the parser has to find.
    card(static_cast<uint32_t>(name.size()), 2);
    text(name);
    card(0, 4);
    card(static_cast<uint32_t>(value), 4);
    return out;
}

struct XsettingsCase {
    const char* name;
    std::string data;
    std::optional<int> expected;
};

void PrintTo(const XsettingsCase& c, std::ostream* os) { *os << c.name; }

class Xsettings : public testing::TestWithParam<XsettingsCase> {};

TEST_P(Xsettings, FindsTheIntegerSetting) {
    EXPECT_EQ(qv::gui::xsettingsInteger(GetParam().data, "Net/DoubleClickTime"), GetParam().expected);
}

// In "Truncated" the first 50 bytes end after the integer setting's type and pad bytes (offsets 48
// and 49), so even its name length is cut off.
INSTANTIATE_TEST_SUITE_P(
    Cases, Xsettings,
    testing::Values(
        XsettingsCase{"LeastSignificantFirst", xsettingsBlob(false, "Net/DoubleClickTime", 250), 250},
        XsettingsCase{"MostSignificantFirst", xsettingsBlob(true, "Net/DoubleClickTime", 300), 300},
        XsettingsCase{"Absent", xsettingsBlob(false, "Net/CursorBlinkTime", 1200), std::nullopt},
        XsettingsCase{"Truncated", xsettingsBlob(false, "Net/DoubleClickTime", 250).substr(0, 50),
                      std::nullopt},
        XsettingsCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<XsettingsCase>& info) { return std::string(info.param.name); });

// The first check holds only while no client owns the screen-0 settings selection on this display.
TEST(DoubleClickTime, DesktopSettingWhenPublishedElseTheDefault) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X display";
    EXPECT_EQ(GetDoubleClickTime(), qv::gui::DEFAULT_DOUBLE_CLICK_TIME);

    // Act as the desktop's XSETTINGS manager for the time of the test.
    const Window manager = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    const std::string blob = xsettingsBlob(false, "Net/DoubleClickTime", 250);
    // Format 8 with the property atom as its type; the blob is stored byte for byte.
    XChangeProperty(display, manager, property, property, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size()));
    XSetSelectionOwner(display, selection, manager, CurrentTime);
    // XSync makes sure the server has handled the property and the ownership before
    // GetDoubleClickTime asks for them.
    XSync(display, False);
    EXPECT_EQ(GetDoubleClickTime(), 250u);

    // Destroying the window ends its ownership of the selection, so the last check sees the
    // default again.
    XDestroyWindow(display, manager);
    XCloseDisplay(display);
    EXPECT_EQ(GetDoubleClickTime(), qv::gui::DEFAULT_DOUBLE_CLICK_TIME);
}

}  // namespace
