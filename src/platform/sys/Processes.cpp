/*
 * Lists the machine's processes from /proc and kills one of them through a pidfd.
 * snapshotProcesses walks the numeric entries of /proc. For each it reads the stat line for state,
 * flags and start time, and the exe link for the name, taking the command name when the link is
 * denied. terminateProcess takes one such entry and reads the same stat line again, so the PID is
 * known to belong to the snapshotted process before it is signalled.
 */
#include "platform/sys/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::sys {
namespace {

// The longest command name the system keeps (its buffer less the zero).
constexpr std::size_t COMMAND_NAME_MAX = 15;
// The kernel's flag of its own threads in the stat line.
constexpr unsigned long KERNEL_THREAD_FLAG = 0x00200000;

// The few fields of a stat line that listing and the kill check need; state '?' marks a state that
// was never read.
struct StatInfo {
    char state = '?';
    unsigned long flags = 0;
    unsigned long long startTime = 0;
    std::string command;
};

// Fields are counted from the one after the last ')'. Index 0 is the state, 6 the flags and 19 the
// start time, which are fields 3, 9 and 22 of the proc stat layout. False when the line ends
// before the start time.
bool readStat(int pid, StatInfo& info) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    // The command name in parentheses may hold blanks and parentheses itself.
    const std::string::size_type open = line.find('(');
    // rfind, not find: a command name such as "a) b" would otherwise end the name early.
    const std::string::size_type close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    info.command = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 0; fields >> field; ++index) {
        if (index == 0) info.state = field.empty() ? '?' : field[0];
        if (index == 6) info.flags = std::strtoul(field.c_str(), nullptr, 10);
        if (index == 19) {
            info.startTime = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

// The file name of the executable; false with errno set when it cannot be read.
bool readExeName(int pid, std::string& name) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
    // readlink does not report cutting, so a result that fills the whole buffer may be cut; it is
    // refused like an error.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        if (length >= 0) errno = ENAMETOOLONG;
        return false;
    }
    std::string target(buffer, static_cast<size_t>(length));
    // The kernel appends this to the link of an executable whose file was deleted or replaced.
    static const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    const std::string::size_type slash = target.rfind('/');
    name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) errno = ENOENT;
    return !name.empty();
}

// Only all-digit names count as PIDs. The running bound rejects values past INT_MAX before the
// next step can overflow, and 0 is refused.
bool parsePid(const char* text, int& pid) {
    if (!*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 0x7fffffff) return false;
    }
    pid = static_cast<int>(value);
    return pid > 0;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// A possibly cut command name matches any name it is a prefix of. With exeName "long-plugin-hos"
// (15 bytes), both "long-plugin-host" and "long-plugin-hos" match.
bool ProcessEntry::isNamed(const std::string& name) const {
    if (!nameMayBeCut) return exeName == name;
    return name.size() >= exeName.size() && name.compare(0, exeName.size(), exeName) == 0;
}

bool snapshotProcesses(std::vector<ProcessEntry>& out) {
    out.clear();
    DIR* dir = ::opendir("/proc");
    if (!dir) return false;
    const int self = static_cast<int>(::getpid());
    while (dirent* entry = ::readdir(dir)) {
        int pid = 0;
        if (!parsePid(entry->d_name, pid) || pid == self) continue;
        StatInfo stat;
        if (!readStat(pid, stat) || stat.state == 'Z' || stat.state == 'X' ||
            (stat.flags & KERNEL_THREAD_FLAG))
            continue;
        ProcessEntry process;
        process.pid = pid;
        process.startTime = stat.startTime;
        if (!readExeName(pid, process.exeName)) {
            // Another user's process: only its command name can be read.
            if ((errno != EACCES && errno != EPERM) || stat.command.empty()) continue;
            process.exeName = stat.command;
            process.nameMayBeCut = stat.command.size() >= COMMAND_NAME_MAX;
        }
        out.push_back(std::move(process));
    }
    ::closedir(dir);
    return true;
}

TerminateResult terminateProcess(const ProcessEntry& entry, int waitMs) {
    // A non-positive PID, or this process's own, is refused as Denied before any system call.
    if (entry.pid <= 0 || entry.pid == static_cast<int>(::getpid())) return TerminateResult::Denied;
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0)));
    // pidfd_open fails with ESRCH once the PID is free; any other failure counts as Denied.
    if (pidfd.get() < 0) return errno == ESRCH ? TerminateResult::Gone : TerminateResult::Denied;
    // The pidfd names whatever process holds the PID now: it is the one of the
    // snapshot only when its start time is unchanged.
    StatInfo stat;
    if (!readStat(entry.pid, stat) || stat.startTime != entry.startTime || stat.state == 'Z' ||
        stat.state == 'X')
        return TerminateResult::Gone;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0)
        return errno == ESRCH ? TerminateResult::Gone : TerminateResult::Denied;
    // A signal that interrupts the wait does not lengthen it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    // A pidfd becomes readable when its process ends, so poll waits for the exit itself. With
    // waitMs 0 the time left is 0 and poll checks once.
    pollfd waiter{pidfd.get(), POLLIN, 0};
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = ::poll(&waiter, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) return TerminateResult::Terminated;
        if (ready == 0) return TerminateResult::Stuck;
        // After EINTR the loop runs again with the time left recomputed; any other poll error is
        // reported as Stuck.
        if (errno != EINTR) return TerminateResult::Stuck;
    }
}

}  // namespace qv::sys
