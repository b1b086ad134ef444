#pragma once
// A POST whose body is a multipart/form-data form of file parts. The form
// belongs to the request from its first part until the request is destroyed.
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>

#include "UtilsNet/CurlHttpRequest.h"
#include "platform/UniqueFd.h"

class CurlHttpPostMultipartRequest : public CurlHttpRequest {
public:
    // A file part carries at most this many bytes (64 MiB).
    static constexpr std::int64_t FILE_SIZE_LIMIT = std::int64_t(64) << 20;

    CurlHttpPostMultipartRequest(const std::string& url, unsigned timeoutSec, bool useProxy, bool browserUA,
                                 bool nativeCurl);
    ~CurlHttpPostMultipartRequest() override;

    // Adds a file part (field name, the file's name, content type) with the
    // file's bytes, read while the request is sent. The file is opened here,
    // for the user the installer acts for (install_helper/UserFiles.h): a file
    // that this user may not read, a named pipe, a device, a directory, a
    // missing file or one larger than FILE_SIZE_LIMIT (logged with its size)
    // makes perform() send nothing and give no status (-1); so does a part
    // that libcurl refuses, which is logged. Throws "not implemented" when
    // libcurl may not be called.
    void addFileParam(const std::string& name, const std::filesystem::path& path,
                      const std::string& contentType);
    void perform() override;

private:
    // An opened file that a part reads from, at most `size` bytes.
    struct FileSource {
        qv::UniqueFd fd;
        curl_off_t size = 0;
        curl_off_t position = 0;
    };
    static size_t readSource(char* buffer, size_t size, size_t count, void* source);
    static int seekSource(void* source, curl_off_t offset, int origin);

    curl_mime* form = nullptr;
    std::list<FileSource> sources;
    bool unreadableFile = false;
};
