/*
 * Builds a multipart POST whose file parts libcurl streams from open file descriptors through the
 * read and seek callbacks, so a file is never loaded into memory. addFileParam opens each file as
 * the acting user, checks its size against FILE_SIZE_LIMIT, keeps a FileSource in `sources` and
 * passes that entry's address to the callbacks as their source. Any failure there sets
 * unreadableFile, and perform then ends the request with CURLE_READ_ERROR without a transfer.
 * Otherwise perform attaches the form and hands over to CurlHttpRequest::perform; the destructor
 * frees the form.
 */
#include "install_helper/CurlHttpPostMultipartRequest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Utils/Log.h"
#include "install_helper/UserFiles.h"

CurlHttpPostMultipartRequest::CurlHttpPostMultipartRequest(const std::string& url, unsigned timeoutSec,
                                                           bool useProxy, bool browserUA, bool nativeCurl)
    : CurlHttpRequest(url, timeoutSec, useProxy, browserUA, nativeCurl) {}

CurlHttpPostMultipartRequest::~CurlHttpPostMultipartRequest() {
    // An exception escaping a destructor would call std::terminate, so any failure while freeing
    // is swallowed.
    try {
        if (form) my_curl_mime_free(nativeCurl, form);
    } catch (...) {
    }
}

size_t CurlHttpPostMultipartRequest::readSource(char* buffer, size_t size, size_t count, void* source) {
    auto* file = static_cast<FileSource*>(source);
    // Bytes left come from the tracked position, e.g. size 10 and position 8 with a 4096-byte
    // buffer gives want 2.
    const curl_off_t left = file->size - file->position;
    if (left <= 0) return 0;
    const size_t want = static_cast<size_t>(std::min<curl_off_t>(left, static_cast<curl_off_t>(size * count)));
    ssize_t n;
    do {
        // pread reads at the tracked offset and leaves the descriptor's own offset alone, so a
        // seek only has to set position; a read interrupted by a signal is retried.
        n = ::pread(file->fd.get(), buffer, want, static_cast<off_t>(file->position));
    } while (n < 0 && errno == EINTR);
    // A read error, or a file that shrank below the size announced: the body
    // cannot be completed.
    if (n <= 0) return CURL_READFUNC_ABORT;
    file->position += n;
    return static_cast<size_t>(n);
}

int CurlHttpPostMultipartRequest::seekSource(void* source, curl_off_t offset, int origin) {
    auto* file = static_cast<FileSource*>(source);
    // Only absolute offsets inside the file are accepted, which lets libcurl rewind the body; an
    // offset equal to size is allowed, and the next read then returns 0.
    if (origin != SEEK_SET || offset < 0 || offset > file->size) return CURL_SEEKFUNC_CANTSEEK;
    file->position = offset;
    return CURL_SEEKFUNC_OK;
}

void CurlHttpPostMultipartRequest::addFileParam(const std::string& name, const std::filesystem::path& path,
                                                const std::string& contentType) {
    curlAdapterCheck(nativeCurl);
    const std::string pathForLog = convertFromUtf8(path.u8string());
    FileSource source;
    std::int64_t size = 0;
    source.fd.reset(install_helper::openFileForUser(path, install_helper::actingUser(), size));
    if (!source.fd.valid()) {
        LOG_ERROR("Cannot read file '%s': %s", pathForLog.c_str(), std::strerror(errno));
        unreadableFile = true;
        return;
    }
    // An oversized file is refused by setting the flag rather than throwing, so the failure
    // surfaces when perform is called.
    if (size > FILE_SIZE_LIMIT) {
        LOG_ERROR("File '%s' is too large to send: %lld bytes, the limit is %lld bytes", pathForLog.c_str(),
                  static_cast<long long>(size), static_cast<long long>(FILE_SIZE_LIMIT));
        unreadableFile = true;
        return;
    }
    source.size = static_cast<curl_off_t>(size);
    if (!form && !(form = my_curl_mime_init(nativeCurl, curl))) throw std::bad_alloc();
    FileSource& kept = sources.emplace_back(std::move(source));
    // The part's file name is the file's own name, in UTF-8 as on disk.
    const std::string fileName = path.filename().string();
    curl_mimepart* part = my_curl_mime_addpart(nativeCurl, form);
    // Each step runs only while the previous ones succeeded, so the first failing code is the one
    // logged.
    CURLcode code = part ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (code == CURLE_OK) code = my_curl_mime_name(nativeCurl, part, name.c_str());
    if (code == CURLE_OK) code = my_curl_mime_filename(nativeCurl, part, fileName.c_str());
    if (code == CURLE_OK) code = my_curl_mime_type(nativeCurl, part, contentType.c_str());
    // The announced length is kept.size, so libcurl expects exactly that many bytes, and a file
    // that has since shrunk aborts in readSource.
    if (code == CURLE_OK)
        code = my_curl_mime_data_cb(nativeCurl, part, kept.size, &CurlHttpPostMultipartRequest::readSource,
                                    &CurlHttpPostMultipartRequest::seekSource, nullptr, &kept);
    if (code != CURLE_OK) {
        LOG_ERROR("Error adding mime part '%s' from file '%s': '%d'", name.c_str(), pathForLog.c_str(),
                  static_cast<int>(code));
        unreadableFile = true;
    }
}

void CurlHttpPostMultipartRequest::perform() {
    // A report without its file is not sent.
    if (unreadableFile) {
        performWithoutTransfer(CURLE_READ_ERROR);
        return;
    }
    // A form without parts is posted as an empty multipart body.
    if (!form && !(form = my_curl_mime_init(nativeCurl, curl))) throw std::bad_alloc();
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_MIMEPOST, form);
    sendsBody();
    CurlHttpRequest::perform();
}
