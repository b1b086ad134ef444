#include "support/TestEnv.h"
#include "support/ProcessSandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvtest {
namespace {
fs::path g_root;
std::atomic<unsigned> g_counter{0};
}  // namespace

const fs::path& root() { return g_root; }

fs::path freshDir(const std::string& prefix) {
  fs::path dir = g_root / (prefix + "_" + std::to_string(++g_counter));
  fs::create_directories(dir);
  return dir;
}


}  // namespace qvtest

namespace {
// Under ctest with a resource spec, a test that asked for a display slot is
// given one virtual X server of its own: CTEST_RESOURCE_GROUP_0_DISPLAY holds
// "id:<display number>,slots:1".
void useAllottedDisplay() {
  const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
  const char* slot = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAY");
  if (!count || !slot) return;
  const std::string text = slot;
  const std::string key = "id:";
  const size_t at = text.find(key);
  if (at == std::string::npos) return;
  const size_t end = text.find(',', at);
  const std::string number = text.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  // The server outlives the tests that used it before: no mouse button is
  // left held by one of them.
  if (std::system("xdotool mouseup 1 mouseup 2 mouseup 3 >/dev/null 2>&1") != 0)
    std::fprintf(stderr, "could not release the pointer buttons on display :%s\n", number.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  useAllottedDisplay();
  try {
    qvtest::g_root = qvtest::makeProcessSandbox("qvtest_");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  const fs::path& r = qvtest::g_root;

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();

  std::error_code ec;
  if (!std::getenv("QV_TEST_KEEP")) fs::remove_all(r, ec);
  return rc;
}
