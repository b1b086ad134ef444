/*
 * Starts a program with posix_spawn or posix_spawnp, optionally in a new process group, and
 * returns without waiting. A detached thread per child waits for its exit so that no zombie is
 * left behind. openDocument hands a target to xdg-open, looked up through PATH.
 */
#include "platform/ShellExec.h"

#include "platform/SysError.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::shell {

int spawnDetached(const std::vector<std::string>& argv, bool searchPath, bool newProcessGroup) {
    if (argv.empty() || argv[0].empty()) return syserr::ERROR_INVALID_PARAMETER;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (newProcessGroup) {
        // A process group of 0 puts the child in a new group whose id is its own pid.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    int rc = searchPath ? posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ)
                        : posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) return syserr::fromErrno(rc);
    std::thread([pid] {
        int status = 0;
        // Retries only on interruption; any other waitpid failure ends the thread.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

int openDocument(const std::string& target) { return spawnDetached({"xdg-open", target}, true, true); }

}  // namespace qv::shell
