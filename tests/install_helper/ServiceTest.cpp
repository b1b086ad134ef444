#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ExportCalls.h"
#include "PrivateBus.h"
#include "install_helper/MyServiceControl.h"
#include "install_helper/Pauses.h"
#include "support/TestEnv.h"

using namespace ihtest;
using Clock = std::chrono::steady_clock;

namespace {

// Pauses: status polls 20 ms, the pause after the stop 100 ms.
constexpr int PAUSE_PERCENT = 2;

// Service and executable names of this test process (tests run side by side
// and end processes by name).
std::string named(const std::string& mode) { return "qvsvc_" + mode + "_" + std::to_string(::getpid()); }
// The widening copies each char as it is, which holds because the names are ASCII letters, digits
// and underscores.
std::wstring wide(const std::string& mode) {
    const std::string name = named(mode);
    return std::wstring(name.begin(), name.end());
}

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override {
        setInstallerPausePercent(PAUSE_PERCENT);
        bus = std::make_unique<PrivateBus>();
        std::vector<std::string> units;
        // Each spec reads NAME:MODE:EXECUTABLE, and the executable copy gets the unit's own name.
        // "inactive" is not started, which is why the wait below leaves it out.
        for (const char* mode : {"stops", "stubborn", "refuses", "inactive"}) {
            const std::string name = named(mode);
            units.push_back(name + ":" + mode + ":" + copyProgram("/bin/sleep", name).string());
        }
        manager = std::make_unique<StandInServiceManager>(units);
        for (const char* mode : {"stops", "stubborn", "refuses"})
            ASSERT_TRUE(waitFor([&] { return CMyServiceControl::FindProcess(named(mode)); })) << mode;
    }

    // Checks the predicate every 10 ms. It answers false only when the predicate is still false
    // after the 10 s deadline has passed.
    template <class Predicate>
    static bool waitFor(Predicate predicate) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!predicate()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Members are destroyed in reverse order, so the manager ends before the bus and its address
    // go away.
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<StandInServiceManager> manager;
};

}  // namespace

TEST_F(ServiceControl, ServiceThatStopsWithinThePollsIsNotTerminated) {
    // Polls of 100 ms: the stopped service has over a second to be reaped
    // by its manager, and the test ends at the first poll that sees it stopped.
    setInstallerPausePercent(10);
    CMyServiceControl control(wide("stops").c_str());
    EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_OK);
    // Ended by the manager before the poll limit, so no forced kill was needed.
    EXPECT_LT(control.pollCountValue(), CMyServiceControl::MAX_POLL_REPEATS);
    EXPECT_FALSE(CMyServiceControl::FindProcess(named("stops")));
    // Exactly one stop is asked for, with ".service" appended to the name.
    EXPECT_EQ(manager->stopsAsked(), std::vector<std::string>{"stop " + named("stops") + ".service"});
    EXPECT_FALSE(control.isRunning());
}

TEST_F(ServiceControl, ServiceThatStaysStopPendingIsTerminatedAfterElevenPolls) {
    CMyServiceControl control(wide("stubborn").c_str());
    const auto start = Clock::now();
    EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_OK);
    // The stubborn unit stays deactivating, so all polls run out before the executable is ended:
    // at least 11 × 20 = 220 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(11 * 20));
    EXPECT_EQ(control.pollCountValue(), CMyServiceControl::MAX_POLL_REPEATS);
    EXPECT_FALSE(CMyServiceControl::FindProcess(named("stubborn")));
    // Only the stubborn executable is ended. The other services keep running.
    EXPECT_TRUE(CMyServiceControl::FindProcess(named("stops")));
}

TEST_F(ServiceControl, RefusedStopEndsTheExecutableAtOnce) {
    CMyServiceControl control(wide("refuses").c_str());
    EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_OK);
    // A refused stop skips polling altogether.
    EXPECT_EQ(control.pollCountValue(), 0);
    EXPECT_FALSE(CMyServiceControl::FindProcess(named("refuses")));
}

TEST_F(ServiceControl, UnknownServiceCountsAsStopped) {
    CMyServiceControl control(wide("unknown").c_str());
    EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_OK);
    // An unknown unit has no ExecStart, so its path is empty and nothing else is touched.
    EXPECT_EQ(control.GetServicePath(), "");
    EXPECT_TRUE(CMyServiceControl::FindProcess(named("stops")));
    EXPECT_EQ(callExport(StopService, {named("unknown")}), "OK");
}

TEST_F(ServiceControl, ExecutableNameIsTakenWhole) {
    CMyServiceControl control(wide("stubborn").c_str());
    EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_OK);
    // The expected path is the whole file name of the copy, pid digits included.
    EXPECT_EQ(control.GetServicePath(), named("stubborn"));
}

TEST_F(ServiceControl, StartAndRunningQuery) {
    CMyServiceControl control(wide("inactive").c_str());
    EXPECT_FALSE(control.isRunning());
    EXPECT_EQ(control.Start(), CMyServiceControl::RESULT_OK);
    EXPECT_TRUE(waitFor([&] { return control.isRunning(); }));
    EXPECT_TRUE(waitFor([] { return CMyServiceControl::FindProcess(named("inactive")); }));
    // The manager answers NoSuchUnit for a unit it does not know, so Start fails.
    EXPECT_EQ(CMyServiceControl(wide("unknown").c_str()).Start(), CMyServiceControl::RESULT_FAIL);
}

TEST_F(ServiceControl, StopServiceExportAnswersFromTheFinalProcessCheck) {
    const auto start = Clock::now();
    EXPECT_EQ(callExport(StopService, {named("stubborn")}), "OK");
    // At least the 100 ms pause that follows the stop at 2 percent.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(CMyServiceControl::FindProcess(named("stubborn")));
    EXPECT_EQ(callThroughHost("StopService", {named("stops")}), "OK");
    EXPECT_FALSE(CMyServiceControl::FindProcess(named("stops")));
}

TEST(ServiceControlWithoutManager, ManagerThatCannotBeOpenedFails) {
    setInstallerPausePercent(2);
    ChildProcess service(copyProgram("/bin/sleep", named("nobus")), {"30"});
    // Runs twice: first with an address whose socket does not exist, then with a real bus on which
    // no manager owns its name. Both times Stop and the export fail, while an absent service still
    // counts as stopped. The sleep copy is never ended.
    for (bool withBus : {false, true}) {
        std::unique_ptr<PrivateBus> bus;
        if (withBus)
            bus = std::make_unique<PrivateBus>();  // a bus on which no manager serves
        else
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (qvtest::root() / "no-bus").string()).c_str(),
                   1);
        CMyServiceControl control(wide("nobus").c_str());
        EXPECT_EQ(control.Stop(), CMyServiceControl::RESULT_FAIL);
        EXPECT_FALSE(control.isRunning());
        EXPECT_EQ(callExport(StopService, {named("nobus")}), "Error");
        EXPECT_EQ(callThroughHost("StopService", {named("absent")}), "OK");
        EXPECT_TRUE(service.running());
    }
}
