#pragma once
// Which player version the update repository publishes.

#include "Utils/Version.h"

#include <cstddef>
#include <string>

// The default repository base URL, a build setting.
std::string defaultRepositoryBaseUrl();

// GET (5 s) of base + "/repository/plugin-install/" + "win32-prod" +
// "/latest/" + fileName, joined as they stand. The published version, or
// 0.0.0.0 when the request does not succeed; a successful answer that is not
// a version text throws "Invalid version format". Logged under
// UPDATER_LOG_NAME.
CVersion versionFromNexusRaw(const std::string& base, const std::string& fileName);

// GET (10 s) of a registry tag list; the highest tag that is a version, or
// 0.0.0.0.
CVersion versionFromNexusRegistry(const std::string& url);

// The highest version among the "tags" of a tag list document.
CVersion getMaxVersionFromNexusRegsitry(const std::string& json);
// The highest version among the second path elements of the "items" of an
// item list document.
CVersion getMaxVersionFromNexusRaw(const std::string& json);

// libcurl write callback appending to a std::string; 0 when it cannot grow.
size_t CurlWrite_CallbackFunc_StdString(void* contents, size_t size, size_t nmemb, std::string* target);
