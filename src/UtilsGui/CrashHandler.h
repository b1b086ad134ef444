#pragma once
// Crash handler: on a fatal signal it writes a crash report to a "dmp"
// temporary file and hands it to the logging, logs the call stack, shows
// "Критическая ошибка, создан дамп стека" from a child process and aborts.
#include <atomic>
#include <ostream>
#include <string>

#include "platform/crash/CrashSignals.h"
#include "platform/crash/StackWalker.h"

extern std::atomic<bool> g_crashHandlerInstalled;

// Installs the handler once per process; later calls do nothing. The
// alternate signal stack belongs to the calling thread.
void InitUnhandledExceptionFilter();

// The handler itself; never returns.
long CrashHandlerExceptionFilter(const qv::crash::CrashContext* pointers);

// Writes the crash report of the process into `file`; `pointers` may be null.
void CreateMiniDump(const std::string& file, const qv::crash::CrashContext* pointers);

// Stack walker that appends its text, unchanged, to a stream.
class StackWalkerToOutStream : public StackWalker {
public:
    explicit StackWalkerToOutStream(std::ostream* out) : out(out) {}

protected:
    void OnOutput(const char* text) override;

    std::ostream* out;
};
