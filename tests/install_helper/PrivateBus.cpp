#include "PrivateBus.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/TestEnv.h"

namespace ihtest {

PrivateBus::PrivateBus() {
    auto dir = qvtest::freshDir("bus");
    auto config = dir / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (dir / "socket").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    daemon = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + config.string(), "--nofork",
                                                         "--nopidfile", "--print-address=1"});
    // --print-address=1 makes the daemon write its address to its standard output, which readLine
    // reads. An empty first line counts as failure, like no line at all.
    if (!daemon->readLine(busAddress, 10000) || busAddress.empty())
        throw std::runtime_error("no dbus-daemon");
    // The last argument 1 overwrites any earlier address, so every later connection to the system
    // bus reaches this daemon.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
}

PrivateBus::~PrivateBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

StandInServiceManager::StandInServiceManager(const std::vector<std::string>& units) {
    manager = std::make_unique<ChildProcess>(STAND_IN_SERVICE_MANAGER, units);
    std::string line;
    // The manager prints "ready" only after it owns its bus name, so no call made after this
    // returns can arrive before the manager serves.
    if (!manager->readLine(line, 10000) || line != "ready") throw std::runtime_error("no service manager");
}

std::vector<std::string> StandInServiceManager::stopsAsked() {
    std::string line;
    while (manager->readLine(line, 50)) stops.push_back(line);
    return stops;
}

}  // namespace ihtest
