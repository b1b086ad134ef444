#pragma once
// Named endpoints of the information system's server. Each name is also the
// name of a per-user override (a text value under the per-user key
// "Software\AppDataLow\qv_plugin") that replaces the endpoint's whole URL.

#include "UtilsNet/CurlHttpRequest.h"

#include <memory>
#include <string>

constexpr const char* QV_TRADERS_URL = "QV_TRADERS_URL";
constexpr const char* QV_TSP_CONFIGURATION_URL = "QV_TSP_CONFIGURATION_URL";
constexpr const char* QV_GET_TELEMETRY_URL = "QV_GET_TELEMETRY_URL";
constexpr const char* QV_HASH_VERIFY_URL = "QV_HASH_VERIFY_URL";
constexpr const char* QV_PLAYERUPDATE_VERSION_TXT = "QV_PLAYERUPDATE_VERSION_TXT";
constexpr const char* QV_UPDATE_VERSION_TXT = "QV_UPDATE_VERSION_TXT";
constexpr const char* QV_SUPPORT_MESSAGES_URL = "QV_SUPPORT_MESSAGES_URL";
constexpr const char* QV_SUPPORT_CHANGE_PASSWORD_URL = "QV_SUPPORT_CHANGE_PASSWORD_URL";
constexpr const char* QV_SUPPORT_CREATE_REQUEST_URL = "QV_SUPPORT_CREATE_REQUEST_URL";
// Overrides read directly by their programs, not through getCurlRequest.
constexpr const char* QV_NEXUS_RAW_URL = "QV_NEXUS_RAW_URL";
constexpr const char* QV_INSTALL_FAILED_URL = "QV_INSTALL_FAILED_URL";

// The default service base URL (scheme and host, no trailing slash), a build
// setting.
std::string defaultServiceBaseUrl();

// The endpoint's URL: its non-empty override as it stands, else the default
// service base URL followed by the path. Logs which it chose (user-info of
// the URL left out). Registry errors reach the caller.
std::string getServiceUrl(const std::string& urlName, const std::string& path);

// A new request, set up and not yet performed, for a named endpoint: proxy
// detection on, the product's own user agent, native libcurl calls.
template <class T>
std::shared_ptr<T> getCurlRequest(const std::string& urlName, const std::string& path, unsigned timeoutSec);

template <>
inline std::shared_ptr<CurlHttpGetRequest> getCurlRequest<CurlHttpGetRequest>(const std::string& urlName,
                                                                              const std::string& path,
                                                                              unsigned timeoutSec) {
    return std::make_shared<CurlHttpGetRequest>(getServiceUrl(urlName, path), timeoutSec, true, false, true);
}

template <>
inline std::shared_ptr<CurlHttpPostRequest> getCurlRequest<CurlHttpPostRequest>(const std::string& urlName,
                                                                                const std::string& path,
                                                                                unsigned timeoutSec) {
    return std::make_shared<CurlHttpPostRequest>(getServiceUrl(urlName, path), timeoutSec, true, false);
}
