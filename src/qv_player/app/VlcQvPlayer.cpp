// The player controller: construction and destruction, showing and hiding
// the player, and the menu commands that are not playback.
#include "qv_player/app/VlcQvPlayer.h"

#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "Utils/FileUtils.h"
#include "Utils/ProductConstants.h"
#include "UtilsGui/StandardDialogs.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/gui/Fonts.h"
#include "qv_config.h"
#include "qv_player/widgets/ArchiveSelectionWindow.h"
#include "qv_player/widgets/BookmarkViews.h"
#include "qv_player/widgets/DetailHost.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/PlayerServerRequests.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Group.H>
#include <FL/filename.H>
#include <FL/fl_ask.H>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace {
// The clicks' worker only queues commands and checks flags: it is done at
// once unless the machine is very busy.
constexpr std::chrono::milliseconds CLICKS_SETTLE_LIMIT{1000};
}  // namespace

VlcQvPlayer* VlcQvPlayer::Instance() {
    static VlcQvPlayer instance;
    return &instance;
}

VlcQvPlayer::VlcQvPlayer() : clickWait(std::make_shared<Wait>()), http(std::make_shared<HttpRequestState>()) {
    LOG_INFO("libvlc version: %s", VLC::Instance::version().c_str());
    actionExecutor.start();
    clickWait->init();
    setDetailHost(&playerDetailHost());

    const char* const args[] = {"--quiet", "--verbose=3", "--no-plugins-scan"};
    vlcInstance_ = VLC::Instance(3, args);
    vlcInstance_.logSet([](int, const std::string& line) {
        LogThread::Instance()->WriteLog(VLC_LOG_NAME, "", convertFromUtf8(line), 4);
    });
    vlcInstance_.setExitHandler(
        [] { LogThread::Instance()->WriteLog(VLC_LOG_NAME, "", "VLC QV Player is exiting", 4); });

    // The toolkit's awake ring comes into being here, on the GUI thread,
    // before libvlc's threads post to it.
    postToGui([] {});
    Fl::add_handler(keyHandler);
    loadImages();

    Fl::option(Fl::OPTION_VISIBLE_FOCUS, true);
    Fl::option(Fl::OPTION_DND_TEXT, false);
    qv::gui::bindSuiteFonts();
    qv::gui::bindSystemFont(17, "Arial");
    qv::gui::bindSystemFont(18, "Arial bold");
    FL_NORMAL_SIZE = 12;

    drawMainWindow();
    Fl::add_timeout(0.5, g_timer_cb);
    redrawButtons();
}

