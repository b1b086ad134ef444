/*
 * Stops a service through the platform's service manager and finds or ends processes by the exact
 * file name of their executable. openManagerAndService reopens the manager and the service handle
 * at the start of each Start or Stop. Stop asks the service to stop and repeats pollStep, pausing
 * once per step, until it reports Stopped or GiveUp. On GiveUp, or a refused stop, it hands over
 * to terminateByName with the executable's file name, queried again on every pass. FindProcess and
 * terminateByName each take a fresh process snapshot. Failures caught as std::exception become
 * RESULT_FAIL, false or an empty name.
 */
#include "install_helper/MyServiceControl.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "Utils/StringUtils.h"
#include "install_helper/Pauses.h"
#include "platform/sys/Privileges.h"
#include "platform/sys/Processes.h"
#include "platform/sys/ServiceManager.h"

using qv::sys::ProcessEntry;

namespace {

// A terminated process is waited for this long before the name counts as
// impossible to end.
constexpr int KILL_WAIT_MS = 5000;
// Passes of the termination by name, each ending one process.
constexpr int MAX_TERMINATION_PASSES = 256;

// Callers treat an empty name, or one with '/', as matching no process: FindProcess answers false
// and terminateByName answers true.
bool usableName(const std::string& utf8Name) {
    return !utf8Name.empty() && utf8Name.find('/') == std::string::npos;
}

// The executable file names of the system are UTF-8 bytes.
std::string ansiToUtf8Name(const std::string& ansiName) { return convertToUtf8(ansiName); }

// Returns the text after the last '/', or the whole path when there is none: "/opt/x/bin/srv"
// gives "srv", and "srv" stays "srv".
std::string fileNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A null name gives an empty service name.
CMyServiceControl::CMyServiceControl(const wchar_t* name) : serviceName(name ? name : L"") {}

CMyServiceControl::~CMyServiceControl() = default;

std::string CMyServiceControl::unitName() const { return convertToUtf8(wide2String(serviceName)); }

bool CMyServiceControl::SetDebugPriv() { return qv::sys::enableKillCapability(); }

// Drops the previous service handle before the manager is reopened, so no handle from an earlier
// call survives. The privilege step's answer does not change the result. An absent service still
// returns true, with service left null.
bool CMyServiceControl::openManagerAndService() {
    SetDebugPriv();
    service.reset();
    scManager = qv::sys::ServiceManager::open();
    if (!scManager) return false;
    service = scManager->openService(unitName());
    return true;
}

// Unlike Stop, a service that cannot be opened fails here. The handle is released right after the
// start request.
int32_t CMyServiceControl::Start() {
    try {
        if (!openManagerAndService() || !service) return RESULT_FAIL;
        service->start();
        service.reset();
        return RESULT_OK;
    } catch (const std::exception&) {
        return RESULT_FAIL;
    }
}

// A stop-pending or running service costs one POLL_PAUSE_MS pause per step. With pollCount reset
// to 0, Stop sees Again ten times; the eleventh pause ends in GiveUp, about 11 s at full pause
// length. Any other state, a failed query or no handle gives GiveUp at once, with no pause.
CMyServiceControl::Poll CMyServiceControl::pollStep() {
    qv::sys::ServiceState state;
    if (!service || !service->queryState(state)) return Poll::GiveUp;
    if (state == qv::sys::ServiceState::Stopped) return Poll::Stopped;
    if (state != qv::sys::ServiceState::StopPending && state != qv::sys::ServiceState::Running)
        return Poll::GiveUp;
    installerPause(POLL_PAUSE_MS);
    if (pollCount < MAX_POLL_REPEATS) {
        ++pollCount;
        return Poll::Again;
    }
    return Poll::GiveUp;
}

// pollCount is not reset here, so repeated calls continue the count left by earlier steps.
bool CMyServiceControl::IsStopped() {
    try {
        return pollStep() == Poll::Stopped;
    } catch (const std::exception&) {
        return false;
    }
}

int32_t CMyServiceControl::Stop() {
    try {
        if (!openManagerAndService()) return RESULT_FAIL;
        // A service that does not exist counts as already stopped.
        if (!service) return RESULT_OK;
        if (service->stop()) {
            pollCount = 0;
            Poll poll;
            while ((poll = pollStep()) == Poll::Again) {
            }
            if (poll == Poll::Stopped) return RESULT_OK;
        }
        // Reached when the stop request is refused or polling gives up. The termination's result
        // alone decides the answer.
        return TerminatServiceThread() ? RESULT_OK : RESULT_FAIL;
    } catch (const std::exception&) {
        return RESULT_FAIL;
    }
}

// Works only once openManagerAndService has set scManager; before that it gives an empty name.
std::string CMyServiceControl::servicePathUtf8() {
    service.reset();
    if (!scManager) return {};
    service = scManager->openService(unitName());
    if (!service) return {};
    // The manager gives the executable's path as it is, never quoted: its
    // file name is taken whole.
    return fileNameOf(service->executablePath());
}

std::string CMyServiceControl::GetServicePath() {
    try {
        return convertFromUtf8(servicePathUtf8());
    } catch (const std::exception&) {
        return {};
    }
}

// Each pass re-reads the name, takes a new snapshot, ends at most one process and starts over. It
// returns as soon as a pass ends nothing. Example: matches C (stuck) and D. Pass 1 waits on C,
// records it, then ends D. Pass 2 skips C, sets result false and ends nothing, so the answer is
// false.
bool CMyServiceControl::terminateByName(const std::function<std::string()>& utf8Name) {
    try {
        // Processes that were killed but did not end within the wait: each is
        // waited for once and then only counted, so that the others of the
        // name are still ended.
        std::vector<std::pair<int, unsigned long long>> stuck;
        for (int pass = 0; pass < MAX_TERMINATION_PASSES; ++pass) {
            const std::string name = utf8Name();
            std::vector<ProcessEntry> processes;
            if (!qv::sys::snapshotProcesses(processes)) return false;
            // Checked after the snapshot: a failed snapshot answers false even for an unusable
            // name.
            if (!usableName(name)) return true;
            bool result = true;
            bool ended = false;
            for (const ProcessEntry& process : processes) {
                if (!process.isNamed(name)) continue;
                const std::pair<int, unsigned long long> identity{process.pid, process.startTime};
                if (std::find(stuck.begin(), stuck.end(), identity) != stuck.end()) {
                    result = false;
                    continue;
                }
                switch (qv::sys::terminateProcess(process, KILL_WAIT_MS)) {
                    case qv::sys::TerminateResult::Terminated:
                    case qv::sys::TerminateResult::Gone:
                        ended = true;
                        break;
                    case qv::sys::TerminateResult::Denied:
                        result = false;
                        continue;
                    case qv::sys::TerminateResult::Stuck:
                        stuck.push_back(identity);
                        result = false;
                        continue;
                }
                // After one process has ended, the snapshot is stale, so the pass stops. Denied
                // and Stuck move on to the next match instead.
                break;
            }
            // Here, true means this snapshot held no process of the name.
            if (!ended) return result;
        }
        // MAX_TERMINATION_PASSES passes that each ended a process still count as failure.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool CMyServiceControl::KillProcess(const std::string& name) {
    const std::string utf8Name = ansiToUtf8Name(name);
    return terminateByName([&utf8Name] { return utf8Name; });
}

// Once the service can no longer be opened, the name comes back empty and the next pass answers
// true.
bool CMyServiceControl::TerminatServiceThread() {
    return terminateByName([this] { return servicePathUtf8(); });
}

bool CMyServiceControl::FindProcess(const std::string& name) {
    try {
        const std::string utf8Name = ansiToUtf8Name(name);
        if (!usableName(utf8Name)) return false;
        std::vector<ProcessEntry> processes;
        if (!qv::sys::snapshotProcesses(processes)) return false;
        for (const ProcessEntry& process : processes)
            if (process.isNamed(utf8Name)) return true;
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool CMyServiceControl::IsService() {
    try {
        return qv::sys::runsAsSystemService();
    } catch (const std::exception&) {
        return false;
    }
}

// Uses its own handles and leaves scManager and service untouched. Only the Running state counts
// as running.
bool CMyServiceControl::isRunning() {
    try {
        auto manager = qv::sys::ServiceManager::open();
        if (!manager) return false;
        auto unit = manager->openService(unitName());
        qv::sys::ServiceState state;
        return unit && unit->queryState(state) && state == qv::sys::ServiceState::Running;
    } catch (const std::exception&) {
        return false;
    }
}
