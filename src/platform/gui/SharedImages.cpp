#include "platform/gui/SharedImages.h"

#include <FL/Fl_Shared_Image.H>

namespace qv::gui {

namespace {
// Reaches the cache's protected entry constructor and insertion.
class NamedSharedImage : public Fl_Shared_Image {
public:
    NamedSharedImage(const char* name, Fl_Image* image) : Fl_Shared_Image(name, image) {
        alloc_image_ = 1;
        add();
    }
};
}  // namespace

Fl_Shared_Image* addSharedImage(const std::string& name, Fl_Image* image) {
    return new NamedSharedImage(name.c_str(), image);
}

}  // namespace qv::gui
