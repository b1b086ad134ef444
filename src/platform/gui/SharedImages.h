#pragma once
// Named images in the toolkit's shared image cache. FLTK 1.4 enters an image
// made from memory with a name into the cache by itself; FLTK 1.3 does not, so
// the entry is made here.
#include <string>

class Fl_Image;
class Fl_Shared_Image;

namespace qv::gui {

// Enters `image` into the shared image cache under `name`; the cache owns the
// image from then on and never releases it. Returns the cache entry, which
// Fl_Shared_Image::get(name) finds afterwards. GUI thread only.
Fl_Shared_Image* addSharedImage(const std::string& name, Fl_Image* image);

}  // namespace qv::gui
