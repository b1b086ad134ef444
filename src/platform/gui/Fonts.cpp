#include "platform/gui/Fonts.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <cctype>
#include <map>
#include <mutex>

namespace qv::gui {
namespace {

bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) != suffix[i])
            return false;
    return true;
}

}  // namespace

std::string toolkitFontName(const std::string& systemFont) {
    std::string family = systemFont;
    bool bold = false;
    if (endsWithIgnoringCase(family, " bold")) {
        family.erase(family.size() - 5);
        bold = true;
    }
    if (family == "Segoe UI") family = "DejaVu Sans";
    // The toolkit reads the first character as the style: ' ' plain, 'B' bold.
    return (bold ? "B" : " ") + family;
}

void bindSystemFont(int index, const std::string& systemFont) {
    // The toolkit keeps the pointer it is given.
    static std::mutex mutex;
    static std::map<int, std::string> names;
    std::lock_guard<std::mutex> lock(mutex);
    names[index] = toolkitFontName(systemFont);
    Fl::set_font(static_cast<Fl_Font>(index), names[index].c_str());
}

}  // namespace qv::gui
