/*
 * Adapts the player singleton to the DetailHost interface that the detail windows use. Each
 * override looks up VlcQvPlayer::Instance() at call time and forwards to it, so the host holds no
 * state of its own. playerDetailHost hands out one function-local static instance to every caller.
 */
#include "qv_player/widgets/DetailHost.h"

#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/app/VlcQvPlayer.h"

namespace {

// The player controller as host.
class PlayerHost : public DetailHost {
public:
    void modalPause() override { VlcQvPlayer::Instance()->modalPause(); }
    void modalUnpause() override { VlcQvPlayer::Instance()->modalUnpause(); }
    std::string cause() override { return VlcQvPlayer::Instance()->getCause(); }
    std::shared_ptr<DbVideoMetaData> currentFragment() override {
        return VlcQvPlayer::Instance()->currentFragment();
    }
    std::set<DbBookmark> bookmarks() override { return VlcQvPlayer::Instance()->fragmentBookmarks(); }
    // A seek from a detail window goes through the same path as a move of the strip's slider.
    void seek(double seconds) override { VlcQvPlayer::Instance()->sliderValueChanged(seconds); }
    std::set<std::string> videoDates() override {
        VideoDataAccessorAbstract* accessor = VlcQvPlayer::Instance()->dataAccessor();
        // Without a data accessor there are no dates, and the host answers with an empty set.
        return accessor ? accessor->getVideoDates() : std::set<std::string>{};
    }
    Fl_Window* mainWindow() override { return VlcQvPlayer::Instance()->window(); }
    Fl_Widget* menuBar() override { return VlcQvPlayer::Instance()->menu(); }
};

}  // namespace

DetailHost& playerDetailHost() {
    static PlayerHost player;
    return player;
}
