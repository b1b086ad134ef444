#pragma once
// systemd's service manager over the system bus (D-Bus, $DBUS_SYSTEM_BUS_ADDRESS
// when set). A service "<name>" is the unit "<name>.service".
#include <memory>
#include <string>

struct sd_bus;

namespace qv::sys {

enum class ServiceState { Stopped, StopPending, Running, StartPending, Other };

class ServiceUnit;

class ServiceManager {
public:
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // Null when the bus cannot be reached or no manager serves on it.
    static std::unique_ptr<ServiceManager> open();
    // Null when the manager knows no such service or the call fails.
    std::unique_ptr<ServiceUnit> openService(const std::string& name);

private:
    explicit ServiceManager(sd_bus* bus) : bus(bus) {}
    sd_bus* bus;
};

// One service unit; it keeps the bus connection it was opened on.
class ServiceUnit {
public:
    ~ServiceUnit();
    ServiceUnit(const ServiceUnit&) = delete;
    ServiceUnit& operator=(const ServiceUnit&) = delete;

    // Asks the manager to stop / start the unit; false when it refuses.
    bool stop();
    bool start();
    // False when the state cannot be read.
    bool queryState(ServiceState& state);
    // The executable of the service's main command; empty when unknown.
    std::string executablePath();

private:
    friend class ServiceManager;
    ServiceUnit(sd_bus* bus, std::string unitName, std::string objectPath);
    bool callJob(const char* method);

    sd_bus* bus;
    std::string unitName;
    std::string objectPath;
};

}  // namespace qv::sys
