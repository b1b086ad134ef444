#pragma once
// Per-user directories and program paths. The per-user directory is the
// user's data folder + "VELMORE" + PRODUCT_NAME_ID; cached directories are
// created on their first call and then returned as they are.
#include <filesystem>

// The per-user directory, created on every call. Throw std::runtime_error
// "Cannot get FOLDERID_LocalAppData" / "Cannot create FOLDERID_LocalAppData".
std::filesystem::path primGetConfigDir();
std::filesystem::path primGetUserdataDir();

std::filesystem::path GetUserdataPath();
std::filesystem::path GetConfigPath();
std::filesystem::path GetVideoStoragePath();
std::filesystem::path GetOutputPacketsPath();
std::filesystem::path GetLogsPath();
std::filesystem::path GetUpdateDirectoryPath();
// Per-user "sign.log"; neither created nor looked for.
std::filesystem::path GetSignLogFileName();

// The running executable's full file name.
std::filesystem::path GetModuleFileNameW();
// Its directory, cached; also the resources directory.
std::filesystem::path GetApplicationPath();
std::filesystem::path GetResourcesPath();
std::filesystem::path getCurrentDirectory();

// The user's documents folder with a trailing separator.
std::filesystem::path GetVideoExportPath();
// `dir` joined with the first free "export_YYYYMMDD.zip" / "export_YYYYMMDD(N).zip" of today.
std::filesystem::path GetVideoExportFileName(const std::filesystem::path& dir);
