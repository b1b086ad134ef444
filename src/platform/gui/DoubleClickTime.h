#pragma once
// The desktop's double-click time. X11 has no such system value of its own:
// desktops publish it through the XSETTINGS protocol as "Net/DoubleClickTime".
#include <optional>
#include <string>

// The published double-click time in milliseconds, read anew on every call
// over a display connection of its own (so any thread may call it); 500 when
// no XSETTINGS manager runs, it publishes no positive value, or no display
// can be opened.
unsigned GetDoubleClickTime();

namespace qv::gui {

constexpr unsigned DEFAULT_DOUBLE_CLICK_TIME = 500;

// The integer setting `name` of an "_XSETTINGS_SETTINGS" property value;
// nothing when it is absent, not an integer or the data is malformed.
std::optional<int> xsettingsInteger(const std::string& data, const std::string& name);

}  // namespace qv::gui
