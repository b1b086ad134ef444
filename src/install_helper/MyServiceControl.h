#pragma once
// Stopping a service of the system's service manager, and finding and
// terminating processes by the file name of their executable (exact,
// case-sensitive; a name that is empty or holds "/" never matches). Names
// are ANSI texts. Nothing here throws: failures are answered as results.
// One object serves one export call on the installer's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv::sys {
class ServiceManager;
class ServiceUnit;
}  // namespace qv::sys

class CMyServiceControl {
public:
    static constexpr int32_t RESULT_OK = 0;
    static constexpr int32_t RESULT_FAIL = static_cast<int32_t>(0x80004005);  // E_FAIL
    static constexpr int POLL_PAUSE_MS = 1000;
    static constexpr int MAX_POLL_REPEATS = 10;

    explicit CMyServiceControl(const wchar_t* serviceName);
    virtual ~CMyServiceControl();
    CMyServiceControl(const CMyServiceControl&) = delete;
    CMyServiceControl& operator=(const CMyServiceControl&) = delete;

    // Makes the right to end other users' processes effective where it is held.
    static bool SetDebugPriv();
    int32_t Start();
    // Stops the service, polling its state; ends its executable when it does
    // not stop. A service that does not exist counts as stopped.
    int32_t Stop();
    // One poll step of Stop (query, and pause while it still runs).
    bool IsStopped();

    static bool FindProcess(const std::string& name);
    // Terminates every process of the name; true when none remains.
    static bool KillProcess(const std::string& name);
    // File name of the service's executable (ANSI), or empty.
    std::string GetServicePath();
    bool TerminatServiceThread();
    static bool IsService();
    bool isRunning();

    int32_t pollCountValue() const { return pollCount; }

private:
    enum class Poll { Stopped, Again, GiveUp };
    // Connects to the manager and opens the service (null when it has none);
    // false when the manager cannot be opened.
    bool openManagerAndService();
    Poll pollStep();
    std::string servicePathUtf8();
    std::string unitName() const;
    static bool terminateByName(const std::function<std::string()>& utf8Name);

    std::wstring serviceName;
    std::unique_ptr<qv::sys::ServiceManager> scManager;
    std::unique_ptr<qv::sys::ServiceUnit> service;
    int32_t pollCount = 0;
};
