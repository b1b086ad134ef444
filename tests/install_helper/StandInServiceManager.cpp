// Stand-in of systemd's service manager on the system bus given by
// DBUS_SYSTEM_BUS_ADDRESS. It owns the processes of its services.
//   stand_in_service_manager NAME:MODE:EXECUTABLE...
// MODE: "stops" (a stop ends the process), "stubborn" (a stop leaves it
// running, deactivating), "refuses" (a stop is refused), "inactive" (not
// started). Running services run EXECUTABLE 600. Prints "ready" once it
// serves, and "stop NAME" for every stop asked for. Unknown units load as
// "not-found", as systemd's do.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// A unit's object path is this prefix plus its name escaped by sd_bus_path_encode.
const char* const UNIT_PREFIX = "/org/freedesktop/systemd1/unit";

// Listed units are "loaded", and units created by lookups are "not-found". activeState goes from
// inactive to active on start, to deactivating on stop, and to inactive or failed when reaped. A
// pid of 0 means no process runs.
struct Unit {
    std::string name;
    std::string mode;
    std::string executable;
    std::string loadState = "loaded";
    std::string activeState = "inactive";
    pid_t pid = 0;
};

// Keyed by object path, so findUnit can map a requested path straight to its Unit.
std::map<std::string, Unit> g_units;  // by object path

// Gives an empty string if encoding fails and path stays null.
std::string pathOf(const std::string& unitName) {
    char* path = nullptr;
    sd_bus_path_encode(UNIT_PREFIX, unitName.c_str(), &path);
    std::string result = path ? path : "";
    free(path);
    return result;
}

// An unknown name gets a "not-found" entry, so later property reads on its path succeed through
// findUnit. Repeated lookups return the same entry.
Unit& unitNamed(const std::string& name) {
    std::string path = pathOf(name);
    auto found = g_units.find(path);
    if (found != g_units.end()) return found->second;
    Unit unit;
    unit.name = name;
    unit.loadState = "not-found";
    // References into a std::map stay valid when more units are inserted later.
    return g_units[path] = unit;
}

// Returns once the service's program runs (the pipe closes on exec).
void startProcess(Unit& unit) {
    // Both pipe ends close on exec. Once the child's program runs, the parent's read sees end of
    // file.
    int execFds[2];
    if (pipe2(execFds, O_CLOEXEC) != 0) return;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The service is killed if the manager dies. The getppid check covers a parent that died
        // before prctl took effect.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        execl(unit.executable.c_str(), unit.executable.c_str(), "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must close its own write end, or the read would never see end of file.
    close(execFds[1]);
    char byte;
    // Retries when a signal interrupts the read.
    while (read(execFds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(execFds[0]);
    unit.pid = pid;
    unit.activeState = "active";
}

int methodLoadUnit(sd_bus_message* m, void*, sd_bus_error*) {
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "s", &name);
    if (r < 0) return r;
    unitNamed(name);
    return sd_bus_reply_method_return(m, "o", pathOf(name).c_str());
}

int methodStopUnit(sd_bus_message* m, void*, sd_bus_error* error) {
    const char* name = nullptr;
    const char* jobMode = nullptr;
    int r = sd_bus_message_read(m, "ss", &name, &jobMode);
    if (r < 0) return r;
    Unit& unit = unitNamed(name);
    // Printed before any check, so stopsAsked also sees stops of unknown and refused units.
    std::printf("stop %s\n", name);
    std::fflush(stdout);
    if (unit.loadState != "loaded")
        return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
    if (unit.mode == "refuses")
        return sd_bus_error_set(error, "org.freedesktop.systemd1.OnlyByDependency", "Operation refused.");
    // "stubborn" stays deactivating with its process running. "stops" gets SIGTERM and becomes
    // inactive when the main loop reaps it.
    if (unit.pid > 0) {
        unit.activeState = "deactivating";
        if (unit.mode == "stops") kill(unit.pid, SIGTERM);
    }
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
}

int methodStartUnit(sd_bus_message* m, void*, sd_bus_error* error) {
    const char* name = nullptr;
    const char* jobMode = nullptr;
    int r = sd_bus_message_read(m, "ss", &name, &jobMode);
    if (r < 0) return r;
    Unit& unit = unitNamed(name);
    if (unit.loadState != "loaded")
        return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
    // A unit that already has a process is left as it is, and the call still succeeds.
    if (unit.pid <= 0) startProcess(unit);
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/2");
}

// Returning 0 tells sd-bus there is no object at the path. Only listed or looked-up units have
// one.
int findUnit(sd_bus*, const char* path, const char*, void*, void** found, sd_bus_error*) {
    auto it = g_units.find(path);
    if (it == g_units.end()) return 0;
    *found = &it->second;
    return 1;
}

int getLoadState(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<Unit*>(userdata)->loadState.c_str());
}

