/*
 * Turns captured return addresses into text lines. ShowCallstack takes frames from a crash context
 * or a fresh backtrace, trims the signal-handler frames and has a Symbolizer fill one
 * CallstackEntry per address. Symbols come from libdw when the build has it, dladdr fills whatever
 * is still missing, and names are demangled last. Each line passes through the virtual OnSymInit
 * and OnCallstackEntry hooks to OnOutput, which writes to stderr unless a subclass overrides it.
 */
#include "platform/crash/StackWalker.h"

#include "platform/crash/CrashSignals.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef QV_HAVE_LIBDW
#include <elfutils/libdwfl.h>
#endif

namespace {

std::string demangle(const std::string& name) {
    // A name that is not a mangled C++ symbol makes __cxa_demangle fail and comes back unchanged.
    if (name.empty()) return name;
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) return name;
    std::string result(plain);
    // __cxa_demangle returns a malloc'd buffer, released once it has been copied.
    std::free(plain);
    return result;
}

std::string baseName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The address of the interrupted instruction, read from the ucontext; null without a context or on
// other architectures.
void* programCounter(const qv::crash::CrashContext* context) {
    if (!context || !context->machineContext) return nullptr;
#if defined(__x86_64__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(context->machineContext);
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const ucontext_t* uc = static_cast<const ucontext_t*>(context->machineContext);
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    return nullptr;
#endif
}

// Symbol look-up: libdw reads the symbol tables and line information of every
// module; without it dladdr gives the exported names.
class Symbolizer {
public:
    // Reports every module mapped in this process to libdw. On any failure dwfl is reset to null,
    // and describe then uses dladdr alone.
    Symbolizer() {
#ifdef QV_HAVE_LIBDW
        callbacks.find_elf = dwfl_linux_proc_find_elf;
        callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        callbacks.debuginfo_path = &debuginfoPath;
        dwfl = dwfl_begin(&callbacks);
        if (dwfl) {
            dwfl_report_begin(dwfl);
            if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
                dwfl_end(dwfl);
                dwfl = nullptr;
            }
        }
#endif
    }
    ~Symbolizer() {
#ifdef QV_HAVE_LIBDW
        if (dwfl) dwfl_end(dwfl);
#endif
    }
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    // `exact` is false for return addresses, which point after the call.
    void describe(void* address, bool exact, StackWalker::CallstackEntry& entry) {
        const uintptr_t pc = reinterpret_cast<uintptr_t>(address);
        // A return address points past the call, possibly into the next line or function, so
        // stepping back one byte lands inside the call. Example: pc 0x401005 is looked up as
        // 0x401004. Address 0 is left as it is, so it cannot wrap.
        const uintptr_t lookup = exact || pc == 0 ? pc : pc - 1;
        // offset keeps the real address, not the adjusted one.
        entry.offset = pc;
#ifdef QV_HAVE_LIBDW
        if (dwfl) {
            if (Dwfl_Module* module = dwfl_addrmodule(dwfl, lookup)) {
                const char* moduleName =
                    dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (moduleName) entry.moduleName = baseName(moduleName);
                GElf_Off offset = 0;
                GElf_Sym symbol{};
                if (const char* name =
                        dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr)) {
                    entry.name = name;
                    // Adds back the byte subtracted above, so the offset is relative to pc: with
                    // the symbol at 0x401000 and pc 0x401005, the result is 4 + 1 = 5.
                    entry.offsetFromSymbol = offset + (pc - lookup);
                }
                if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
                    int lineNumber = 0;
                    if (const char* file =
                            dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
                        entry.lineFileName = file;
                        entry.lineNumber = static_cast<unsigned long>(lineNumber);
                    }
                }
            }
        }
#endif
        // dladdr fills any name or module that libdw left empty, or fills both when libdw is
        // absent; it sees only dynamic symbols.
        if (entry.name.empty() || entry.moduleName.empty()) {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(lookup), &info)) {
                if (entry.moduleName.empty() && info.dli_fname) entry.moduleName = baseName(info.dli_fname);
                if (entry.name.empty() && info.dli_sname) {
                    entry.name = info.dli_sname;
                    // Measured from the symbol start to pc itself, as in the libdw branch.
                    entry.offsetFromSymbol = pc - reinterpret_cast<uintptr_t>(info.dli_saddr);
                }
            }
        }
        // An empty name gives an empty undName, which OnCallstackEntry shows as not available.
        entry.undName = demangle(entry.name);
    }

