#include "install_helper/CurlHttpPostMultipartRequest.h"

#include "Utils/Log.h"

// libcurl's form interface is deprecated in favour of its MIME interface; the
// form is what this request is defined by.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

CurlHttpPostMultipartRequest::CurlHttpPostMultipartRequest(const std::string& url, unsigned timeoutSec,
                                                           bool useProxy, bool browserUA, bool nativeCurl)
    : CurlHttpRequest(url, timeoutSec, useProxy, browserUA, nativeCurl) {}

CurlHttpPostMultipartRequest::~CurlHttpPostMultipartRequest() {
    try {
        if (firstPart) my_curl_formfree(nativeCurl, firstPart);
    } catch (...) {
    }
}

void CurlHttpPostMultipartRequest::addFileParam(const std::string& name, const std::filesystem::path& path,
                                                const std::string& contentType) {
    curlAdapterCheck(nativeCurl);
    // libcurl opens the file by its own name, which stays in UTF-8.
    const std::string file = path.string();
    CURLFORMcode code = curl_formadd(&firstPart, &lastPart, CURLFORM_COPYNAME, name.c_str(), CURLFORM_FILE,
                                     file.c_str(), CURLFORM_CONTENTTYPE, contentType.c_str(), CURLFORM_END);
    if (code != CURL_FORMADD_OK)
        LOG_ERROR("Error adding mime part '%s' from file '%s': '%d'", name.c_str(),
                  convertFromUtf8(path.u8string()).c_str(), static_cast<int>(code));
}

void CurlHttpPostMultipartRequest::perform() {
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_HTTPPOST, firstPart);
    CurlHttpRequest::perform();
}

#pragma GCC diagnostic pop
