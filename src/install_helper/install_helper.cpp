// The exports that the installation script calls. Each stores the call's
// globals, pops its arguments and leaves one answer in $0; no exception leaves
// an export.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Utils/Json.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/Registry.h"
#include "UtilsNet/UrlHelpers.h"
#include "cryptov2/CryptoV2.h"
#include "install_helper/CurlHttpPostMultipartRequest.h"
#include "install_helper/Exports.h"
#include "install_helper/InstallHelperConstants.h"
#include "install_helper/MyServiceControl.h"
#include "install_helper/Pauses.h"
#include "install_helper/PluginApi.h"
#include "install_helper/UserFiles.h"
#include "platform/XdgDirs.h"
#include "platform/sys/NamedObjects.h"
#include "qv_common/ServiceEndpoints.h"

namespace fs = std::filesystem;
using namespace install_helper;

namespace {

// With a string size above 1024, a longer argument pops as POP_TOO_LONG and the export answers
// INVALID_PARAM.
constexpr std::size_t ARGUMENT_SIZE = 1024;
constexpr std::size_t ANSWER_SIZE = 1024;
// A server's answer body is logged up to this many bytes.
constexpr std::size_t LOGGED_BODY_LIMIT = 2048;

// Runs the body of an export: globals first, and whatever it raises becomes
// the fallback answer.
template <class Body>
void runExport(int stringSize, char* variables, installer_stack_t** stacktop, const char* fallback,
               Body body) {
    // Stored before the try, so even the fallback answer is written into this call's variables.
    storeCallGlobals(stringSize, variables, stacktop);
    try {
        body();
    } catch (...) {
        // Any exception, not only std::exception, replaces whatever answer the body had already
        // set.
        setuservariable(0, fallback);
    }
}

// "ERROR: %d" / "ERROR: %s" answers, cut to the answer buffer.
template <class... Args>
void setFormattedAnswer(const char* format, Args... args) {
    char answer[ANSWER_SIZE];
    // snprintf cuts the text to 1023 characters; setuservariable may cut it further to the string
    // size minus 1.
    std::snprintf(answer, sizeof(answer), format, args...);
    setuservariable(0, answer);
}

std::string bodyForLog(const std::string& body) {
    if (body.size() <= LOGGED_BODY_LIMIT) return body;
    // A 3000-byte body is logged as its first 2048 bytes followed by "...".
    return body.substr(0, LOGGED_BODY_LIMIT) + "...";
}

// Sets the event of the name when it can be created or opened, then pauses.
void signalStep(const char* eventName) {
    qv::sys::NamedEvent event;
    // No pause is taken when the event cannot be created or opened.
    if (!event.createOrOpen(eventName)) return;
    event.set();
    installerPause(KILL_SERVER_PAUSE_MS);
}

// A member that is an object, or null.
const JSONValue* objectMember(const JSONValue& object, const wchar_t* name) {
    const JSONObject& members = object.AsObject();
    auto found = members.find(name);
    // A missing member and a null value both give null; the caller checks the type.
    if (found == members.end() || !found->second) return nullptr;
    return found->second;
}

fs::path localAppDataFolder() {
    fs::path folder = qv::xdg::dataHome();
    std::error_code ec;
    // An existing folder passes: create_directories then returns false without setting the error
    // code.
    if (folder.empty() || (!fs::create_directories(folder, ec) && ec) || !fs::is_directory(folder, ec))
        throw std::runtime_error("Cannot get FOLDERID_LocalAppData");
    return folder;
}

}  // namespace

INSTALLER_EXPORT(StartLogging) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "Error", [] {
        LogThread* log = LogThread::Instance();
        // The running log thread may be handing a message to the installed
        // sink: it is stopped (flushing into that sink) before the sink is
        // replaced, and started again.
        if (log->isRunning()) log->stop();
        log->InitLogObject(new LocalLogImpl);
        log->start();
        LOG_INFO("Создание потока записи логов");
        LogSchedulerThread::Instance()->start();
        setuservariable(0, "OK");
    });
}

