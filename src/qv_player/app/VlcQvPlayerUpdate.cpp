// The update check at start-up and the banner of a running server request.
#include "qv_player/app/VlcQvPlayer.h"

#include "UtilsNet/CurlHttpRequest.h"
#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/widgets/PlayerUpdateCheck.h"

void VlcQvPlayer::checkUpdate() {
    if (dataAccessor_) checkPlayerUpdate(dataAccessor_->version());
}

void VlcQvPlayer::showBanner(CurlHttpRequest* request) {
    view.showBanner(bannerText, [request] {
        if (request) request->cancel();
    });
}

void VlcQvPlayer::hideBanner() { view.hideBanner(); }