VlcQvPlayer::~VlcQvPlayer() {
    // The playlist's worker waits on clickWait and uses the players: it ends
    // first. The stop runs on actionExecutor, which ends after it.
    clickWait->cancel();
    if (view.playlistTable) view.playlistTable->stopClicks();
    Fl::remove_timeout(g_timer_cb);
    Fl::remove_handler(keyHandler);
    stopVideo(true);
    if (playerStuck()) {
        // Joining the executor would wait for a libvlc call that does not
        // return: the process ends without it.
        std::fputs("A libvlc call has not returned: exiting without waiting for it\n", stderr);
        std::_Exit(0);
    }
    actionExecutor.stop();
    releasePlayers();
    delete dataAccessor_;
    dataAccessor_ = nullptr;
    dropSignerCertificate();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

VideoDataAccessorAbstract* VlcQvPlayer::dataAccessor(VideoDataAccessorAbstract* accessor) {
    if (accessor != dataAccessor_) delete dataAccessor_;
    dataAccessor_ = accessor;
    return accessor;
}

std::string VlcQvPlayer::getCause() {
    const std::shared_ptr<VideoDataAccessorAbstract> accessor = archiveAccessor();
    return accessor ? accessor->getCause() : std::string();
}

FileSystemAccessorContext playerAccessorContext() {
    FileSystemAccessorContext context;
    context.currentFragment = [] { return VlcQvPlayer::Instance()->currentFragment(); };
    context.vlcInstance = []() -> VLC::Instance& { return VlcQvPlayer::Instance()->vlcInstance(); };
    return context;
}

void VlcQvPlayer::showPlayer(const std::string& document) {
    LOG_INFO("Show player");
    if (playerShown) hidePlayer();
    documentId = document;
    if (!dataAccessor_) throw std::runtime_error("Data accessor not set");

    updateTitle();
    Fl::awake();
    playerShown = true;

    Fl_Pixmap pixmap(icon);
    Fl_RGB_Image rgb(&pixmap, FL_WHITE);
    view.mainWindow->icon(&rgb);

    int X, Y, W, H;
    Fl::screen_xywh(X, Y, W, H);
    const WindowOrigin origin = centeredOrigin(X, Y, W, H, view.mainWindow->w(), view.mainWindow->h());
    view.mainWindow->resize(origin.x, origin.y, view.mainWindow->w(), view.mainWindow->h());

    view.showIndicatorRows(true);
    view.clearPeriod();
    view.setStripTelemetry({}, http->internetOk);

    view.mainWindow->show();
    // The video window needs its native window before libvlc draws into it.
    view.mainWindow->wait_for_expose();
    initVlc();
    Fl::scrollbar_size(10);
    view.mainWindow->redraw();
    Fl::flush();

    view.buildDetailWindows();

    checkUpdate();

    archiveSelectWindow = std::make_unique<ArchiveSelectWindow>(ArchiveSelectWindow::Actions{
        [this](const std::filesystem::path& archive) { return extractAndPlayArchive(archive); },
        [] { openFileCb(nullptr, nullptr); }, [this] { return static_cast<Fl_Window*>(view.mainWindow); }});
    LOG_INFO("Show archive select window");
    archiveSelectWindow->showModal();
}

void VlcQvPlayer::hidePlayer() {
    // Nothing the running verification finds is shown any more, and it asks
    // the server nothing more.
    abandonVerification();
    resetVerificationDisplay(false);
    // A row click still waiting would start its fragment after the stop, and
    // its worker holds the players while it waits: the clicks given so far
    // give up first.
    if (view.playlistTable && !view.playlistTable->settleClicks(CLICKS_SETTLE_LIMIT))
        LOG_ERROR("The row clicks' worker has not finished within %d ms", static_cast<int>(CLICKS_SETTLE_LIMIT.count()));
    // libvlc may be opening or drawing into the video window: stop it first.
    stopVideo(true);
    view.mainWindow->hide();
    releasePlayers();
    dropSignerCertificate();
    playerShown = false;
}

void VlcQvPlayer::showCert() {
    // A copy, so that the verification may replace the certificate meanwhile.
    const CERT_CONTEXT* cert = nullptr;
    {
        std::lock_guard<std::mutex> lock(certMutex);
        if (signerCertificate) cert = qv::crypto::CertDuplicateCertificateContext(signerCertificate);
    }
    if (!cert) return;
    modalPause();
    try {
        CryptoV2::showCert(*cert, view.videoWindow && view.videoWindow->shown() ? view.videoWindow : nullptr);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    qv::crypto::CertFreeCertificateContext(cert);
    modalUnpause();
}

void VlcQvPlayer::showVideoInfo() {
    if (view.videoInfoWindow) view.videoInfoWindow->showModal();
}

void VlcQvPlayer::showBookmarks() {
    if (view.bookmarksWindow) view.bookmarksWindow->showModal();
}

void showHelpCb(Fl_Widget*, void*) {
    LOG_INFO("Opening player help file");
    const fs::path help = GetResourcesPath() / "help_player.pdf";
    // A missing document or handler is told to the user; the player goes on.
    std::error_code ec;
    if (!fs::is_regular_file(help, ec)) {
        LOG_ERROR("Help file not found: '%s'", ansiPath(help).c_str());
        centerMessagePosition();
        fl_alert("Файл справки не найден: %s", help.u8string().c_str());
        return;
    }
    try {
        externalShellExecute(help.u8string());
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        centerMessagePosition();
        fl_alert("Не удалось открыть файл справки: %s", help.u8string().c_str());
    }
}

void openGosuslugiCb(Fl_Widget*, void*) {
    std::string url = QV_SIGNATURE_CHECK_URL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    fl_open_uri((url + "/pgu/eds/").c_str());
}
