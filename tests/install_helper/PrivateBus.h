#pragma once
// A private D-Bus daemon of the test, made the system bus of the test process
// and of the programs it starts ($DBUS_SYSTEM_BUS_ADDRESS), and a stand-in of
// the service manager serving on it.
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace ihtest {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    const std::string& address() const { return busAddress; }

private:
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
};

class StandInServiceManager {
public:
    // Units as "NAME:MODE:EXECUTABLE" (see StandInServiceManager.cpp).
    explicit StandInServiceManager(const std::vector<std::string>& units);
    // The "stop NAME" lines written so far.
    std::vector<std::string> stopsAsked();
    ChildProcess& process() { return *manager; }

private:
    std::unique_ptr<ChildProcess> manager;
    std::vector<std::string> stops;
};

}  // namespace ihtest
