/*
 * Opens archives for the player controller. The singleton first removes the previous extraction
 * directory, then extracts the chosen archive while every window shows a wait cursor. On success
 * it keeps the new directory so that it can be removed later. Failures are reported as alerts
 * posted to the GUI thread through Fl::awake. openFileCb links the file chooser to this path and
 * logs any exceptions.
 */
#include "qv_player/VlcQvPlayer.h"

#include "Utils/Log.h"
#include "UtilsGui/StandardDialogs.h"
#include "Utils/StringUtils.h"
#include "qv_player/ArchiveExtractor.h"
#include "qv_player/Helpers.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ansi(const fs::path& path) { return convertFromUtf8(path.u8string()); }

// Shown on the GUI thread when it next handles its awake callbacks.
void alertOnGuiThread(void* utf8Text) {
    centerMessagePosition();
    fl_alert("%s", static_cast<const char*>(utf8Text));
}

void setCursor(Fl_Cursor cursor) {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->cursor(cursor);
}

}  // namespace

VlcQvPlayer* VlcQvPlayer::Instance() {
    // Function-local static: built on the first call and destroyed at exit.
    static VlcQvPlayer instance;
    return &instance;
}

VlcQvPlayer::VlcQvPlayer() = default;

VlcQvPlayer::~VlcQvPlayer() = default;

void VlcQvPlayer::setTmpPath(const fs::path& dir) {
    if (!tmpPath.empty()) {
        LOG_INFO("Delete tmp path '%s'", ansi(tmpPath).c_str());
        removeTmpDir();
    }
    tmpPath = dir;
}

void VlcQvPlayer::clearTmpDir() {
    if (!tmpPath.empty()) {
        LOG_INFO("Delete tmp path '%s'", ansi(tmpPath).c_str());
        removeTmpDir();
    }
    tmpPath.clear();
}

void VlcQvPlayer::removeTmpDir() {
    std::error_code ec;
    // With the error_code overload a failed removal is logged and not thrown.
    fs::remove_all(tmpPath, ec);
    if (ec) LOG_ERROR("%s", ec.message().c_str());
}

bool VlcQvPlayer::extractAndPlayArchive(const fs::path& archive) {
    // The old directory goes first, so a failed extraction leaves none open, while archivePath
    // still records the attempt.
    clearTmpDir();
    archivePath = archive;

    fs::path playlistPath, extractionDir;
    setCursor(FL_CURSOR_WAIT);
    ExtractResult::Value result;
    try {
        result = ArchiveExtractor::extractVideoArchive(archive, playlistPath, extractionDir);
    } catch (...) {
        setCursor(FL_CURSOR_DEFAULT);
        throw;
    }
    setCursor(FL_CURSOR_DEFAULT);

    switch (result) {
        case ExtractResult::Success:
            // tmpPath is already empty after clearTmpDir, so setTmpPath only stores the new
            // directory.
            setTmpPath(extractionDir);
            // The media list of the playlist is installed by the playback layer.
            return true;
        case ExtractResult::UnsupportedVersion:
            // String literals outlive the deferred callback, which reads the text later.
            Fl::awake(alertOnGuiThread, const_cast<char*>("Неподдерживаемая версия архива"));
            return false;
        default:
            Fl::awake(alertOnGuiThread, const_cast<char*>("Ошибка обработки архива видео"));
            return false;
    }
}

void openFileCb(Fl_Widget*, void*) {
    try {
        const std::string chosen = chooseArchiveFile();
        if (chosen.empty()) return;
        // u8path because the chooser returns the name as UTF-8.
        VlcQvPlayer::Instance()->extractAndPlayArchive(fs::u8path(chosen));
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
