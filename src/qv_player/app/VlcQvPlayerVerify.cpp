// The player's per-entry work: the next entry's metadata, the verification of
// its fragment on the global executor, the window title and the two server
// requests of the verification.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>

#include "Utils/ActionExecutorThread.h"
#include "Utils/Log.h"
#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeUtils.h"
#include "platform/crypto/CertContext.h"
#include "qv_player/widgets/BookmarkViews.h"
#include "qv_player/logic/FragmentVerification.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/logic/PlayerServerRequests.h"
#include "qv_player/logic/PlayerStatuses.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/app/VlcQvPlayer.h"

#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/PlayerServerRequests.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

namespace {

// Path of the playlist inside an extraction directory; nextItemSet reads an entry's whole title
// from this file under tmpPath.
const char* const kPlaylistMember = "video/playlist.m3u";

// A null box is skipped; copy_label keeps its own copy of the text, so a temporary string may be
// passed.
void setVerdict(Fl_Box* box, const std::string& text) {
    if (box) box->copy_label(text.c_str());
}

// Takes over a certificate and frees it unless it is handed on.
struct CertificateBox {
    // Owns the certificate from construction on; code that hands it on sets `certificate` to null
    // so that the destructor does not free it.
    explicit CertificateBox(const CERT_CONTEXT* certificate) : certificate(certificate) {}
    ~CertificateBox() {
        if (certificate) qv::crypto::CertFreeCertificateContext(certificate);
    }
    CertificateBox(const CertificateBox&) = delete;
    CertificateBox& operator=(const CertificateBox&) = delete;
    const CERT_CONTEXT* certificate;
};

// The archive's accessor, except that the fragment being played is read
// through the descriptor libvlc plays it from: the bytes checked are those
// of the very file shown, whatever replaces its name meanwhile.
class PlayedFragmentAccessor : public VideoDataAccessorAbstract {
public:
    PlayedFragmentAccessor(std::shared_ptr<VideoDataAccessorAbstract> inner, std::string fileName,
                           std::shared_ptr<OpenedFragment> played)
        : inner(std::move(inner)), fileName(std::move(fileName)), played(std::move(played)) {}

    // Every override but getVideoFilePath forwards to the wrapped accessor unchanged.
    bool getVideoFileData(const std::string& name, std::vector<unsigned char>& data) override {
        return inner->getVideoFileData(name, data);
    }
    bool getVideoFileSign(const std::string& name, std::vector<unsigned char>& signature,
                          std::string& cause) override {
        return inner->getVideoFileSign(name, signature, cause);
    }
    std::set<std::string> getVideoDates() override { return inner->getVideoDates(); }
    std::shared_ptr<VLC::MediaList> getPlaylist(long from, long to) override {
        return inner->getPlaylist(from, to);
    }
    void exportToFile(const std::set<std::string>& names, const std::string& text,
                      const std::filesystem::path& file) override {
        inner->exportToFile(names, text, file);
    }
    std::string getCause() override { return inner->getCause(); }
    void addBookmark(const DbBookmark& bookmark) override { inner->addBookmark(bookmark); }
    void delBookmark(const DbBookmark& bookmark) override { inner->delBookmark(bookmark); }
    void updateBookmark(const DbBookmark& bookmark) override { inner->updateBookmark(bookmark); }
    std::set<DbBookmark> getBookmarks(const std::string& name) override { return inner->getBookmarks(name); }
    CVersion version() override { return inner->version(); }
    std::shared_ptr<VideoDataAccessorAbstract> forArchive(const std::filesystem::path& dir) override {
        return inner->forArchive(dir);
    }
    // Example: for the played fragment's name, when the store also knows a path for it, the result
    // is the descriptor path of `played`; for any other name, or when the store returns an empty
    // path, the store's own path is returned.
    std::filesystem::path getVideoFilePath(const std::string& name) override {
        // Only where the store itself names a fragment file by that name.
        if (name == fileName && !inner->getVideoFilePath(name).empty()) return played->descriptorPath();
        return inner->getVideoFilePath(name);
    }

private:
    // The wrapped accessor, the played record's file name and the fragment libvlc opened; set once
    // at construction.
    const std::shared_ptr<VideoDataAccessorAbstract> inner;
    const std::string fileName;
    const std::shared_ptr<OpenedFragment> played;
};

}  // namespace

