#include "install_helper/CurlHttpPostMultipartRequest.h"

#include "Utils/Log.h"
#include "platform/RegularFile.h"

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
    std::string& bytes = contents.emplace_back();
    if (qv::readRegularFile(path, bytes) != 0) {
        contents.pop_back();
        unreadableFile = true;
        return;
    }
    // The part's file name is the file's own name, in UTF-8 as on disk.
    const std::string fileName = path.filename().string();
    CURLFORMcode code = curl_formadd(&firstPart, &lastPart, CURLFORM_COPYNAME, name.c_str(), CURLFORM_BUFFER,
                                     fileName.c_str(), CURLFORM_BUFFERPTR, bytes.data(), CURLFORM_BUFFERLENGTH,
                                     static_cast<long>(bytes.size()), CURLFORM_CONTENTTYPE, contentType.c_str(),
                                     CURLFORM_END);
    if (code != CURL_FORMADD_OK)
        LOG_ERROR("Error adding mime part '%s' from file '%s': '%d'", name.c_str(),
                  convertFromUtf8(path.u8string()).c_str(), static_cast<int>(code));
}

void CurlHttpPostMultipartRequest::perform() {
    // A report without its file is not sent.
    if (unreadableFile) {
        performWithoutTransfer(CURLE_READ_ERROR);
        return;
    }
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_HTTPPOST, firstPart);
    sendsBody();
    CurlHttpRequest::perform();
}

#pragma GCC diagnostic pop
