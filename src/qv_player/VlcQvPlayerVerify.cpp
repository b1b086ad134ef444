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
#include "UtilsGui/FlLockGuard.h"
#include "platform/crypto/CertContext.h"
#include "qv_player/BookmarkViews.h"
#include "qv_player/FragmentVerification.h"
#include "qv_player/Helpers.h"
#include "qv_player/IndicatorsSlider.h"
#include "qv_player/IndicatorsWindow.h"
#include "qv_player/MainWindow.h"
#include "qv_player/PlayerServerRequests.h"
#include "qv_player/PlayerStatuses.h"
#include "qv_player/PlaylistTable.h"
#include "qv_player/VideoDataAccessorAbstract.h"
#include "qv_player/VideoInfoWindow.h"
#include "qv_player/VlcQvPlayer.h"
#include "qv_player/VlcQvPlayerSupport.h"

namespace {

// Path of the playlist inside the tmpPath directory, joined to it in nextItemSet to read an
// entry's own "#EXTINF" title.
const char* const kPlaylistMember = "video/playlist.m3u";

// Does nothing when there is no bar or no item with exactly this label. find_item returns a const
// pointer, so the cast is needed to toggle the item in place.
void setMenuItem(Fl_Menu_Bar* menuBar, const char* label, bool active) {
    if (!menuBar) return;
    auto* item = const_cast<Fl_Menu_Item*>(menuBar->find_item(label));
    if (!item) return;
    if (active)
        item->activate();
    else
        item->deactivate();
}

// copy_label makes the box keep its own copy, so the status string may change or go away after the
// call. The colour is the status's integer value taken as an Fl_Color.
void setStatus(Fl_Box* box, const VerificationDisplay::Status& status) {
    if (!box) return;
    box->copy_label(status.text.c_str());
    box->labelcolor(static_cast<Fl_Color>(status.color));
    box->redraw();
}

// The text is copied, so the display's string can be rewritten later. No redraw is asked for here.
void setVerdict(Fl_Box* box, const std::string& text) {
    if (box) box->copy_label(text.c_str());
}

// The verification's results written into the player's widgets, each part
// under the toolkit lock and followed by a wake-up of the GUI thread.
class PlayerVerificationView : public VerificationStatusView {
public:
    // Keeps a reference to the player, so the player must outlive the view; startedPlayingMedia
    // creates the view on its own stack for one verification.
    explicit PlayerVerificationView(VlcQvPlayer& player) : player(player) {}

    // The widget is touched inside the posted closure, not here. The closure captures the player
    // pointer and the flag by value, not the view, so it stays valid after the stack-held view is
    // gone.
    void showLoading(bool loading) override {
        VlcQvPlayer* p = &player;
        postToGui([p, loading] {
            if (!p->loadingLabel) return;
            p->loadingLabel->label(loading ? PlayerStatus::kLoading : "");
            p->loadingLabel->redraw();
        });
    }

    // Clears the previous fragment's stamp time before a new verification, so a stale time is not
    // left when no stamp is found.
    void started() override { player.timestampTime = 0; }

    // The player's loadBookmarks refreshes the bookmark line directly, so it runs inside the
    // toolkit lock. activateDetailMenus is called only after that lock is released.
    void loadBookmarks() override {
        {
            FlLockGuard lock;
            player.loadBookmarks();
        }
        activateDetailMenus();
    }

    // The player owns the stored context: the previous one is freed before it is replaced, and
    // both steps happen under certMutex. A null certificate therefore just clears the old one.
    void replaceSignerCertificate(const CERT_CONTEXT* certificate) override {
        std::lock_guard<std::mutex> lock(player.certMutex);
        if (player.signerCertificate) qv::crypto::CertFreeCertificateContext(player.signerCertificate);
        player.signerCertificate = certificate;
    }

    // The strip is updated under the toolkit lock. The wake-up comes after the lock is released,
    // so the GUI thread can redraw.
    void showTelemetry(const std::vector<TelemetryData>& records, bool internetOk) override {
        {
            FlLockGuard lock;
            if (player.indicatorsWindow) player.indicatorsWindow->setTelemetry(records, internetOk);
        }
        Fl::awake();
    }

protected:
    // The stamp time is kept as 32-bit Unix seconds.
    void stampedTime(time_t time) override { player.timestampTime = static_cast<int32_t>(time); }

