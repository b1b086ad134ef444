#include "qv_player/widgets/DetailHost.h"

#include "qv_player/app/MainWindow.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/app/VlcQvPlayer.h"

#include <FL/Fl_Menu_Bar.H>

namespace {

// The player controller as host.
class PlayerHost : public DetailHost {
public:
    void modalPause() override { VlcQvPlayer::Instance()->modalPause(); }
    void modalUnpause() override { VlcQvPlayer::Instance()->modalUnpause(); }
    std::string cause() override { return VlcQvPlayer::Instance()->getCause(); }
    std::shared_ptr<DbVideoMetaData> currentFragment() override {
        return std::atomic_load(&VlcQvPlayer::Instance()->currentMetaData);
    }
    std::set<DbBookmark> bookmarks() override { return VlcQvPlayer::Instance()->bookmarks; }
    void seek(double seconds) override { VlcQvPlayer::Instance()->sliderValueChanged(seconds); }
    std::set<std::string> videoDates() override {
        VideoDataAccessorAbstract* accessor = VlcQvPlayer::Instance()->dataAccessor();
        return accessor ? accessor->getVideoDates() : std::set<std::string>{};
    }
    Fl_Window* mainWindow() override { return VlcQvPlayer::Instance()->mainWindow; }
    Fl_Widget* menuBar() override { return VlcQvPlayer::Instance()->menuBar; }
};

}  // namespace

DetailHost& playerDetailHost() {
    static PlayerHost player;
    return player;
}