private:
#ifdef QV_HAVE_LIBDW
    Dwfl_Callbacks callbacks{};
    char* debuginfoPath = nullptr;
    Dwfl* dwfl = nullptr;
#endif
};

}  // namespace

bool StackWalker::ShowCallstack(const qv::crash::CrashContext* context) {
    void* ownFrames[128];
    // Frames come from the context when it holds any, since they were taken on the crashing
    // thread; otherwise they come from the caller's own stack.
    void* const* frames = ownFrames;
    int count = 0;
    if (context && context->frameCount > 0) {
        frames = context->frames;
        count = context->frameCount;
    } else {
        count = backtrace(ownFrames, 128);
    }
    std::vector<void*> stack;
    void* pc = programCounter(context);
    // Index of the first frame to show; -1 means not yet found.
    int first = context ? -1 : 1;  // without a context, leave this function out
    // The crash pc is searched for among the frames, and the frames before its match belong to the
    // signal handler and are dropped. Example: pc equal to frames[2] drops frames 0 and 1. If pc
    // is not found, it is put first and every frame follows.
    if (pc) {
        for (int i = 0; i < count; ++i)
            if (frames[i] == pc) {
                first = i;
                break;
            }
        if (first < 0) stack.push_back(pc);
    }
    for (int i = first < 0 ? 0 : first; i < count; ++i) stack.push_back(frames[i]);

    char header[160];
    // The thread id comes from the context when it is set, else from the calling thread.
    std::snprintf(header, sizeof header, "thread %ld",
                  context && context->threadId ? context->threadId : static_cast<long>(syscall(SYS_gettid)));
    // 63 goes to symOptions, which the default OnSymInit ignores.
    OnSymInit("", 63, header);
    // Built once per call, after the frames are chosen, and closed when the call ends.
    Symbolizer symbolizer;
    for (size_t i = 0; i < stack.size(); ++i) {
        CallstackEntry entry;
        // Only the first entry of a crash stack is the interrupted instruction itself; all the
        // others are return addresses.
        symbolizer.describe(stack[i], i == 0 && pc != nullptr, entry);
        // A stack with a single entry marks it firstEntry, never lastEntry.
        const CallstackEntryType type = i == 0 ? firstEntry : (i + 1 == stack.size() ? lastEntry : nextEntry);
        OnCallstackEntry(type, entry);
    }
    // False when no frame was found.
    return !stack.empty();
}

void StackWalker::OnSymInit(const char* /*searchPath*/, unsigned long /*symOptions*/, const char* userName) {
    std::string text = "Call stack of ";
    text += userName ? userName : "";
    text += ":\n";
    OnOutput(text.c_str());
}

// Formats one module as "image:module (base)" for OnOutput; snprintf cuts the text at 511
// characters.
void StackWalker::OnLoadModule(const char* image, const char* module, unsigned long long baseAddress) {
    char text[512];
    std::snprintf(text, sizeof text, "%s:%s (%#llx)\n", image ? image : "", module ? module : "",
                  baseAddress);
    OnOutput(text);
}

void StackWalker::OnCallstackEntry(CallstackEntryType /*type*/, CallstackEntry& entry) {
    // Example line: "a.cpp (42): app!main + 0x1a [0x401234]". The source part appears only with
    // line information, and the offset only when a symbol was found.
    const std::string function = entry.undName.empty() ? "(function-name not available)" : entry.undName;
    const std::string module = entry.moduleName.empty() ? "(module-name not available)" : entry.moduleName;
    char address[64];
    std::snprintf(address, sizeof address, " [0x%llx]", entry.offset);
    std::string text;
    if (!entry.lineFileName.empty())
        text = entry.lineFileName + " (" + std::to_string(entry.lineNumber) + "): ";
    text += module + "!" + function;
    if (!entry.name.empty()) {
        char offset[32];
        std::snprintf(offset, sizeof offset, " + 0x%llx", entry.offsetFromSymbol);
        text += offset;
    }
    text += address;
    text += "\n";
    OnOutput(text.c_str());
}

// Formats one error line with the function, error number and address, and passes it to OnOutput.
void StackWalker::OnDbgHelpErr(const char* function, unsigned long error, unsigned long long address) {
    char text[256];
    std::snprintf(text, sizeof text, "ERROR: %s, GetLastError: %lu (Address: %#llx)\n",
                  function ? function : "", error, address);
    OnOutput(text);
}

// The default hooks all end here, so overriding this one method redirects the whole report.
void StackWalker::OnOutput(const char* text) { std::fputs(text, stderr); }