    // Every part is written under the toolkit lock and followed by Fl::awake, so calls from the
    // verification's worker thread reach the GUI thread.
    void render(Part part) override {
        {
            FlLockGuard lock;
            apply(part);
        }
        Fl::awake();
    }

private:
    // Copies the fields of `display` that belong to `part` into the widgets. The info window is
    // written only when it exists. The main window's status boxes may be null, and setStatus
    // checks for that.
    void apply(Part part) {
        VideoInfoWindow* info = player.videoInfoWindow;
        switch (part) {
            case Part::DetailMenus:
                // These labels must match the menu's item labels exactly, because find_item looks
                // the items up by text.
                setMenuItem(player.menuBar, "Сведения о видео", display.detailMenusActive);
                setMenuItem(player.menuBar, "Метки", display.detailMenusActive);
                if (player.menuBar) player.menuBar->redraw();
                break;
            case Part::Indicators:
                showIndicatorWidgets(display.indicatorsShown);
                break;
            case Part::Member:
                if (info) {
                    info->innOutput->value(display.inn.c_str());
                    info->kppOutput->value(display.kpp.c_str());
                }
                break;
            case Part::Signature:
                setStatus(player.signatureStatus, display.signatureStatus);
                if (info) {
                    setVerdict(info->signatureText, display.signatureText);
                    info->senderOutput->value(display.sender.c_str());
                    // An empty sender gives a null tooltip, so no empty tooltip pops up.
                    info->senderOutput->copy_tooltip(display.sender.empty() ? nullptr
                                                                            : display.sender.c_str());
                }
                setMenuItem(player.menuBar, "Сертификат", display.certificateActive);
                if (player.menuBar) player.menuBar->redraw();
                break;
            case Part::Timestamp:
                setStatus(player.timestampStatus, display.timestampStatus);
                if (info) setVerdict(info->timestampText, display.timestampText);
                break;
            case Part::Hash:
                setStatus(player.hashStatus, display.hashStatus);
                if (info) setVerdict(info->authenticityText, display.authenticityText);
                break;
        }
    }

    // Gathers the row titles, the legend and every graph row of the strip, and skips any null
    // entry. It then redraws both windows, so the space of hidden rows is repainted.
    void showIndicatorWidgets(bool shown) {
        std::vector<Fl_Widget*> widgets{player.indicatorTitles, player.legend};
        if (player.indicatorsWindow)
            for (MulticolorBarGraph* row : player.indicatorsWindow->rows) widgets.push_back(row);
        for (Fl_Widget* w : widgets) {
            if (!w) continue;
            if (shown)
                w->show();
            else
                w->hide();
        }
        if (player.indicatorsWindow) player.indicatorsWindow->redraw();
        if (player.mainWindow) player.mainWindow->redraw();
    }

    VlcQvPlayer& player;
};

// A plain function with no captured state; it finds the player through Instance only when the
// executor runs it.
void verifyCurrentEntry() { VlcQvPlayer::Instance()->startedPlayingMedia(); }

}  // namespace

// Runs when libvlc announces the next entry, and returns at once for a null media. The entry's
// title becomes a metadata record, which is published together with the GUID. The strip, the hash
// status and the playlist highlight are reset, and the verification is queued on the global
// executor. The index is -1 when there is no media list.
void VlcQvPlayer::nextItemSet(const std::shared_ptr<VLC::Media>& media) {
    if (!media) return;
    const int index = mediaList ? mediaList->indexOfItem(*media) : -1;
    // libvlc's playlist reader cuts titles at "," and " - ": the entry's own
    // "#EXTINF" line holds the whole title.
    std::string title;
    // The playlist file is read only when the index is known and the unpacked directory exists.
    // Otherwise, or when that read gives an empty string, libvlc's title is used instead.
    if (index >= 0 && !tmpPath.empty()) title = playlistEntryTitle(tmpPath / kPlaylistMember, index);
    if (title.empty()) title = media->meta(VLC::Meta::Title);

    std::string guid;
    {
        // The GUID is shared with the HTTP requests, so it is read under their mutex.
        std::lock_guard<std::mutex> lock(httpMutex);
        guid = pluginGuid;
    }
    // The record may be null, and later code checks for that. The GUID is stored back afterwards,
    // so any change fromExtInf makes to it becomes the player's GUID.
    const std::shared_ptr<DbVideoMetaData> record(DbVideoMetaData::fromExtInf(title, guid));
    {
        // The record and its GUID change together, as the verification reads them.
        std::lock_guard<std::mutex> lock(httpMutex);
        pluginGuid = guid;
        // An atomic store, because updateTitle and loadBookmarks read the pointer with atomic_load
        // and without the mutex.
        std::atomic_store(&currentMetaData, record);
    }

    if (hashStatus) {
        hashStatus->label("");
        hashStatus->redraw();
    }
    if (indicatorsWindow) {
        indicatorsWindow->setTelemetry({}, internetOk);
        if (record) {
            // The slider's range is the fragment's length in seconds: a start of 1000 and an end
            // of 1600 give a maximum of 600.
            indicatorsWindow->setPeriod(record->startTime, record->endTime);
            if (indicatorsWindow->slider)
                indicatorsWindow->slider->maximum(static_cast<double>(record->endTime - record->startTime));
        } else {
            indicatorsWindow->setPeriod(0, 0);
        }
        indicatorsWindow->sliderValue(0.0, true);
    }
    // Highlights the playing row; with -1 no row is found.
    if (playlistTable) playlistTable->SetMediaPos(index);
    Fl::awake();

    try {
        // The verification runs later, on the executor's thread. If queuing throws, the error is
        // logged and this entry is not verified, while the widgets stay reset.
        ActionExecutorThread::Instance()->add(&verifyCurrentEntry);
    } catch (const std::exception& e) {
        LOG_ERROR("Ошибка постановки проверки видеофрагмента в очередь: '%s'", e.what());
    }
}

