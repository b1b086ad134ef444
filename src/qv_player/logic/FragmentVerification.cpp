/*
 * Runs the checks of one playlist entry's fragment and turns each result into display state.
 * FragmentVerification::run wraps verify. verify shows the member, checks the timestamp, the
 * detached signature and the signer, then the hash on the server and the telemetry, and stops
 * between steps once the work is abandoned. The VerificationStatusView setters update the
 * VerificationDisplay first and then call render for the changed part. The signature check's
 * digest is reused for the server hash when it has the expected algorithm; otherwise the file is
 * hashed again.
 */
#include "qv_player/logic/FragmentVerification.h"

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeUtils.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoProfile.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertContext.h"
#include "qv_player/logic/PlayerStatuses.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"

using qv::crypto::CALG_GR3411_2012_256;
using qv::crypto::ERROR_CANCELLED_CODE;

// The first attribute is tried; when it is empty, the other two are joined by a blank, and the
// result is converted to UTF-8.
std::string signerDisplayName(const CERT_CONTEXT& certificate) {
    std::string name = CryptoV2::getCertificateNameString(certificate, "2.5.4.10");
    if (name.empty())
        name = CryptoV2::getCertificateNameString(certificate, "2.5.4.4") + " " +
               CryptoV2::getCertificateNameString(certificate, "2.5.4.42");
    return convertToUtf8(name);
}

namespace {

VerificationDisplay::Status errorStatus() { return {PlayerStatus::kError, PlayerStatus::kErrorColor}; }

}  // namespace

void VerificationStatusView::deactivateDetailMenus() {
    display.detailMenusActive = false;
    render(Part::DetailMenus);
}

void VerificationStatusView::activateDetailMenus() {
    display.detailMenusActive = true;
    render(Part::DetailMenus);
}

void VerificationStatusView::showIndicators(bool shown) {
    display.indicatorsShown = shown;
    render(Part::Indicators);
}

void VerificationStatusView::showMember(const std::string& inn, const std::string& kpp) {
    display.inn = inn;
    display.kpp = kpp;
    render(Part::Member);
}

void VerificationStatusView::showSigningError() {
    display.signatureStatus = errorStatus();
    display.signatureText = PlayerStatus::kSignatureInvalid;
    display.certificateActive = false;
    // No signer is vouched for: the previous fragment's must not stay shown.
    display.sender.clear();
    render(Part::Signature);
    // Also marks the timestamp invalid, with time 0.
    showTimestamp(false, 0);
}

void VerificationStatusView::showSignature(bool valid, const std::string& sender) {
    if (valid)
        display.signatureStatus = {PlayerStatus::kOk, PlayerStatus::kOkColor};
    else
        display.signatureStatus = errorStatus();
    display.signatureText = valid ? PlayerStatus::kSignatureValid : PlayerStatus::kSignatureInvalid;
    display.certificateActive = valid;
    display.sender = sender;
    render(Part::Signature);
}

void VerificationStatusView::showTimestamp(bool valid, time_t time) {
    // An invalid timestamp reports time 0 to the view.
    stampedTime(valid ? time : 0);
    if (valid) {
        display.timestampStatus = {PlayerStatus::kOk, PlayerStatus::kOkColor};
        display.timestampText = std::string(PlayerStatus::kTimestampValidPrefix) +
                                printUnixtime(static_cast<int32_t>(time), "%Y-%m-%d %H:%M:%S");
    } else {
        display.timestampStatus = errorStatus();
        display.timestampText = PlayerStatus::kTimestampInvalid;
    }
    render(Part::Timestamp);
}

