#pragma once
// Fixed values of the installer plug-in's exports.

namespace install_helper {

constexpr const char* INTERNET_EXPLORER_EXE = "iexplore.exe";

constexpr const char* YANDEX_APP_PATH_KEY =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\browser.exe";
constexpr const char* YANDEX_APP_PATH_VALUE = "Path";
constexpr const char* YANDEX_PREFERENCES_COMPONENTS[] = {"Yandex", "YandexBrowser", "User Data", "Default",
                                                         "Secure Preferences"};
// The browser's preferences file is read up to this size (16 MiB).
constexpr long long PREFERENCES_SIZE_LIMIT = 16LL << 20;
constexpr const wchar_t* YANDEX_EXTENSION_ID = L"kdhpbmoaljcgfeinkdhpbmoaljcgfein";
constexpr const char* YANDEX_NOT_INSTALLED = "YANDEX_NOT_INSTALLED";
constexpr const char* EXTENSION_INSTALLED = "EXTENSION_INSTALLED";
constexpr const char* EXTENSION_NOT_INSTALLED = "EXTENSION_NOT_INSTALLED";

// The recorder's named objects: the installer mutex and the first stop event
// share one name.
constexpr const char* INSTALLER_MUTEX_NAME = "{A9406CD3-63A7-4ABF-9664-271FBE7F44FE}";
constexpr const char* FIRST_STOP_EVENT_NAME = "{A9406CD3-63A7-4ABF-9664-271FBE7F44FE}";
constexpr const char* SECOND_STOP_EVENT_NAME = "{AF0A37F1-3975-4820-B38C-CA67E2EC977E}";
constexpr int INSTALLER_MUTEX_WAIT_MS = 1;
constexpr int KILL_SERVER_PAUSE_MS = 5000;
constexpr int STOP_SERVICE_PAUSE_MS = 5000;

constexpr const char* FAILED_INSTALL_PATH = "/plugin-data/v1/plugin_install/failed/";
constexpr unsigned FAILED_INSTALL_TIMEOUT_SEC = 150;
constexpr const char* FAILED_INSTALL_FIELD = "archiveData";
constexpr const char* FAILED_INSTALL_CONTENT_TYPE = "application/octet-stream";

}  // namespace install_helper