INSTALLER_EXPORT(StopLogging) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "Error", [] {
        LogThread* log = LogThread::Instance();
        if (log->isRunning()) {
            LOG_INFO("Завершение потока записи логов");
            log->stop();
        }
        // The scheduler is stopped whether or not the log thread was running.
        LogSchedulerThread::Instance()->stop();
        setuservariable(0, "OK");
    });
}

INSTALLER_EXPORT(CheckCryptorov) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "Error",
              [] { setuservariable(0, CryptoV2::haveGostCrypto() ? "OK" : "Error"); });
}

INSTALLER_EXPORT(IsIeRunning) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "OK", [] {
        // A running Internet Explorer answers Error. The fallback answer after an exception is OK.
        setuservariable(0, CMyServiceControl::FindProcess(INTERNET_EXPLORER_EXE) ? "Error" : "OK");
    });
}

INSTALLER_EXPORT(CheckYandexBrowser) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, YANDEX_NOT_INSTALLED, [] {
        // Set first, so each early return and each caught exception below leaves
        // YANDEX_NOT_INSTALLED.
        setuservariable(0, YANDEX_NOT_INSTALLED);
        try {
            // Logged from here, so that the line names the export.
            auto browserPath = [](HKEY root, const char* rootName) {
                RegValue value(root, YANDEX_APP_PATH_KEY, YANDEX_APP_PATH_VALUE);
                if (!value.isExist()) return std::string();
                LOG_INFO("Exists yandex app path in %s", rootName);
                value.read();
                return value.str();
            };
            std::string path = browserPath(HKEY_CURRENT_USER, "HKCU");
            // HKCU is tried before HKLM, and an empty value counts as not found.
            if (path.empty()) path = browserPath(HKEY_LOCAL_MACHINE, "HKLM");
            if (path.empty()) {
                LOG_INFO("Yandex not found");
                return;
            }
            LOG_INFO("Browser exe path: %s", path.c_str());
            fs::path preferences = localAppDataFolder();
            for (const char* component : YANDEX_PREFERENCES_COMPONENTS) preferences /= component;
            LOG_INFO("Yandex secure preferences path: %s", convertFromUtf8(preferences.u8string()).c_str());
            // Read for the user the installer acts for, up to a bound: only a
            // regular file, never a named pipe or a device.
            std::string text;
            std::int64_t size = 0;
            const int error = readFileForUser(preferences, actingUser(), PREFERENCES_SIZE_LIMIT, text, size);
            if (error == EFBIG) {
                LOG_ERROR("'Secure Preferences' file is too large: %lld bytes, the limit is %lld bytes",
                          static_cast<long long>(size), static_cast<long long>(PREFERENCES_SIZE_LIMIT));
                return;
            }
            // Any other open or read error is logged as not found.
            if (error != 0) {
                LOG_ERROR("'Secure Preferences' file not found");
                return;
            }
            std::unique_ptr<JSONValue> root(JSON::Parse(text));
            // If parsing fails or the root is not an object, the code throws. The catch below logs
            // it, and the answer stays YANDEX_NOT_INSTALLED.
            if (!root || !root->IsObject())
                throw std::runtime_error(convertFromUtf8("Синтаксическая ошибка в теле ответа"));
            // "extensions" or "settings" that is not an object counts as missing.
            const JSONValue* extensions = objectMember(*root, L"extensions");
            const JSONValue* settings =
                extensions && extensions->IsObject() ? objectMember(*extensions, L"settings") : nullptr;
            const bool installed =
                settings && settings->IsObject() && settings->AsObject().count(YANDEX_EXTENSION_ID) != 0;
            if (installed) {
                LOG_INFO("Yandex extension installed");
                setuservariable(0, EXTENSION_INSTALLED);
            } else {
                LOG_INFO("Yandex extension not installed");
                setuservariable(0, EXTENSION_NOT_INSTALLED);
            }
        } catch (const std::exception& e) {
            LOG_ERROR("Exception: %s", e.what());
        }
    });
}

