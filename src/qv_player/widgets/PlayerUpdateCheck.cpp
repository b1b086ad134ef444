/*
 * Checks the update repository for a newer player and tells the user. The repository base can be
 * overridden per user, and the notice page is built from a configured host.
 * latestPublishedPlayerVersion turns any read failure into an empty version, so checkPlayerUpdate
 * shows its notice only for a readable, strictly newer one.
 */
#include "qv_player/widgets/PlayerUpdateCheck.h"

#include "Utils/Log.h"
#include "Utils/Registry.h"
#include "Utils/StringUtils.h"
#include "UtilsGui/StandardDialogs.h"
#include "UtilsNet/UpdateQueries.h"
#include "qv_common/ServiceEndpoints.h"
#include "qv_config.h"

std::string updateRepositoryBase() {
    return serviceGetUrlRedefinition(QV_NEXUS_RAW_URL, defaultRepositoryBaseUrl() + "/nexus");
}

std::string updateNoticeUrl() {
    std::string host = QV_PROCUREMENT_DOC_URL;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + "/epz/main/public/document/view.html?sectionId=920";
}

CVersion latestPublishedPlayerVersion(const CVersion& local) {
    CVersion latest;
    try {
        latest = versionFromNexusRaw(updateRepositoryBase(), "player_version_latest.txt");
    } catch (const std::exception& e) {
        LOG_ERROR("Ошибка проверки обновления: '%s'", e.what());
        latest = CVersion();
    }
    LOG_INFO("Версия на сервере '%s' локальная версия '%s'", latest.asString().c_str(),
             local.asString().c_str());
    return latest;
}

void checkPlayerUpdate(const CVersion& local) {
    // An equal version, or the empty one from a failed read, returns at once.
    if (!(latestPublishedPlayerVersion(local) > local)) return;
    urlAlert(convertFromUtf8("Доступно обновление"),
             convertFromUtf8("Новая версия видеоплеера доступна для скачивания на"),
             convertFromUtf8("сайте ЕИС"), updateNoticeUrl(), true);
}