int getActiveState(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<Unit*>(userdata)->activeState.c_str());
}

int getExecStart(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                 sd_bus_error*) {
    Unit* unit = static_cast<Unit*>(userdata);
    int r = sd_bus_message_open_container(reply, 'a', "(sasbttttuii)");
    // A unit without an executable (the not-found ones) gets an empty array.
    if (r < 0 || unit->executable.empty()) return r < 0 ? r : sd_bus_message_close_container(reply);
    const char* path = unit->executable.c_str();
    // One entry: the path, argv of path and "600", a false flag, four zero timestamps, the pid and
    // two zeros.
    r = sd_bus_message_append(reply, "(sasbttttuii)", path, 2, path, "600", 0, uint64_t(0), uint64_t(0),
                              uint64_t(0), uint64_t(0), uint32_t(unit->pid), 0, 0);
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
}

// UNPRIVILEGED lets callers without privileges call these methods.
const sd_bus_vtable MANAGER_VTABLE[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("LoadUnit", "s", "o", methodLoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", methodStopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", methodStartUnit, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};

// The Unit and Service interfaces are both served under the unit prefix through the same findUnit.
const sd_bus_vtable UNIT_VTABLE[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("LoadState", "s", getLoadState, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", getActiveState, 0, 0), SD_BUS_VTABLE_END};

const sd_bus_vtable SERVICE_VTABLE[] = {SD_BUS_VTABLE_START(0),
                                        SD_BUS_PROPERTY("ExecStart", "a(sasbttttuii)", getExecStart, 0, 0),
                                        SD_BUS_VTABLE_END};

// WNOHANG keeps the loop from blocking. A child killed by SIGKILL marks its unit "failed", any
// other end "inactive".
void reapChildren() {
    for (auto& [path, unit] : g_units) {
        if (unit.pid <= 0) continue;
        int status = 0;
        if (waitpid(unit.pid, &status, WNOHANG) == unit.pid) {
            unit.pid = 0;
            unit.activeState = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "failed" : "inactive";
        }
    }
}

}  // namespace

// For example, "qvsvc_stops_42:stops:/tmp/x" gives the name "qvsvc_stops_42.service", mode "stops"
// and executable "/tmp/x". b is the second colon, so the executable may itself contain colons. A
// spec with fewer than two colons exits with 2. Services start before the bus is opened.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string spec = argv[i];
        auto a = spec.find(':');
        auto b = spec.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) return 2;
        Unit unit;
        unit.name = spec.substr(0, a) + ".service";
        unit.mode = spec.substr(a + 1, b - a - 1);
        unit.executable = spec.substr(b + 1);
        std::string path = pathOf(unit.name);
        Unit& stored = g_units[path] = unit;
        if (stored.mode != "inactive") startProcess(stored);
    }
    sd_bus* bus = nullptr;
    // Exit codes 3 to 6 tell which step failed.
    if (sd_bus_open_system(&bus) < 0) return 3;
    sd_bus_slot* slots[3] = {};
    if (sd_bus_add_object_vtable(bus, &slots[0], "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", MANAGER_VTABLE, nullptr) < 0 ||
        sd_bus_add_fallback_vtable(bus, &slots[1], UNIT_PREFIX, "org.freedesktop.systemd1.Unit", UNIT_VTABLE,
                                   findUnit, nullptr) < 0 ||
        sd_bus_add_fallback_vtable(bus, &slots[2], UNIT_PREFIX, "org.freedesktop.systemd1.Service",
                                   SERVICE_VTABLE, findUnit, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) < 0)
        return 4;
    // Printed only once the name is owned, which is what PrivateBus.cpp's wrapper waits for.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        reapChildren();
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 5;
        // A positive result means more messages may be queued, so processing goes on without
        // waiting. Otherwise the wait of at most 20 ms (given in µs) makes sure children are
        // reaped at least that often.
        if (r > 0) continue;
        if (sd_bus_wait(bus, 20 * 1000) < 0) return 6;
    }
}
