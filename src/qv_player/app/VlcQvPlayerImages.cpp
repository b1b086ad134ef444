// The controller's preloading of the program's images into the toolkit's
// shared image cache.
#include "qv_player/app/VlcQvPlayer.h"

#include "Utils/FileUtils.h"
#include "Utils/Paths.h"
#include "platform/gui/SharedImages.h"
#include "qv_player/widgets/Helpers.h"

#include <FL/Fl_PNG_Image.H>

#include <stdexcept>
#include <vector>

void VlcQvPlayer::loadImages() {
    for (const char* file : PLAYER_IMAGE_FILES) {
        const std::string name = imageCacheKey(std::string("images\\") + file);
        std::vector<unsigned char> bytes;
        readFileContents(GetResourcesPath() / "images" / file, bytes);
        auto* image = new Fl_PNG_Image(name.c_str(), bytes.data(), static_cast<int>(bytes.size()));
        if (image->fail()) {
            delete image;
            throw std::runtime_error("Cannot load image: " +
                                     (GetResourcesPath() / "images" / file).u8string());
        }
        qv::gui::addSharedImage(name, image);
    }
}