INSTALLER_EXPORT(Kill_server) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "Error", [] {
        char first[ARGUMENT_SIZE];
        char second[ARGUMENT_SIZE];
        // The first argument popped is the one that was on top. If the first pop fails, the second
        // argument is left on the stack.
        if (popstring(first, sizeof(first)) != POP_OK || popstring(second, sizeof(second)) != POP_OK) {
            setuservariable(0, "INVALID_PARAM");
            return;
        }
        qv::sys::NamedMutex mutex;
        mutex.create(INSTALLER_MUTEX_NAME);
        // The mutex is created and taken with a 1 ms wait before any process is looked at.
        mutex.lock(INSTALLER_MUTEX_WAIT_MS);

        // The first event is signalled when either name runs. The second is signalled only while
        // the first name still runs. Each signal costs a KILL_SERVER_PAUSE_MS pause.
        if (CMyServiceControl::FindProcess(first) || CMyServiceControl::FindProcess(second))
            signalStep(FIRST_STOP_EVENT_NAME);
        bool firstResult = true;
        bool secondResult = true;
        if (CMyServiceControl::FindProcess(first)) {
            signalStep(SECOND_STOP_EVENT_NAME);
            // The first name is killed only if it still runs after both signals, up to 10 s later
            // at full pause length.
            if (CMyServiceControl::FindProcess(first)) firstResult = CMyServiceControl::KillProcess(first);
        }
        // The second name gets no second signal; it is killed whenever it still runs.
        if (CMyServiceControl::FindProcess(second)) secondResult = CMyServiceControl::KillProcess(second);
        setuservariable(0, firstResult && secondResult ? "OK" : "Error");
    });
}

INSTALLER_EXPORT(StopService) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "Error", [] {
        char name[ARGUMENT_SIZE];
        if (popstring(name, sizeof(name)) != POP_OK) {
            setuservariable(0, "INVALID_PARAM");
            return;
        }
        CMyServiceControl control(string2Wide(name).c_str());
        // Stop's result is not used. The answer depends only on whether a process with the
        // service's name runs after the pause.
        control.Stop();
        installerPause(STOP_SERVICE_PAUSE_MS);
        setuservariable(0, CMyServiceControl::FindProcess(name) ? "Error" : "OK");
    });
}

INSTALLER_EXPORT(FailedInstall) {
    (void)hwndParent;
    (void)extra;
    runExport(string_size, variables, stacktop, "Error", [] {
        char suffix[ARGUMENT_SIZE];
        char file[ARGUMENT_SIZE];
        if (popstring(suffix, sizeof(suffix)) != POP_OK || popstring(file, sizeof(file)) != POP_OK) {
            setuservariable(0, "INVALID_PARAM");
            return;
        }
        try {
            // The redefined or default base URL plus FAILED_INSTALL_PATH, with the popped suffix
            // appended as it stands.
            const std::string url = serviceGetUrlRedefinition(QV_INSTALL_FAILED_URL,
                                                              defaultServiceBaseUrl() + FAILED_INSTALL_PATH) +
                                    suffix;
            LOG_INFO("Загружаем информацию об ошибке установки на URL '%s'", urlForLog(url).c_str());
            CurlHttpPostMultipartRequest request(url, FAILED_INSTALL_TIMEOUT_SEC, true, false, true);
            // An empty file argument adds no file part.
            if (file[0] != '\0')
                request.addFileParam(FAILED_INSTALL_FIELD, fs::u8path(convertToUtf8(file)),
                                     FAILED_INSTALL_CONTENT_TYPE);
            request.perform();
            // -1 when nothing was sent, which answers "ERROR: -1".
            const int status = request.responseCode();
            // Only 200 and 204 count as delivered; for example, 201 answers "ERROR: 201".
            if (status == 200 || status == 204) {
                LOG_INFO("Успешно отправили информацию");
                setuservariable(0, "OK");
            } else {
                LOG_ERROR("Отправили информацию с ошибкой. Ответ (%d) %s", status,
                          bodyForLog(request.response()).c_str());
                setFormattedAnswer("ERROR: %d", status);
            }
        } catch (const std::exception& e) {
            LOG_ERROR("Ошибка: %s", e.what());
            // Exceptions from building or sending the request, including addFileParam's "not
            // implemented", answer with their message.
            setFormattedAnswer("ERROR: %s", e.what());
        }
    });
}
