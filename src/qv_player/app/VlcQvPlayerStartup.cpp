#include "qv_player/app/VlcQvPlayerStartup.h"

#include "Utils/ActionExecutorThread.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/ProductConstants.h"
#include "CryptoGui/CryptoGui.h"
#include "UtilsGui/CrashHandler.h"
#include "UtilsGui/FlLockGuard.h"
#include "UtilsGui/PlatformHooks.h"
#include "UtilsGui/StandardDialogs.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "UtilsNet/OsInfo.h"
#include "cryptov2/CryptoTSPConfiguration.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/RevocationFetch.h"
#include "qv_common/ServiceEndpoints.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/logic/TradersConfiguration.h"
#include "qv_player/app/VlcQvPlayer.h"

#include <FL/Fl.H>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

bool useLog = false;

int arg_callback(int, char** argv, int& i) {
    if (std::strcmp(argv[i], "/log") != 0) return 0;
    useLog = true;
    ++i;
    return 1;
}

// The standard dialogs on this (GUI) thread, and the windows through which the
// cryptography layer asks the user (certificate viewer, PIN, confirmations).
void initFltk() {
    initStandardDialogs();
    qv::crypto::installCryptoGui();
}

namespace {

const char* const TITLE = "Видеоплеер RUR IZ";

// Server configuration and the crypto provider checks.
void loadConfigurations() {
    TradersConfiguration::Instance()->load(
        getCurlRequest<CurlHttpGetRequest>(QV_TRADERS_URL, "/plugin-data/v1/traders", 5));
    if (!CryptoV2::haveGostCrypto()) {
        infoAlert(convertFromUtf8(TITLE),
                  convertFromUtf8("ВНИМАНИЕ! Не установлен ГОСТ криптопровайдер. Некоторые функции "
                                  "видеоплеера будут недоступны."));
    } else if (CryptoV2::haveVipnet() && CryptoV2::haveCryptopro()) {
        infoAlert(convertFromUtf8(TITLE),
                  convertFromUtf8("ВНИМАНИЕ! Установлены одновременно КриптоПро CSP и VipNet CSP. "
                                  "Работоспособность видеоплеера будет ограничена."));
    } else {
        CryptoTSPConfiguration::Instance()->load(getCurlRequest<CurlHttpGetRequest>(
            QV_TSP_CONFIGURATION_URL, "/plugin-data/v1/tsp/configuration", 10));
    }
}

void run() {
    auto accessor = std::make_unique<FileSystemDataAccessor>(playerAccessorContext());
    LOG_INFO("Player version: %s", accessor->version().asString().c_str());
    LOG_INFO("OS version: %s", GetOSVersion().c_str());
    LOG_INFO("CryptoPro version: %s", CryptoV2::cryptoProVersion().c_str());
    loadConfigurations();

    VlcQvPlayer* player = nullptr;
    {
        // Held for this block only and let go on every way out of it, an
        // exception included: the executors are stopped afterwards, and work
        // of theirs may be waiting for the lock.
        FlLockGuard lock;
        player = VlcQvPlayer::Instance();
        player->dataAccessor(accessor.release());
        player->showPlayer("");
        Fl::run();
        // The verification still running asks the server nothing more; it
        // ends before its archive's files go.
        player->abandonVerification();
    }
    ActionExecutorThread::Instance()->stop();
    player->clearTmpDir();
    if (player->playerStuck()) {
        // A libvlc call on the player's executor never returned: nothing
        // after this would end (the executor, libvlc's release). The log is
        // written out, then the process ends.
        LOG_ERROR("A libvlc call has not returned: the player exits without waiting for it");
        std::fputs("A libvlc call has not returned: the player exits without waiting for it\n", stderr);
        LogThread::Instance()->stop();
        std::_Exit(0);
    }
}

}  // namespace

int runPlayer(int argc, char** argv) {
    UPDATER_LOG_NAME = "updater-player";
    VLC_LOG_NAME = "vlc-player";
    InitUnhandledExceptionFilter();
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    xplatformInit();
    initFltk();

    int i = 1;
    Fl::args(argc, argv, i, arg_callback);

    LogThread::Instance()->InitLogObject(useLog ? static_cast<AbstractLogImpl*>(new LocalLogImpl)
                                                : static_cast<AbstractLogImpl*>(new VoidLogImpl));
    LogThread::Instance()->start();
    LogSchedulerThread::Instance()->start();
    ActionExecutorThread::Instance()->start();

    try {
        run();
    } catch (const std::exception& e) {
        LOG_ERROR("Exception running player: %s", e.what());
        FlLockGuard lock;
        errorAlert(convertFromUtf8("Ошибка видеоплеера RUR IZ"),
                   convertFromUtf8("Ошибка: ") + e.what() + convertFromUtf8(". Видеоплеер будет остановлен."),
                   true, true);
    }

    ActionExecutorThread::Instance()->stop();
    // CRL downloads still running end now; they mark no point.
    qv::crypto::stopRevocationDownloads();
    LOG_INFO("Остановка потока логирования");
    LogThread::Instance()->stop();
    LogSchedulerThread::Instance()->stop();
    xplatformRelease();
    return 0;
}
