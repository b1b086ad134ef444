/*
 * Asks a repository server which plugin version it publishes, and reads versions out of its JSON
 * answers. versionFromNexusRaw and versionFromNexusRegistry each build a GET request and pass it
 * to queryNexusVersion. queryNexusVersion performs the request and turns the body into a version
 * with the parser it is given: either the plain text of a version or the tag-list reader. Both
 * JSON readers go through maxVersionOf, which keeps the highest version that its picker yields. A
 * request that fails gives a default CVersion.
 */
#include "UtilsNet/UpdateQueries.h"
#include "qv_config.h"

#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Json.h"
#include "Utils/Log.h"
#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "UtilsNet/UrlHelpers.h"

#include <functional>
#include <memory>


namespace {

// Shared shape of the two JSON readers: the highest version that `pick`
// gives for the elements of the member `memberName`.
CVersion maxVersionOf(const std::string& json, const wchar_t* memberName,
                      const std::function<bool(const JSONValue*, CVersion&)>& pick) {
    std::unique_ptr<JSONValue> root(JSON::Parse(json));
    // Text that is not a JSON object gives the default version, and nothing is logged.
    if (!root || !root->IsObject()) return CVersion();
    JSONObject members = root->AsObject();
    CVersion maxVersion;
    auto it = members.find(memberName);
    if (it != members.end()) {
        try {
            // A null member reads as an empty list.
            JSONArray elements = it->second ? it->second->AsArray() : JSONArray();
            for (const JSONValue* element : elements) {
                // The try is per element, so one element whose text is not a version (a tag
                // "latest", say) is skipped while the others still count.
                try {
                    CVersion v;
                    // The maximum starts at the default, so only versions above it are ever kept.
                    if (element && pick(element, v) && v > maxVersion) maxVersion = v;
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& e) {
            LOG_ERROR("err: %s", e.what());
            // The maximum is reset so that a list read only in part gives no version.
            maxVersion = CVersion();
        }
    }
    LOG_INFO("Max ver from NEXUS: %s", maxVersion.asString().c_str());
    return maxVersion;
}

}  // namespace

std::string defaultRepositoryBaseUrl() { return QV_REPOSITORY_BASE_URL; }

namespace {

// Performs a version query to NEXUS and logs its outcome; an empty version
// when the server does not answer with success.
CVersion queryNexusVersion(CurlHttpGetRequest& request, CVersion (*versionOf)(const std::string& body)) {
    request.perform();
    if (request.isOk()) {
        // A parser that throws, such as the raw one on text that is not a version, lets the
        // exception out of this function.
        CVersion version = versionOf(request.response());
        LOG_TO(UPDATER_LOG_NAME, 4, "Успешное обращение к серверу NEXUS, полученная версия: '%s'",
               version.asString().c_str());
        return version;
    }
    LOG_TO(UPDATER_LOG_NAME, 2, "Ошибка обращения к серверу NEXUS %d: '%s'", request.responseCode(),
           request.response().c_str());
    return CVersion();
}

}  // namespace

CVersion versionFromNexusRaw(const std::string& base, const std::string& fileName) {
    // The pieces are joined as they stand, so a base that ends in "/" gives a double slash.
    std::string url = base + "/repository/plugin-install/" + "win32-prod" + "/latest/" + fileName;
    auto request = std::make_unique<CurlHttpGetRequest>(url, 5, true, false, true);
    LOG_TO(UPDATER_LOG_NAME, 4, "Проверяем версию плагина на сервере NEXUS RAW: '%s'",
           urlForLog(request->url).c_str());
    return queryNexusVersion(*request, [](const std::string& body) { return CVersion(body); });
}

CVersion versionFromNexusRegistry(const std::string& url) {
    LOG_TO(UPDATER_LOG_NAME, 4, "Проверяем версию плагина на сервере NEXUS docker registry: '%s'",
           urlForLog(url).c_str());
    auto request = std::make_unique<CurlHttpGetRequest>(url, 10, true, false, true);
    return queryNexusVersion(*request, getMaxVersionFromNexusRegsitry);
}

CVersion getMaxVersionFromNexusRegsitry(const std::string& json) {
    return maxVersionOf(json, L"tags", [](const JSONValue* element, CVersion& v) {
        v = CVersion(wide2String(element->AsString()));
        return true;
    });
}

CVersion getMaxVersionFromNexusRaw(const std::string& json) {
    return maxVersionOf(json, L"items", [](const JSONValue* element, CVersion& v) {
        if (!element->IsObject()) return false;
        std::string path = wide2String(JSON::GetStringParam(L"path", element->AsObject()));
        std::vector<std::string> parts = split(path, '/');
        if (parts.size() < 3) return false;
        v = CVersion(parts[1]);
        return true;
    });
}

size_t CurlWrite_CallbackFunc_StdString(void* contents, size_t size, size_t nmemb, std::string* target) {
    size_t total = size * nmemb;
    try {
        target->append(static_cast<const char*>(contents), total);
    } catch (const std::bad_alloc&) {
        // Returning fewer bytes than were passed in makes libcurl abort the transfer with a write
        // error.
        return 0;
    }
    return total;
}