// The verification's results for the player's widgets. The worker only
// computes: each result is posted to the GUI thread, which draws it while the
// verification's entry is still the one shown and drops it otherwise.
class VlcQvPlayer::PlayerVerificationView : public VerificationStatusView {
public:
    // `number` is the entry number this view was made for; each posted draw compares it with the
    // current one.
    PlayerVerificationView(VlcQvPlayer& player, unsigned number) : player(player), number(number) {}

    void showLoading(bool loading) override {
        post([loading](VlcQvPlayer& p) { p.view.setLoading(loading); });
    }

    // A new run starts with no timestamp time until stampedTime reports one.
    void started() override {
        post([](VlcQvPlayer& p) { p.timestampTime = 0; });
    }

    // Bookmarks are reloaded on the GUI thread, and only while the entry is still current.
    void loadBookmarks() override {
        post([](VlcQvPlayer& p) { p.loadBookmarks(); });
        activateDetailMenus();
    }

    // The box travels in the posted lambda. If the entry is no longer current the lambda never
    // takes the certificate, and the box frees it when the lambda is destroyed, so no certificate
    // is leaked. Otherwise the previous one is freed under certMutex and ownership moves to the
    // player.
    void replaceSignerCertificate(const CERT_CONTEXT* certificate) override {
        auto box = std::make_shared<CertificateBox>(certificate);
        post([box](VlcQvPlayer& p) {
            std::lock_guard<std::mutex> lock(p.certMutex);
            if (p.signerCertificate) qv::crypto::CertFreeCertificateContext(p.signerCertificate);
            p.signerCertificate = box->certificate;
            box->certificate = nullptr;
        });
    }

    // The records are copied into the lambda, since the worker's vector may be gone by the time
    // the GUI thread runs it.
    void showTelemetry(const std::vector<TelemetryData>& records, bool internetOk) override {
        post([records, internetOk](VlcQvPlayer& p) { p.view.setStripTelemetry(records, internetOk); });
    }

protected:
    // The time is narrowed to int32_t to fit timestampTime.
    void stampedTime(time_t time) override {
        post([time](VlcQvPlayer& p) { p.timestampTime = static_cast<int32_t>(time); });
    }

    // `display` is copied now, on the worker: later changes the worker makes do not alter what
    // this post draws.
    void render(Part part) override {
        const VerificationDisplay shown = display;
        post([part, shown](VlcQvPlayer& p) { apply(p.view, part, shown); });
    }

private:
    // Runs `draw` on the GUI thread if the entry is still the one shown.
    void post(std::function<void(VlcQvPlayer&)> draw) {
        // The pointer and number are captured by value; entryCurrent is checked when the lambda
        // runs on the GUI thread, not when it is posted.
        VlcQvPlayer* p = &player;
        const unsigned n = number;
        postToGui([p, n, draw = std::move(draw)] {
            if (p->entryCurrent(n)) draw(*p);
        });
    }

    // Each Part updates only its own widgets; the info window may be absent (null), in which case
    // only the main view's statuses and menus change.
    static void apply(MainWindowView& view, Part part, const VerificationDisplay& display) {
        VideoInfoWindow* info = view.videoInfoWindow;
        switch (part) {
            case Part::DetailMenus:
                view.setDetailMenusActive(display.detailMenusActive);
                break;
            case Part::Indicators:
                view.showIndicatorRows(display.indicatorsShown);
                break;
            case Part::Member:
                if (info) {
                    info->innOutput->value(display.inn.c_str());
                    info->kppOutput->value(display.kpp.c_str());
                }
                break;
            case Part::Signature:
                view.showStatus(view.signatureStatus, display.signatureStatus);
                if (info) {
                    setVerdict(info->signatureText, display.signatureText);
                    info->senderOutput->value(display.sender.c_str());
                    // An empty sender clears the tooltip instead of showing an empty one.
                    info->senderOutput->copy_tooltip(display.sender.empty() ? nullptr
                                                                            : display.sender.c_str());
                }
                view.setMenuItemActive("Сертификат", display.certificateActive);
                if (view.menuBar) view.menuBar->redraw();
                break;
            case Part::Timestamp:
                view.showStatus(view.timestampStatus, display.timestampStatus);
                if (info) setVerdict(info->timestampText, display.timestampText);
                break;
            case Part::Hash:
                view.showStatus(view.hashStatus, display.hashStatus);
                if (info) setVerdict(info->authenticityText, display.authenticityText);
                break;
        }
    }

