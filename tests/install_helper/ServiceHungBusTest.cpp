#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "install_helper/MyServiceControl.h"
#include "install_helper/Pauses.h"
#include "support/TestEnv.h"

using Clock = std::chrono::steady_clock;

// A system bus whose socket accepts connections but whose peer never answers:
// the service manager counts as one that cannot be opened, after a bounded wait.
TEST(ServiceControlOnAHungBus, StopGivesUpWithinSeconds) {
    const std::string path = (qvtest::freshDir("hungbus") / "socket").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Connections wait in the backlog; none is ever accepted.
    ASSERT_EQ(::listen(listener, 8), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    setInstallerPausePercent(0);

    CMyServiceControl control(L"qvsvc_hung");
    const auto start = Clock::now();
    EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_FAIL);
    // The bus library alone would wait a minute and a half for the handshake.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    ::close(listener);
}
