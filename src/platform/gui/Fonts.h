#pragma once
// Binding of the system font names the programs ask for to installed fonts.
#include <string>

namespace qv::gui {

// The toolkit's name for a system font: "Segoe UI" is DejaVu Sans, a
// trailing " bold" asks for the bold face; other names are kept.
std::string toolkitFontName(const std::string& systemFont);

// Binds toolkit font slot `index` to the system font. GUI thread only.
void bindSystemFont(int index, const std::string& systemFont);

}  // namespace qv::gui
