/*
 * Wraps each libcurl call behind a gate: curlAdapterCheck lets the call through when the caller
 * asks for native libcurl or win32() holds, and throws otherwise. Calls that create handles first
 * run libcurl's global initialisation exactly once across threads. The one added behaviour is a
 * test counter that makes the next multi-handle additions fail with CURLM_OUT_OF_MEMORY without
 * reaching libcurl.
 */
#include "UtilsNet/CurlAdapter.h"

#include "platform/Platform.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

void curlAdapterCheck(bool native) {
    if (native || win32()) return;
    throw std::runtime_error("not implemented");
}

// Nothing to set up or release here; libcurl's own setup runs lazily in curlGlobalInitOnce.
void initCurlAdapter() {}
void releaseCurlAdapter() {}

void curlGlobalInitOnce() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the single curl_global_init finishes, so
    // no handle is created before it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* my_curl_easy_init(bool native) {
    curlAdapterCheck(native);
    curlGlobalInitOnce();
    return curl_easy_init();
}

curl_slist* my_curl_slist_append(bool native, curl_slist* list, const char* text) {
    curlAdapterCheck(native);
    return curl_slist_append(list, text);
}

CURLcode my_curl_easy_perform(bool native, CURL* handle) {
    curlAdapterCheck(native);
    return curl_easy_perform(handle);
}

CURLM* my_curl_multi_init(bool native) {
    curlAdapterCheck(native);
    curlGlobalInitOnce();
    return curl_multi_init();
}

namespace {
// How many multi adds are still to be refused. It is atomic so tests and transfer threads can
// share it without a lock.
std::atomic<unsigned> g_refusedMultiAdds{0};
}  // namespace

CURLMcode my_curl_multi_add_handle(bool native, CURLM* multi, CURL* handle) {
    curlAdapterCheck(native);
    // Each refusal is claimed with compare-exchange; if another thread took it first, refused is
    // reloaded and the loop tries again. So with a count of 2, exactly two adds fail even when
    // they run concurrently, and at 0 the real add runs.
    unsigned refused = g_refusedMultiAdds.load();
    while (refused > 0)
        if (g_refusedMultiAdds.compare_exchange_weak(refused, refused - 1)) return CURLM_OUT_OF_MEMORY;
    return curl_multi_add_handle(multi, handle);
}

// Overwrites any count left from before rather than adding to it.
void refuseCurlMultiAdds(unsigned count) { g_refusedMultiAdds.store(count); }

CURLMcode my_curl_multi_remove_handle(bool native, CURLM* multi, CURL* handle) {
    curlAdapterCheck(native);
    return curl_multi_remove_handle(multi, handle);
}

CURLMcode my_curl_multi_perform(bool native, CURLM* multi, int* running) {
    curlAdapterCheck(native);
    return curl_multi_perform(multi, running);
}

CURLMcode my_curl_multi_poll(bool native, CURLM* multi, int timeoutMs) {
    curlAdapterCheck(native);
    // No extra file descriptors are waited on: the call waits up to timeoutMs for libcurl's own
    // sockets or for a wakeup.
    return curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr);
}

CURLMcode my_curl_multi_wakeup(bool native, CURLM* multi) {
    curlAdapterCheck(native);
    // Wakes a my_curl_multi_poll that is blocked in another thread.
    return curl_multi_wakeup(multi);
}

CURLMsg* my_curl_multi_info_read(bool native, CURLM* multi, int* left) {
    curlAdapterCheck(native);
    // Each call returns one finished-transfer message, or null when none are left; left receives
    // how many remain.
    return curl_multi_info_read(multi, left);
}

void my_curl_multi_cleanup(bool native, CURLM* multi) {
    curlAdapterCheck(native);
    curl_multi_cleanup(multi);
}

void my_curl_easy_cleanup(bool native, CURL* handle) {
    curlAdapterCheck(native);
    curl_easy_cleanup(handle);
}

void my_curl_slist_free_all(bool native, curl_slist* list) {
    curlAdapterCheck(native);
    curl_slist_free_all(list);
}

const char* my_curl_easy_strerror(bool native, CURLcode code) {
    curlAdapterCheck(native);
    return curl_easy_strerror(code);
}

char* my_curl_easy_escape(bool native, CURL* handle, const char* text, int length) {
    curlAdapterCheck(native);
    return curl_easy_escape(handle, text, length);
}

void my_curl_free(bool native, void* pointer) {
    curlAdapterCheck(native);
    curl_free(pointer);
}

void my_curl_formfree(bool native, curl_httppost* form) {
    curlAdapterCheck(native);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl_formfree(form);
#pragma GCC diagnostic pop
}

curl_mime* my_curl_mime_init(bool native, CURL* handle) {
    curlAdapterCheck(native);
    return curl_mime_init(handle);
}

curl_mimepart* my_curl_mime_addpart(bool native, curl_mime* mime) {
    curlAdapterCheck(native);
    return curl_mime_addpart(mime);
}

CURLcode my_curl_mime_name(bool native, curl_mimepart* part, const char* name) {
    curlAdapterCheck(native);
    return curl_mime_name(part, name);
}

CURLcode my_curl_mime_filename(bool native, curl_mimepart* part, const char* fileName) {
    curlAdapterCheck(native);
    return curl_mime_filename(part, fileName);
}

CURLcode my_curl_mime_type(bool native, curl_mimepart* part, const char* type) {
    curlAdapterCheck(native);
    return curl_mime_type(part, type);
}

CURLcode my_curl_mime_data_cb(bool native, curl_mimepart* part, curl_off_t size, curl_read_callback read,
                              curl_seek_callback seek, curl_free_callback release, void* arg) {
    curlAdapterCheck(native);
    // libcurl calls read and seek to stream the part's size bytes, and calls release with arg when
    // the part is freed.
    return curl_mime_data_cb(part, size, read, seek, release, arg);
}

void my_curl_mime_free(bool native, curl_mime* mime) {
    curlAdapterCheck(native);
    curl_mime_free(mime);
}
