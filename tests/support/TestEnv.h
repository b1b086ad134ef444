#pragma once
// Per-process test environment: every test process runs with a fresh HOME,
// XDG directories, registry store and crypto home under one temporary root,
// removed when the process ends.
#include <filesystem>
#include <string>

namespace qvtest {

// The temporary root of this process (created by the test main).
const std::filesystem::path& root();

// A new empty directory below the root.
std::filesystem::path freshDir(const std::string& prefix = "d");

}  // namespace qvtest