// Runs on the executor's thread. The GUID and the record are taken under one lock, so they form
// the pair that nextItemSet wrote together. Without a data accessor the view shows the fragment as
// unverifiable. Otherwise FragmentVerification runs to its end on this thread. The title is
// refreshed on the GUI thread in both cases.
void VlcQvPlayer::startedPlayingMedia() {
    VerificationEntry entry;
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        entry.pluginGuid = pluginGuid;
        entry.record = std::atomic_load(&currentMetaData);
    }
    PlayerVerificationView view(*this);
    if (!dataAccessor_) {
        LOG_ERROR("Ошибка проверки видеофрагмента: '%s'", "Data accessor not set");
        view.showUnverifiable();
    } else {
        // The slots hand the verification the same mutex and request handles that stopHttpRequests
        // cancels through.
        HttpRequestSlots slots{httpMutex, hashRequest, telemetryRequest};
        FragmentVerification(*dataAccessor_, slots, internetOk, view).run(entry);
    }
    postToGui([this] { updateTitle(); });
}

// Builds the title as product name, accessor version, document id and archive path, then the
// fragment's file name and start date as day.month.year. The file name and date appear only when
// an archive is open and a record exists; each other part is skipped when its source is missing or
// empty.
void VlcQvPlayer::updateTitle() {
    std::string text = convertToUtf8(PLAYER_PRODUCT_NAME);
    if (dataAccessor_) text += " " + dataAccessor_->version().asString();
    if (!documentId.empty()) text += " Документ \"" + documentId + "\"";
    if (!archivePath.empty()) {
        text += ": " + archivePath.u8string();
        const std::shared_ptr<DbVideoMetaData> record = std::atomic_load(&currentMetaData);
        if (record)
            text += " - " + convertToUtf8(record->fileName) + " - " +
                    convertToUtf8(printUnixtime(record->startTime, "%d.%m.%Y"));
    }
    if (mainWindow) mainWindow->copy_label(text.c_str());
}

VeryfyHashResult::Value VlcQvPlayer::verifyHashOnRemote(int32_t startTime, const std::string& hash,
                                                        bool& cancelled) {
    std::string guid;
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        guid = pluginGuid;
    }
    // The lock is released before the request starts; the request itself receives httpMutex in its
    // slots.
    return verifyHashOnServer({httpMutex, hashRequest, telemetryRequest}, startTime, hash, guid, cancelled);
}

std::vector<TelemetryData> VlcQvPlayer::loadTelemetry(int32_t startTime, int32_t endTime, bool& cancelled) {
    std::string guid;
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        guid = pluginGuid;
    }
    // Like verifyHashOnRemote: a snapshot of the GUID, then the request with the player's
    // internetOk flag and the caller's cancel flag.
    return loadTelemetryFromServer({httpMutex, hashRequest, telemetryRequest}, startTime, endTime, guid,
                                   internetOk, cancelled);
}

// Cancels through the same mutex and request handles that the two requests above use.
void VlcQvPlayer::stopHttpRequests() { cancelHttpRequests({httpMutex, hashRequest, telemetryRequest}); }

// Without a current record or a data accessor the bookmark list is emptied. The bookmark line is
// refreshed at once, which touches widgets; PlayerVerificationView::loadBookmarks calls this under
// the toolkit lock. The window's redraw is posted to the GUI thread.
void VlcQvPlayer::loadBookmarks() {
    const std::shared_ptr<DbVideoMetaData> record = std::atomic_load(&currentMetaData);
    if (record && dataAccessor_)
        bookmarks = dataAccessor_->getBookmarks(record->fileName);
    else
        bookmarks.clear();
    if (indicatorsWindow && indicatorsWindow->bookmarkLine)
        indicatorsWindow->bookmarkLine->refreshBookmarks();
    VlcQvPlayer* self = this;
    postToGui([self] {
        if (self->indicatorsWindow) self->indicatorsWindow->redraw();
    });
}
