#pragma once
// Walks the stack of the calling (crashing) thread and reports each frame as
// a readable line of module, function and source line through OnOutput.
// Symbols come from the modules' symbol tables and debug information.
#include <string>

namespace qv::crash {
struct CrashContext;
}

class StackWalker {
public:
    enum CallstackEntryType { firstEntry, nextEntry, lastEntry };

    struct CallstackEntry {
        unsigned long long offset = 0;  // the frame's program counter
        std::string name;               // symbol as found
        std::string undName;            // demangled symbol
        unsigned long long offsetFromSymbol = 0;
        std::string lineFileName;
        unsigned long lineNumber = 0;
        std::string moduleName;
    };

    StackWalker() = default;
    virtual ~StackWalker() = default;

    // The stack at the moment of the crash when a context is given (frames of
    // the signal handler left out), else the caller's own stack.
    bool ShowCallstack(const qv::crash::CrashContext* context = nullptr);

protected:
    virtual void OnSymInit(const char* searchPath, unsigned long symOptions, const char* userName);
    virtual void OnLoadModule(const char* image, const char* module, unsigned long long baseAddress);
    virtual void OnCallstackEntry(CallstackEntryType type, CallstackEntry& entry);
    virtual void OnDbgHelpErr(const char* function, unsigned long error, unsigned long long address);
    virtual void OnOutput(const char* text);
};
