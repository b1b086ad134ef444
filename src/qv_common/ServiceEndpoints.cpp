/*
 * Resolves a named endpoint to a URL: a non-empty per-user override replaces it whole, otherwise
 * the build's base URL gets the path appended.
 */
#include "qv_common/ServiceEndpoints.h"
#include "qv_config.h"

#include "Utils/Log.h"
#include "Utils/Registry.h"
#include "UtilsNet/UrlHelpers.h"


std::string defaultServiceBaseUrl() { return QV_SERVICE_BASE_URL; }

std::string getServiceUrl(const std::string& urlName, const std::string& path) {
    std::string redefined = serviceGetUrlRedefinition(urlName, "");
    if (!redefined.empty()) {
        LOG_INFO("Using redefine URL: '%s' for urlName: '%s'", urlForLog(redefined).c_str(), urlName.c_str());
        return redefined;
    }
    // The base has no trailing slash, so the path supplies it: path "/x" gives base + "/x".
    std::string url = defaultServiceBaseUrl() + path;
    LOG_INFO("Using direct URL: '%s' for urlName: '%s'", urlForLog(url).c_str(), urlName.c_str());
    return url;
}
