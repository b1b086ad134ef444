#pragma once
// Message-box calls that the toolkit gained after 1.3, written over the 1.3
// message boxes. GUI thread only.
#include <string>

namespace qv::gui {

// Places the next message box at (x, y): its centre there when `center` is
// non-zero, else its top left corner. Applies to the next box only.
void setMessagePosition(int x, int y, int center);

// Text input and password boxes showing `label` literally; the answer is cut
// to `maxchar` characters; empty when cancelled (then `cancelled` is set).
std::string inputStr(int maxchar, const std::string& label, const std::string& deflt,
                     bool* cancelled = nullptr);
std::string passwordStr(int maxchar, const std::string& label, const std::string& deflt,
                        bool* cancelled = nullptr);

// Cuts UTF-8 text after `maxchar` characters.
std::string truncateUtf8(const std::string& text, int maxchar);

}  // namespace qv::gui
