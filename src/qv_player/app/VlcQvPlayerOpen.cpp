// Opening a recorded archive: extraction into a fresh directory, the media
// list of its playlist, and the removal of the previous extraction.
#include "qv_player/app/VlcQvPlayer.h"

#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/PlayerServerRequests.h"

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "UtilsGui/StandardDialogs.h"
#include "qv_player/logic/ArchiveExtractor.h"
#include "qv_player/widgets/Helpers.h"
#include "platform/gui/WindowManager.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The alert goes above the modal window open then (the archive selection),
// which is raised again once the alert closed: under a window manager the
// main window might otherwise be put over it.
void postAlert(const char* utf8Text) {
    postToGui([utf8Text] {
        Fl_Window* modal = Fl::modal();
        Fl_Widget_Tracker tracker(modal);
        centerMessagePosition();
        fl_alert("%s", utf8Text);
        if (modal && !tracker.deleted() && modal->shown() && modal->visible()) {
            modal->show();
            qv::gui::bringToForeground(qv::gui::nativeHandle(modal));
        }
    });
}

// Shows the wait cursor for its lifetime.
class WaitCursor {
public:
    WaitCursor() { setWindowsCursor(FL_CURSOR_WAIT); }
    ~WaitCursor() { setWindowsCursor(FL_CURSOR_DEFAULT); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Removes an extraction directory with all its contents; a failure is logged.
void removeExtraction(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) LOG_ERROR("%s", ec.message().c_str());
}

}  // namespace

void VlcQvPlayer::setTmpPath(const fs::path& dir) {
    abandonVerification();
    if (!tmpPath.empty()) {
        LOG_INFO("Delete tmp path '%s'", ansiPath(tmpPath).c_str());
        removeExtraction(tmpPath);
    }
    tmpPath = dir;
    std::atomic_store(&archiveAccessor_, dir.empty() || !dataAccessor_
                                             ? std::shared_ptr<VideoDataAccessorAbstract>()
                                             : dataAccessor_->forArchive(dir));
}

void VlcQvPlayer::clearTmpDir() {
    stopVideo();
    abandonVerification();
    std::atomic_store(&archiveAccessor_, std::shared_ptr<VideoDataAccessorAbstract>());
    if (!tmpPath.empty()) {
        LOG_INFO("Delete tmp path '%s'", ansiPath(tmpPath).c_str());
        removeExtraction(tmpPath);
    }
    tmpPath.clear();
}

bool VlcQvPlayer::extractAndPlayArchive(const fs::path& archive) {
    stopVideo();
    clearTmpDir();
    archivePath = archive;

    fs::path playlistPath, extractionDir;
    ExtractResult::Value result;
    {
        WaitCursor cursor;
        result = ArchiveExtractor::extractVideoArchive(archive, playlistPath, extractionDir);
    }

    if (result == ExtractResult::Success) {
        setTmpPath(extractionDir);
        // libvlc takes the file name's own (UTF-8) bytes.
        std::vector<std::string> refusals;
        std::vector<fs::path> files;
        std::shared_ptr<VLC::MediaList> list =
            GetMediaList(vlcInstance_, playlistPath.u8string(), &refusals, &files);
        setMediaList(list, std::move(refusals), std::move(files));
        return true;
    }
    setMediaList(std::make_shared<VLC::MediaList>(vlcInstance_));
    postAlert(result == ExtractResult::UnsupportedVersion ? "Неподдерживаемая версия архива"
                                                          : "Ошибка обработки архива видео");
    return false;
}

void openFileCb(Fl_Widget*, void*) {
    VlcQvPlayer* player = VlcQvPlayer::Instance();
    // Queued on the player's executor: pauses only what plays there.
    player->pause();
    try {
        const std::string chosen = chooseArchiveFile();
        if (chosen.empty()) return;
        player->extractAndPlayArchive(fs::u8path(chosen));
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