    VlcQvPlayer& player;
    const unsigned number;
};

// Runs on the GUI thread, posted by onNextItem. Raising entryNumber first makes every draw still
// queued from an older verification fail entryCurrent; the HTTP requests are then cancelled and
// the display reset to loading before the new entry's data is set.
void VlcQvPlayer::nextItemSet(int index, const std::shared_ptr<VLC::Media>& media) {
    // From here on the display serves this entry only.
    const unsigned number = ++entryNumber;
    stopHttpRequests();
    resetVerificationDisplay(true);

    // libvlc's playlist reader cuts titles at "," and " - ": the entry's own
    // "#EXTINF" line holds the whole title.
    std::string title;
    // The playlist file is read only for an extracted archive; otherwise, or if no title is found
    // there, libvlc's own Title meta is used.
    if (index >= 0 && !tmpPath.empty()) title = playlistEntryTitle(tmpPath / kPlaylistMember, index);
    if (title.empty() && index >= 0 && mediaList)
        if (const std::shared_ptr<VLC::Media> item = mediaList->itemAtIndex(index))
            title = item->meta(VLC::Meta::Title);
    // A refusal recorded when the list was read takes precedence; an entry with no media and no
    // such refusal gets a generic one.
    std::string refusal = index >= 0 && static_cast<std::size_t>(index) < entryRefusals.size()
                              ? entryRefusals[static_cast<std::size_t>(index)]
                              : std::string();
    if (refusal.empty() && !media) refusal = "the fragment cannot be played";

    // The GUID is read under httpMutex and written back below under the same lock together with
    // the record.
    std::string guid;
    {
        std::lock_guard<std::mutex> lock(http->httpMutex);
        guid = pluginGuid;
    }
    // An entry that is not played is not verified: its statuses are errors.
    std::shared_ptr<DbVideoMetaData> record;
    // With a refusal no record is made, so the period is cleared, the verification gets a null
    // record and no played-fragment wrapper is built.
    if (refusal.empty())
        record.reset(DbVideoMetaData::fromExtInf(title, guid));
    else
        LOG_ERROR("Ошибка проверки видеофрагмента: элемент списка %d не воспроизводится: %s", index,
                  convertFromUtf8(refusal).c_str());
    {
        // The record and its GUID change together, as the verification reads them.
        std::lock_guard<std::mutex> lock(http->httpMutex);
        pluginGuid = guid;
        std::atomic_store(&currentMetaData, record);
    }

    if (record)
        view.showPeriod(record->startTime, record->endTime);
    else
        view.clearPeriod();
    if (view.playlistTable) view.playlistTable->SetMediaPos(index);
    // The title names the entry shown from now on.
    updateTitle();
    // Wakes the toolkit's loop so the new title and position are drawn without waiting for another
    // event.
    Fl::awake();

    VerificationEntry entry;
    entry.record = record;
    entry.pluginGuid = guid;
    entry.accessor = archiveAccessor();
    // The media's attachment is taken to be the OpenedFragment from which libvlc plays it.
    const auto played = media ? std::static_pointer_cast<OpenedFragment>(media->attachment()) : nullptr;
    // The wrapper is used only when a record, the opened fragment and an accessor are all present;
    // otherwise the plain accessor is verified.
    if (record && played && entry.accessor)
        entry.accessor = std::make_shared<PlayedFragmentAccessor>(entry.accessor, record->fileName, played);
    entry.number = number;
    // The verification runs on the global executor, not on the player's libvlc executor; if
    // queuing throws, the failure is only logged.
    try {
        ActionExecutorThread::Instance()->add([this, entry] { startedPlayingMedia(entry); });
    } catch (const std::exception& e) {
        LOG_ERROR("Ошибка постановки проверки видеофрагмента в очередь: '%s'", e.what());
    }
}

