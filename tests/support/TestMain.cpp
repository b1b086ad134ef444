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

fs::path dataDir() {
  const char* env = std::getenv("QV_TEST_DATA_DIR");
  return env ? fs::path(env) : fs::path(QV_TEST_DATA_DIR);
}

}  // namespace qvtest

int main(int argc, char** argv) {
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
