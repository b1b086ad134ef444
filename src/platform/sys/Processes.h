#pragma once
// The process list of the machine and the termination of one process.
// Names are the file names of the processes' executables as the system gives
// them (bytes, no directory), compared exactly.
#include <string>
#include <vector>

namespace qv::sys {

struct ProcessEntry {
    int pid = 0;
    // File name of the executable (the text " (deleted)" of a replaced file
    // left out).
    std::string exeName;
    // Start time in clock ticks since boot: with the PID it names one process
    // even after the PID is reused.
    unsigned long long startTime = 0;
    // The executable of another user's process cannot be read: its name is
    // then the command name the system keeps, which holds at most 15 bytes
    // of the file name; a name of that length may have been cut.
    bool nameMayBeCut = false;

    // Whether the process runs the executable of that file name.
    bool isNamed(const std::string& name) const;
};

// The processes that run now, without zombies, kernel threads, processes that
// have no executable, and this process itself. False when the list
// cannot be read.
bool snapshotProcesses(std::vector<ProcessEntry>& out);

// The outcome of terminating one process of a snapshot.
enum class TerminateResult {
    Terminated,  // it has ended
    Gone,        // it had ended before (or its PID now names another process)
    Denied,      // it cannot be opened or signalled
    Stuck,       // it was signalled but did not end within the wait
};

// Kills the process of the entry (SIGKILL through a pidfd, after checking that
// the pidfd names the same process) and waits at most waitMs for it to end.
// Never signals this process.
TerminateResult terminateProcess(const ProcessEntry& entry, int waitMs);

}  // namespace qv::sys
