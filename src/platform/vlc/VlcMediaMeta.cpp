/*
 * Hands the Meta key to libvlc directly as its libvlc_meta_t number.
 */
#include "platform/vlc/Vlc.h"

#include <vlc/vlc.h>

namespace VLC {

void Media::setMeta(Meta key, const std::string& value) {
    libvlc_media_set_meta(media, static_cast<libvlc_meta_t>(key), value.c_str());
}

}  // namespace VLC
