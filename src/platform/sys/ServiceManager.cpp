/*
 * Talks to systemd over the system bus through sd-bus. open connects with a bounded handshake and
 * checks that the manager's bus name has an owner. openService loads a unit and returns a
 * ServiceUnit that takes its own reference to the connection, so the unit can outlive its
 * ServiceManager. Each unit call is a blocking method call or property read on the manager or on
 * the unit's object path. Reply releases replies and errors on every return path.
 */
#include "platform/sys/ServiceManager.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qv::sys {
namespace {

constexpr const char* DESTINATION = "org.freedesktop.systemd1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.systemd1.Manager";
constexpr const char* UNIT_INTERFACE = "org.freedesktop.systemd1.Unit";
constexpr const char* SERVICE_INTERFACE = "org.freedesktop.systemd1.Service";
constexpr const char* DEFAULT_SYSTEM_BUS = "unix:path=/run/dbus/system_bus_socket";
// Every blocking call gives up after 10 seconds, and the connect handshake after 5.
constexpr uint64_t CALL_TIMEOUT_USEC = 10 * 1000 * 1000;
constexpr uint64_t CONNECT_TIMEOUT_USEC = 5 * 1000 * 1000;

// Owners of one sd-bus reply and error each.
struct Reply {
    // Both release functions accept the untouched defaults, so the destructor needs no checks when
    // a call failed before filling them.
    sd_bus_message* message = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Reply() {
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
    }
};

// Reads one string property. A null string from the bus reads as empty, and the Reply here only
// carries the error.
bool readStringProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name,
                        std::string& value) {
    Reply reply;
    char* text = nullptr;
    if (sd_bus_get_property_string(bus, DESTINATION, path.c_str(), interface, name, &reply.error, &text) < 0)
        return false;
    value = text ? text : "";
    std::free(text);
    return true;
}

// A connection to the system bus that has completed its handshake, or null.
// sd-bus would wait for a peer that accepts but never answers for its own
// authentication time-out (a minute and a half): the handshake is bounded here.
sd_bus* connectSystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || !bus) return nullptr;
    // As the bus library reads it: ignored in a program run with raised privileges.
    const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(CONNECT_TIMEOUT_USEC);
    // Every step must succeed in order. The bus-client flag makes sd_bus_start send the Hello that
    // sd_bus_is_ready waits for.
    bool ready = sd_bus_set_address(bus, address && *address ? address : DEFAULT_SYSTEM_BUS) >= 0 &&
                 sd_bus_set_bus_client(bus, 1) >= 0 &&
                 sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_USEC) >= 0 && sd_bus_start(bus) >= 0;
    // Drives the connection by hand until it is ready. sd_bus_process returns a positive count
    // while it makes progress and 0 when it must wait for input, so only then is sd_bus_wait
    // called with the time left before the deadline.
    while (ready && sd_bus_is_ready(bus) <= 0) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) ready = false;
        if (processed != 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<uint64_t>(left.count())) < 0) ready = false;
    }
    if (!ready) {
        // Not flushed: flushing waits for the handshake again.
        sd_bus_close_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

ServiceManager::~ServiceManager() { sd_bus_flush_close_unref(bus); }

std::unique_ptr<ServiceManager> ServiceManager::open() {
    sd_bus* bus = connectSystemBus();
    if (!bus) return nullptr;
    std::unique_ptr<ServiceManager> manager(new ServiceManager(bus));
    Reply reply;
    int hasOwner = 0;
    // A reachable bus with no systemd on it gives null. The manager already built is destroyed
    // here, which closes the connection.
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &reply.error, &reply.message, "s", DESTINATION) < 0 ||
        sd_bus_message_read(reply.message, "b", &hasOwner) < 0 || !hasOwner)
        return nullptr;
    return manager;
}

std::unique_ptr<ServiceUnit> ServiceManager::openService(const std::string& name) {
    // An embedded zero would cut the C string sent on the bus and so name a different unit.
    if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
    const std::string unitName = name + ".service";
    Reply reply;
    const char* path = nullptr;
    // LoadUnit returns an object path even for unknown names; the LoadState "not-found" is what
    // tells them apart.
    if (sd_bus_call_method(bus, DESTINATION, MANAGER_PATH, MANAGER_INTERFACE, "LoadUnit", &reply.error,
                           &reply.message, "s", unitName.c_str()) < 0 ||
        sd_bus_message_read(reply.message, "o", &path) < 0 || !path)
        return nullptr;
    std::string loadState;
    if (!readStringProperty(bus, path, UNIT_INTERFACE, "LoadState", loadState) || loadState == "not-found")
        return nullptr;
    return std::unique_ptr<ServiceUnit>(new ServiceUnit(bus, unitName, path));
}

ServiceUnit::ServiceUnit(sd_bus* bus_, std::string unitName_, std::string objectPath_)
    : bus(sd_bus_ref(bus_)), unitName(std::move(unitName_)), objectPath(std::move(objectPath_)) {}

ServiceUnit::~ServiceUnit() { sd_bus_unref(bus); }

bool ServiceUnit::callJob(const char* method) {
    Reply reply;
    // The "replace" mode lets the new job replace a conflicting queued job. Success means the job
    // was queued, not that the unit has already stopped or started.
    return sd_bus_call_method(bus, DESTINATION, MANAGER_PATH, MANAGER_INTERFACE, method, &reply.error,
                              &reply.message, "ss", unitName.c_str(), "replace") >= 0;
}

bool ServiceUnit::stop() { return callJob("StopUnit"); }

bool ServiceUnit::start() { return callJob("StartUnit"); }

bool ServiceUnit::queryState(ServiceState& state) {
    std::string active;
    if (!readStringProperty(bus, objectPath, UNIT_INTERFACE, "ActiveState", active)) return false;
    // systemd's active states fold into five: "failed" counts as Stopped and "reloading" as
    // Running. Any other string, such as "maintenance", gives Other.
    if (active == "inactive" || active == "failed")
        state = ServiceState::Stopped;
    else if (active == "deactivating")
        state = ServiceState::StopPending;
    else if (active == "active" || active == "reloading")
        state = ServiceState::Running;
    else if (active == "activating")
        state = ServiceState::StartPending;
    else
        state = ServiceState::Other;
    return true;
}

std::string ServiceUnit::executablePath() {
    Reply reply;
    // ExecStart is an array of commands, each a struct whose first string is the binary path. Only
    // the first command's path is read.
    if (sd_bus_get_property(bus, DESTINATION, objectPath.c_str(), SERVICE_INTERFACE, "ExecStart",
                            &reply.error, &reply.message, "a(sasbttttuii)") < 0)
        return {};
    const char* path = nullptr;
    if (sd_bus_message_enter_container(reply.message, 'a', "(sasbttttuii)") <= 0 ||
        sd_bus_message_enter_container(reply.message, 'r', "sasbttttuii") <= 0 ||
        sd_bus_message_read(reply.message, "s", &path) < 0 || !path)
        return {};
    return path;
}

}  // namespace qv::sys