// Returns at once when a newer entry has replaced this one while the work waited in the queue.
void VlcQvPlayer::startedPlayingMedia(const VerificationEntry& entry) {
    if (!entryCurrent(entry.number)) return;
    PlayerVerificationView view(*this, entry.number);
    if (!entry.accessor) {
        LOG_ERROR("Ошибка проверки видеофрагмента: '%s'", "Data accessor not set");
        view.showUnverifiable();
    } else {
        const unsigned number = entry.number;
        // The cancel predicate turns true as soon as entryNumber moves on, so server requests of a
        // superseded entry stop.
        FragmentVerification(*entry.accessor,
                             HttpRequestSlots{http, [this, number] { return !entryCurrent(number); }}, view)
            .run(entry);
    }
    // The title is refreshed after the run, again only if the entry is still the one shown.
    const unsigned number = entry.number;
    postToGui([this, number] {
        if (entryCurrent(number)) updateTitle();
    });
}

// Any number given out earlier stops being current, so its posted draws are dropped and its
// requests are cancelled.
void VlcQvPlayer::abandonVerification() {
    ++entryNumber;
    stopHttpRequests();
}

// `loading` selects whether the cleared indicators show the loading state; nextItemSet passes
// true, stoppedPlayingMedia false.
void VlcQvPlayer::resetVerificationDisplay(bool loading) {
    timestampTime = 0;
    dropSignerCertificate();
    view.clearVerification(loading, http->internetOk);
}

// Takes the same certMutex as replaceSignerCertificate's posted swap, so a certificate is never
// freed twice.
void VlcQvPlayer::dropSignerCertificate() {
    std::lock_guard<std::mutex> lock(certMutex);
    if (signerCertificate) qv::crypto::CertFreeCertificateContext(signerCertificate);
    signerCertificate = nullptr;
}

// The extraction's accessor set by setTmpPath comes first. Without one, the store's accessor is
// returned through an aliasing pointer with an empty control block, which never deletes it.
std::shared_ptr<VideoDataAccessorAbstract> VlcQvPlayer::archiveAccessor() {
    std::shared_ptr<VideoDataAccessorAbstract> accessor = std::atomic_load(&archiveAccessor_);
    if (accessor) return accessor;
    // Not owned: the store's accessor lives as long as the controller.
    if (dataAccessor_) return std::shared_ptr<VideoDataAccessorAbstract>(std::shared_ptr<void>(), dataAccessor_);
    return nullptr;
}

void VlcQvPlayer::updateTitle() {
    std::string text = convertToUtf8(PLAYER_PRODUCT_NAME);
    if (dataAccessor_) text += " " + dataAccessor_->version().asString();
    if (!documentId.empty()) text += " Документ \"" + documentId + "\"";
    if (!archivePath.empty()) {
        text += ": " + archivePath.u8string();
        const std::shared_ptr<DbVideoMetaData> record = std::atomic_load(&currentMetaData);
        if (record)
            // The file name comes from the playlist title: it is UTF-8 already.
            text += " - " + record->fileName + " - " +
                    convertToUtf8(printUnixtime(record->startTime, "%d.%m.%Y"));
    }
    view.setTitle(text);
}

// The GUID is copied under httpMutex, so the request uses the value set together with the current
// record.
VeryfyHashResult::Value VlcQvPlayer::verifyHashOnRemote(int32_t startTime, const std::string& hash,
                                                        bool& cancelled) {
    std::string guid;
    {
        std::lock_guard<std::mutex> lock(http->httpMutex);
        guid = pluginGuid;
    }
    return verifyHashOnServer({http}, startTime, hash, guid, cancelled);
}

std::vector<TelemetryData> VlcQvPlayer::loadTelemetry(int32_t startTime, int32_t endTime, bool& cancelled) {
    std::string guid;
    {
        std::lock_guard<std::mutex> lock(http->httpMutex);
        guid = pluginGuid;
    }
    return loadTelemetryFromServer({http}, startTime, endTime, guid, cancelled);
}

void VlcQvPlayer::stopHttpRequests() { cancelHttpRequests({http}); }

// Bookmarks come from the current record's file through the archive accessor; with no record or no
// accessor the list is emptied, and the indicators window is redrawn afterwards on the GUI thread.
void VlcQvPlayer::loadBookmarks() {
    const std::shared_ptr<DbVideoMetaData> record = std::atomic_load(&currentMetaData);
    const std::shared_ptr<VideoDataAccessorAbstract> accessor = archiveAccessor();
    if (record && accessor)
        bookmarks = accessor->getBookmarks(record->fileName);
    else
        bookmarks.clear();
    view.refreshBookmarks();
    VlcQvPlayer* self = this;
    postToGui([self] {
        if (self->view.indicatorsWindow) self->view.indicatorsWindow->redraw();
    });
}
