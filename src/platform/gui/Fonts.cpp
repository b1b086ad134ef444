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

const char* const kSansSerifFamily = "Liberation Sans";

std::string toolkitFontName(const std::string& systemFont) {
    std::string family = systemFont;
    bool bold = false;
    if (endsWithIgnoringCase(family, " bold")) {
        family.erase(family.size() - 5);
        bold = true;
    }
    if (family == "Segoe UI") family = "DejaVu Sans";
    if (family == "Arial") family = kSansSerifFamily;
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

void bindSuiteFonts() {
    // The first character is the style, as in toolkitFontName; the toolkit
    // keeps the pointers, and a name equal to the bound one changes nothing.
    Fl::set_font(FL_HELVETICA, " Liberation Sans");
    Fl::set_font(FL_HELVETICA_BOLD, "BLiberation Sans");
    Fl::set_font(FL_HELVETICA_ITALIC, "ILiberation Sans");
    Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PLiberation Sans");
}

}  // namespace qv::gui
