/*
 * Defines the shared product and log names as assignable globals. The Cyrillic names are converted
 * from UTF-8 during static initialisation. Both file name helpers read the system clock on every
 * call and format the date with printUnixtime.
 */
#include "Utils/ProductConstants.h"

#include "Utils/StringUtils.h"
#include "Utils/TimeUtils.h"

#include <ctime>

std::string PRODUCT_NAME = convertFromUtf8("Плагин RUR IZ");
std::string PRODUCT_NAME_ENGLISH = "GIS QV Plugin";
std::string PLAYER_PRODUCT_NAME = convertFromUtf8("Проигрыватель RUR IZ");
std::string PRODUCT_NAME_ID = "qv_plugin";
std::string UPDATER_LOG_NAME = "updater";
std::string VLC_LOG_NAME = "vlc";

std::string rezerLogFilename() {
    return "Log" + printUnixtime(static_cast<int32_t>(std::time(nullptr)), "%Y%m%d") + "_rezer.log";
}

std::string zuzivLogFilename() {
    return "Log" + printUnixtime(static_cast<int32_t>(std::time(nullptr)), "%Y%m%d") + "_zuziv.log";
}
