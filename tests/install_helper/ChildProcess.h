#pragma once
// Programs started by the tests: a child with its standard output on a pipe,
// killed (with everything it started) when the object goes, and killed by the
// system when the test process ends first.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ihtest {

class ChildProcess {
public:
    // Starts `program` with the arguments; `environment` entries ("NAME=value")
    // are added to the test's own environment. A non-empty `input` is what it
    // reads on its standard input, which then stays open. With `runAsUser` it
    // runs under that user and group id (the test must be root).
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, const std::string& input = {},
                 int runAsUser = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return childPid; }
    // The next line of output (without its end); false on time-out or end.
    bool readLine(std::string& line, int timeoutMs);
    // Everything it writes until it closes its output.
    std::string readAll(int timeoutMs);
    // Its exit code (128 + signal for a signal), or -1 when it still runs
    // after the time-out.
    int wait(int timeoutMs);
    // Reaps it when it has ended; true while it runs.
    bool running();
    void kill();

private:
    bool fill(int timeoutMs);

    pid_t childPid = -1;
    int outFd = -1;
    int inFd = -1;
    int status = -1;
    std::string buffer;
};

// A program name no other run of the tests holds, for processes that are
// found and killed by name machine-wide: "qv", this process's id, "_",
// `tag`, ".exe" (the id within the 15 characters the system keeps of a
// command name).
std::string runName(const std::string& tag);

// A copy of `source` named `name` in a fresh directory of the test.
std::filesystem::path copyProgram(const std::filesystem::path& source, const std::string& name);

// Runs the host with the arguments and returns its output lines.
std::vector<std::string> runHost(const std::vector<std::string>& arguments, int* exitCode = nullptr,
                                 const std::vector<std::string>& environment = {});

// Waits until the process is a zombie or gone (it has ended but is not reaped).
bool waitUntilEnded(pid_t pid, int timeoutMs);

}  // namespace ihtest