void VerificationStatusView::showHash(VeryfyHashResult::Value result) {
    switch (result) {
        case VeryfyHashResult::Match:
            display.hashStatus = {PlayerStatus::kOk, PlayerStatus::kOkColor};
            display.authenticityText = PlayerStatus::kHashMatches;
            break;
        case VeryfyHashResult::Mismatch:
            display.hashStatus = errorStatus();
            display.authenticityText = PlayerStatus::kHashNotConfirmed;
            break;
        case VeryfyHashResult::NoData:
            display.hashStatus = {PlayerStatus::kNoData, PlayerStatus::kErrorColor};
            display.authenticityText = PlayerStatus::kHashNotConfirmed;
            break;
        // Any other value changes nothing and renders nothing.
        default:
            return;
    }
    render(Part::Hash);
}

void VerificationStatusView::showUnverifiable() {
    showSigningError();
    showHash(VeryfyHashResult::NoData);
}

FragmentVerification::FragmentVerification(VideoDataAccessorAbstract& accessor, HttpRequestSlots slots,
                                           VerificationView& view)
    : accessor(accessor), slots(std::move(slots)), view(view) {}

void FragmentVerification::run(const VerificationEntry& entry) {
    // An abandoned entry shows neither the loading state nor any result.
    if (abandoned()) return;
    view.showLoading(true);
    try {
        verify(entry);
    } catch (const CryptoException& e) {
        // A read stopped because the work was abandoned is no failure.
        if (e.errorCode != ERROR_CANCELLED_CODE || !abandoned()) {
            LOG_ERROR("Ошибка проверки видеофрагмента: '%s'", e.what());
            view.showUnverifiable();
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Ошибка проверки видеофрагмента: '%s'", e.what());
        view.showUnverifiable();
    } catch (...) {
        LOG_ERROR("Ошибка проверки видеофрагмента: '%s'", "unknown exception");
        view.showUnverifiable();
    }
    // Reached after every outcome, since all exceptions are caught above.
    view.showLoading(false);
}

void FragmentVerification::verify(const VerificationEntry& entry) {
    view.started();
    const std::shared_ptr<DbVideoMetaData> record = entry.record;
    if (!record) {
        view.deactivateDetailMenus();
        view.showUnverifiable();
        return;
    }
    view.showIndicators(record->marketPlaceCode != "1C");
    view.loadBookmarks();

    std::string inn, innLe, ogrn;
    // The memberId is split, and its first two parts are shown as INN and KPP until a verified
    // signer's certificate replaces them in checkSignature.
    CryptoProfile::parseMemberId(record->memberId, inn, innLe, ogrn);
    view.showMember(convertToUtf8(inn), convertToUtf8(innLe));

    std::vector<unsigned char> signature;
    std::string signingError;
    // Opened once: the checks and the digest read the fragment from this file,
    // block by block, and stop reading it once the work is abandoned.
    CryptoV2::ContentFile data(accessor.getVideoFilePath(record->fileName));
    data.cancelWhen([this] { return abandoned(); });
    bool readOk = data.isOpen();
    // readOk needs both the open file and the stored signature. When it is false and the work is
    // not abandoned, the hash check is skipped, but telemetry is still loaded before the statuses
    // become unverifiable.
    if (readOk) readOk = accessor.getVideoFileSign(record->fileName, signature, signingError);

    // The files may have gone with the archive that was closed meanwhile.
    if (abandoned()) return;
    bool cancelled = false;
    if (readOk) {
        // The error from reading the signature comes first; the record's own error is used only
        // when that one is empty.
        if (signingError.empty()) signingError = record->signError;
        std::vector<unsigned char> digest;
        if (!signingError.empty()) {
            LOG_ERROR("SignError: %s", convertFromUtf8(signingError).c_str());
            view.showSigningError();
        } else {
            // The fragment's waiting for CRL downloads: each point asked once,
            // within one time budget; the waiting ends once the work is
            // abandoned, the downloads themselves run to their own end.
            const qv::crypto::RevocationFetchSession revocationFetch([this] { return abandoned(); });
            // The timestamp is checked first: the signer's revocation is judged at its time.
            time_t stamped = 0;
            // The revocation session above lives only for the timestamp and signature checks. A
            // failed timestamp (nonzero code) passes signing time 0 to the signature check.
            const DWORD stampCode = CryptoV2::pkcs7VerifyTimestamp(signature, {}, stamped);
            // False only when the read was abandoned, and then neither the hash nor the telemetry
            // is checked.
            if (!checkSignature(signature, data, digest, record->memberId, stampCode ? 0 : stamped)) return;
            checkTimestamp(stampCode, stamped);
        }
        if (abandoned()) return;
        // Empty after a signing error, or when the check gave no digest of this algorithm, so the
        // fragment is read again to hash it.
        if (digest.empty()) CryptoV2::hashFile(data, digest, CALG_GR3411_2012_256);
        const VeryfyHashResult::Value result =
            verifyHashOnServer(slots, record->startTime, BufferToHex(digest), entry.pluginGuid, cancelled);
        // A cancelled hash request leaves the hash status as it was and skips telemetry.
        if (!cancelled) view.showHash(result);
    }
    if (!cancelled) {
        const std::vector<TelemetryData> records =
            loadTelemetryFromServer(slots, record->startTime, record->endTime, entry.pluginGuid, cancelled);
        view.showTelemetry(records, slots.state->internetOk);
    }
    if (!readOk) view.showUnverifiable();
}

bool FragmentVerification::checkSignature(const std::vector<unsigned char>& signature,
                                          const CryptoV2::ContentFile& data,
                                          std::vector<unsigned char>& digest, const std::string& memberId,
                                          time_t signingTime) {
    // Cleared first, so a failing check does not keep the previous fragment's certificate.
    view.replaceSignerCertificate(nullptr);
    try {
        const CERT_CONTEXT* verifiedSigner = nullptr;
        CryptoV2::ContentDigest contentDigest;
        DWORD code = CryptoV2::pkcs7VerifyDetachedFile(signature, data, &verifiedSigner, &contentDigest);
        // Owns the signer so every exit below frees it; release hands it to the view only after a
        // full success.
        qv::crypto::CertContextPtr signer(verifiedSigner);
        // Abandoned while the fragment was read: no verdict on bytes not all read.
        if (code == ERROR_CANCELLED_CODE) return false;
        // The digest is of the bytes just read, whatever the verdict on them or on the signer's certificate.
        if (contentDigest.algId == CALG_GR3411_2012_256) digest = contentDigest.value;
        // A nonzero code goes to the same catch as the signer check and shows the signature
        // invalid; other exceptions go up to run.
        if (code) throw CryptoException("", code);
        code = CryptoV2::authenticateSignerCertificate(*signer, signingTime);
        if (code) {
            // The member shown from the memberId is cleared, since the certificate vouches for
            // none.
            view.showMember("", "");
            throw CryptoException(convertFromUtf8("Сертификат подписанта не прошел проверку подлинности"),
                                  code);
        }
        std::string inn, kpp;
        CryptoProfile::signerMember(*signer, memberId, inn, kpp);
        view.showMember(convertToUtf8(inn), convertToUtf8(kpp));
        const std::string sender = signerDisplayName(*signer);
        view.replaceSignerCertificate(signer.release());
        view.showSignature(true, sender);
    } catch (const CryptoException& e) {
        LOG_ERROR("Exception: %s", e.what());
        view.showSignature(false, "");
    }
    // True even after an invalid signature, so the caller still goes on to the timestamp and the
    // hash.
    return true;
}

void FragmentVerification::checkTimestamp(DWORD code, time_t stamped) {
    try {
        // A failing code goes through the catch, so logging and the invalid display sit in one
        // place.
        if (code) throw CryptoException("", code);
        view.showTimestamp(true, stamped);
    } catch (const CryptoException& e) {
        LOG_ERROR("Ошибка проверки штампа времени: '%s'", e.what());
        view.showTimestamp(false, 0);
    }
}
