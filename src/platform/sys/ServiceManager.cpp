#include "platform/sys/ServiceManager.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

namespace qv::sys {
namespace {

constexpr const char* DESTINATION = "org.freedesktop.systemd1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/systemd1";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.systemd1.Manager";
constexpr const char* UNIT_INTERFACE = "org.freedesktop.systemd1.Unit";
constexpr const char* SERVICE_INTERFACE = "org.freedesktop.systemd1.Service";
constexpr uint64_t CALL_TIMEOUT_USEC = 10 * 1000 * 1000;

// Owners of one sd-bus reply and error each.
struct Reply {
    sd_bus_message* message = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Reply() {
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
    }
};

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

}  // namespace

ServiceManager::~ServiceManager() { sd_bus_flush_close_unref(bus); }

std::unique_ptr<ServiceManager> ServiceManager::open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0 || !bus) return nullptr;
    std::unique_ptr<ServiceManager> manager(new ServiceManager(bus));
    sd_bus_set_method_call_timeout(bus, CALL_TIMEOUT_USEC);
    Reply reply;
    int hasOwner = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &reply.error, &reply.message, "s", DESTINATION) < 0 ||
        sd_bus_message_read(reply.message, "b", &hasOwner) < 0 || !hasOwner)
        return nullptr;
    return manager;
}

std::unique_ptr<ServiceUnit> ServiceManager::openService(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
    const std::string unitName = name + ".service";
    Reply reply;
    const char* path = nullptr;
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
    return sd_bus_call_method(bus, DESTINATION, MANAGER_PATH, MANAGER_INTERFACE, method, &reply.error,
                              &reply.message, "ss", unitName.c_str(), "replace") >= 0;
}

bool ServiceUnit::stop() { return callJob("StopUnit"); }

bool ServiceUnit::start() { return callJob("StartUnit"); }

bool ServiceUnit::queryState(ServiceState& state) {
    std::string active;
    if (!readStringProperty(bus, objectPath, UNIT_INTERFACE, "ActiveState", active)) return false;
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
