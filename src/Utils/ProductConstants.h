#pragma once
// Product names and log names shared by every program. Narrow texts in the
// ANSI code page; a program may assign them at start, before other threads.
#include <string>

extern std::string PRODUCT_NAME;
extern std::string PRODUCT_NAME_ENGLISH;
extern std::string PLAYER_PRODUCT_NAME;
extern std::string PRODUCT_NAME_ID;
extern std::string UPDATER_LOG_NAME;
extern std::string VLC_LOG_NAME;

// "Log<YYYYMMDD>_rezer.log" / "Log<YYYYMMDD>_zuziv.log" for today's local date.
std::string rezerLogFilename();
std::string zuzivLogFilename();
