#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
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
}
}  // namespace

int main(int argc, char** argv) {
  useAllottedDisplay();
  std::string tmpl = (fs::temp_directory_path() / "qvtest_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 2;
  }
  qvtest::g_root = tmpl;
  const fs::path& r = qvtest::g_root;
  for (const char* sub : {"home", "data", "config", "cache", "runtime", "registry", "crypto", "kobj"})
    fs::create_directories(r / sub);
  fs::permissions(r / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", (r / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (r / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (r / "runtime").c_str(), 1);
  setenv("QV_REGISTRY_DIR", (r / "registry").c_str(), 1);
  setenv("QV_CRYPTO_HOME", (r / "crypto").c_str(), 1);
  setenv("QV_KOBJ_DIR", (r / "kobj").c_str(), 1);
  // A test run as root addresses root's own named objects, whoever invoked it.
  unsetenv("SUDO_UID");
  setenv("PKEXEC_UID", std::to_string(geteuid()).c_str(), 1);
  if (!std::getenv("TZ")) setenv("TZ", "Europe/Moscow", 1);
  // Loopback servers of the tests are never reached through a proxy.
  unsetenv("http_proxy");
  unsetenv("https_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("HTTPS_PROXY");
  unsetenv("all_proxy");
  unsetenv("ALL_PROXY");
  tzset();

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();

  std::error_code ec;
  if (!std::getenv("QV_TEST_KEEP")) fs::remove_all(r, ec);
  return rc;
}
