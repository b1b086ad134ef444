#pragma once
// A POST whose body is a multipart/form-data form of file parts. The form
// belongs to the request from its first part until the request is destroyed.
#include <filesystem>
#include <list>
#include <string>

#include "UtilsNet/CurlHttpRequest.h"

class CurlHttpPostMultipartRequest : public CurlHttpRequest {
public:
    CurlHttpPostMultipartRequest(const std::string& url, unsigned timeoutSec, bool useProxy, bool browserUA,
                                 bool nativeCurl);
    ~CurlHttpPostMultipartRequest() override;

    // Adds a file part (field name, the file's name, content type) with the
    // file's bytes. Only a regular file is read, opened without waiting: a
    // named pipe, a device or a directory, like a file that cannot be read,
    // makes perform() send nothing and give no status (-1). A part the form
    // refuses is logged and left out. Throws "not implemented" when libcurl
    // may not be called.
    void addFileParam(const std::string& name, const std::filesystem::path& path,
                      const std::string& contentType);
    void perform() override;

private:
    curl_httppost* firstPart = nullptr;
    curl_httppost* lastPart = nullptr;
    // The parts' bytes, which the form points into until it is freed.
    std::list<std::string> contents;
    bool unreadableFile = false;
};
