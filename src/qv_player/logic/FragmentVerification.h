#pragma once
// The check of one playlist entry's fragment: detached signature and the
// signer's certificate, trusted timestamp, hash comparison on the server and
// the telemetry of the fragment's period. It runs on the global executor and
// reports each result to a view as soon as it is known; the player's view
// posts it to the GUI thread, which draws it while the entry is still shown.
#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Database/DbVideoMetaData.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CryptoTypes.h"
#include "qv_player/logic/PlayerServerRequests.h"
#include "qv_player/logic/TelemetryData.h"
#include "qv_player/logic/VeryfyHashResult.h"

class VideoDataAccessorAbstract;

// What the next-item handler hands to the verification, all taken when the
// entry starts so that nothing read later can change under it: the entry's
// record (null for a title without metadata or an entry that is not played),
// the plug-in GUID of its title, the accessor of the archive it comes from and
// the number under which the player shows its results.
struct VerificationEntry {
    std::shared_ptr<DbVideoMetaData> record;
    std::string pluginGuid;
    std::shared_ptr<VideoDataAccessorAbstract> accessor;
    unsigned number = 0;
};

// Receives the results in the order they are found. Texts are UTF-8.
class VerificationView {
public:
    virtual ~VerificationView() = default;

    // "Загрузка данных" shown while a verification runs, removed after it.
    virtual void showLoading(bool loading) = 0;
    // A verification starts: the timestamp time is reset.
    virtual void started() = 0;
    // "Сведения о видео" and "Метки" deactivated (an entry without metadata).
    virtual void deactivateDetailMenus() = 0;
    // Indicator titles, legend and rows shown (false: hidden).
    virtual void showIndicators(bool shown) = 0;
    // Bookmarks of the fragment loaded; "Сведения о видео" and "Метки" active.
    virtual void loadBookmarks() = 0;
    virtual void showMember(const std::string& inn, const std::string& kpp) = 0;
    // The signer's certificate before a signature check (null) and after a
    // valid one; the view takes it over and frees the one it held.
    virtual void replaceSignerCertificate(const CERT_CONTEXT* certificate) = 0;
    // Signature and timestamp statuses "ОШИБКА" without a check.
    virtual void showSigningError() = 0;
    // Valid: the sender's name; invalid: the sender emptied.
    virtual void showSignature(bool valid, const std::string& sender) = 0;
    // Valid: the stamped time (Unix seconds).
    virtual void showTimestamp(bool valid, time_t stampedTime) = 0;
    virtual void showHash(VeryfyHashResult::Value result) = 0;
    virtual void showTelemetry(const std::vector<TelemetryData>& records, bool internetOk) = 0;
    // Every status unverifiable: signature and timestamp "ОШИБКА", hash "НЕТ ДАННЫХ".
    virtual void showUnverifiable() = 0;
};

// What the verification's results look like on screen: the three status
// boxes, the verdicts, sender, INN and KPP of the video information window,
// and which menu items and indicator rows are active or shown. Texts UTF-8.
struct VerificationDisplay {
    struct Status {
        std::string text;
        unsigned color = 0;  // 0xRRGGBB00
    };
    Status signatureStatus, timestampStatus, hashStatus;
    std::string signatureText, timestampText, authenticityText;
    std::string sender, inn, kpp;
    bool certificateActive = false;  // menu item "Сертификат"
    bool detailMenusActive = false;  // menu items "Сведения о видео" and "Метки"
    bool indicatorsShown = true;     // indicator titles, legend and rows
};

// A view that keeps the display of the results and hands each changed part to
// render(): the player's view posts a copy of it to the GUI thread.
class VerificationStatusView : public VerificationView {
public:
    enum class Part { DetailMenus, Indicators, Member, Signature, Timestamp, Hash };

    void deactivateDetailMenus() override;
    void showIndicators(bool shown) override;
    void showMember(const std::string& inn, const std::string& kpp) override;
    void showSigningError() override;
    void showSignature(bool valid, const std::string& sender) override;
    void showTimestamp(bool valid, time_t stampedTime) override;
    void showHash(VeryfyHashResult::Value result) override;
    void showUnverifiable() override;

    const VerificationDisplay& shown() const { return display; }

protected:
    // Called with the display already changed.
    virtual void render(Part part) = 0;
    // Timestamp time of the fragment (0 when none valid).
    virtual void stampedTime(time_t time) = 0;
    // The detail menus became active (bookmarks loaded first by loadBookmarks).
    void activateDetailMenus();

    VerificationDisplay display;
};

class FragmentVerification {
public:
    FragmentVerification(VideoDataAccessorAbstract& accessor, HttpRequestSlots slots, VerificationView& view);

    // Verifies the entry between showLoading(true) and showLoading(false). A
    // failure that the steps do not handle themselves (an unreadable store, a
    // failing hash computation, ...) is logged and shown as an unverifiable
    // fragment; nothing leaves run(). Once the slots tell that the work is
    // abandoned, it ends at the next step, or the next block of the fragment
    // while it is read, without a verdict or a log line of its own; the
    // signature checks stop waiting for a CRL download then (the log says
    // so), and the download goes on for whoever needs its point next.
    void run(const VerificationEntry& entry);

private:
    bool abandoned() const { return slots.abandoned && slots.abandoned(); }
    void verify(const VerificationEntry& entry);
    // Signature and signer; the Streebog-256 digest of the bytes the check read
    // when it read them all. A verified signer's certificate gives the member
    // shown in place of the title's `memberId`. `signingTime`: the valid
    // timestamp's time, 0 when there is none. False, with nothing shown, when
    // the work was abandoned while the fragment was read.
    bool checkSignature(const std::vector<unsigned char>& signature, const CryptoV2::ContentFile& data,
                        std::vector<unsigned char>& digest, const std::string& memberId, time_t signingTime);
    // Shows the result of the timestamp check (the token stamps the signature
    // value; the fragment's bytes play no part).
    void checkTimestamp(DWORD code, time_t stamped);

    VideoDataAccessorAbstract& accessor;
    const HttpRequestSlots slots;
    VerificationView& view;
};

// The signer's name as the player shows it (UTF-8): the organisation, else
// surname, a blank and given name.
std::string signerDisplayName(const CERT_CONTEXT& certificate);
