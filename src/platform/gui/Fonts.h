#pragma once
// Binding of the system font names the programs ask for to installed fonts.
#include <string>

namespace qv::gui {

// The toolkit's name for a system font: "Segoe UI" is DejaVu Sans, "Arial"
// is Liberation Sans (Arial's widths), a trailing " bold" asks for the bold
// face; other names are kept.
std::string toolkitFontName(const std::string& systemFont);

// The family of the toolkit's sans-serif faces in every program of the suite.
extern const char* const kSansSerifFamily;

// Makes Liberation Sans the toolkit's sans-serif face (FL_HELVETICA and its
// bold, italic and bold italic forms): the windows' fixed geometry was laid
// out for Arial, whose widths it has. Call before the first window is drawn;
// later calls change nothing. GUI thread only.
void bindSuiteFonts();

// Binds toolkit font slot `index` to the system font. GUI thread only.
void bindSystemFont(int index, const std::string& systemFont);

}  // namespace qv::gui
