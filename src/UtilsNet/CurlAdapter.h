#pragma once
// Every libcurl call of the suite goes through these functions. Each takes a
// leading flag `native`: the call is forwarded to libcurl when the flag or the
// platform predicate win32() holds, otherwise std::runtime_error
// "not implemented" is thrown and libcurl is not called.

#include <curl/curl.h>

#include <cstddef>
#include <type_traits>

// Throws "not implemented" unless the call may go to libcurl.
void curlAdapterCheck(bool native);

void initCurlAdapter();
void releaseCurlAdapter();

// libcurl's process-wide initialisation, done once (thread-safe).
void curlGlobalInitOnce();

CURL* my_curl_easy_init(bool native);

// One value of pointer size: a long (integers are widened to long), a pointer
// or a function pointer.
template <class T>
CURLcode my_curl_easy_setopt(bool native, CURL* handle, CURLoption option, T value) {
    curlAdapterCheck(native);
    if constexpr (std::is_integral<T>::value || std::is_enum<T>::value)
        return curl_easy_setopt(handle, option, static_cast<long>(value));
    else if constexpr (std::is_null_pointer<T>::value)
        return curl_easy_setopt(handle, option, static_cast<void*>(nullptr));
    else
        return curl_easy_setopt(handle, option, value);
}

template <class T>
CURLcode my_curl_easy_getinfo(bool native, CURL* handle, CURLINFO info, T* out) {
    curlAdapterCheck(native);
    return curl_easy_getinfo(handle, info, out);
}

curl_slist* my_curl_slist_append(bool native, curl_slist* list, const char* text);
CURLcode my_curl_easy_perform(bool native, CURL* handle);

// Transfers driven together through a multi handle.
CURLM* my_curl_multi_init(bool native);
CURLMcode my_curl_multi_add_handle(bool native, CURLM* multi, CURL* handle);
// For tests: the next `count` handles given to my_curl_multi_add_handle are
// refused, as libcurl refuses one it has no memory for (CURLM_OUT_OF_MEMORY),
// without calling it.
void refuseCurlMultiAdds(unsigned count);
CURLMcode my_curl_multi_remove_handle(bool native, CURLM* multi, CURL* handle);
CURLMcode my_curl_multi_perform(bool native, CURLM* multi, int* running);
CURLMcode my_curl_multi_poll(bool native, CURLM* multi, int timeoutMs);
CURLMcode my_curl_multi_wakeup(bool native, CURLM* multi);
CURLMsg* my_curl_multi_info_read(bool native, CURLM* multi, int* left);
void my_curl_multi_cleanup(bool native, CURLM* multi);
void my_curl_easy_cleanup(bool native, CURL* handle);
void my_curl_slist_free_all(bool native, curl_slist* list);
const char* my_curl_easy_strerror(bool native, CURLcode code);
char* my_curl_easy_escape(bool native, CURL* handle, const char* text, int length);
void my_curl_free(bool native, void* pointer);
void my_curl_formfree(bool native, curl_httppost* form);

// Multipart bodies (libcurl's MIME interface).
curl_mime* my_curl_mime_init(bool native, CURL* handle);
curl_mimepart* my_curl_mime_addpart(bool native, curl_mime* mime);
CURLcode my_curl_mime_name(bool native, curl_mimepart* part, const char* name);
CURLcode my_curl_mime_filename(bool native, curl_mimepart* part, const char* fileName);
CURLcode my_curl_mime_type(bool native, curl_mimepart* part, const char* type);
CURLcode my_curl_mime_data_cb(bool native, curl_mimepart* part, curl_off_t size, curl_read_callback read,
                              curl_seek_callback seek, curl_free_callback release, void* arg);
void my_curl_mime_free(bool native, curl_mime* mime);
