#pragma once
// Fatal-signal side of the crash handler: the handler entry, the crash
// report file written with write(2) and the notice shown by a child process.
#include <string>

namespace qv::crash {

// What is known of a crash: the signal, its code, the faulting address and
// the interrupted thread's machine context (a ucontext_t).
struct CrashContext {
    int signal = 0;
    int code = 0;
    void* address = nullptr;
    void* machineContext = nullptr;
    // Return addresses of the crashing thread, taken on that thread.
    void* frames[128] = {};
    int frameCount = 0;
    long threadId = 0;
};

using FatalSignalHandler = void (*)(const CrashContext* context);

// Routes SIGSEGV, SIGBUS, SIGILL and SIGFPE to `handler`. The crashing
// thread (on an alternate stack for the calling thread) only records its
// stack; the handler then runs on a fresh thread while the crashing thread
// waits, so that a small signal stack does not limit it. The handler runs
// once; a thread that faults while it runs waits for the process to end.
// False when the signals could not be taken over.
bool installFatalSignalHandler(FatalSignalHandler handler);

// The temporary directory (TMPDIR, TMP, TEMP or TEMPDIR, else /tmp).
std::string crashTemporaryDirectory();

// Creates an empty file "<dir>/<prefix>XXXXXX.tmp" with a unique name;
// empty when it cannot be made.
std::string createUniqueTempFile(const std::string& directory, const char* prefix);

// Writes the crash report (signal, address, registers, memory map, raw
// stack) into `file`, created anew. On failure returns false with errno.
bool writeCrashReport(const char* file, const CrashContext* context, int* error);

// Sets the text and caption of the crash notice (UTF-8). Called when the
// handler is installed; the crash itself only starts the child.
void prepareCrashNotice(const std::string& text, const std::string& caption);

// Shows the notice from a child process (this executable started again in
// notice mode) and waits until the user has closed it.
void showCrashNoticeInChild();

// Shows the notice (text and caption in UTF-8) in the child; given by the
// layer that owns the toolkit.
using CrashNoticeShower = void (*)(const std::string& text, const std::string& caption);

// In the child that showCrashNoticeInChild started: shows the notice with
// `shower` (without one, prints it on stderr) and ends the process. Anywhere
// else returns false. The layer that shows the notice calls this while the
// program's statics are initialised, before main.
bool runCrashNoticeIfAsked(CrashNoticeShower shower);

// Ends the process by SIGABRT, whatever handler SIGABRT had.
[[noreturn]] void abortProcess();

}  // namespace qv::crash
