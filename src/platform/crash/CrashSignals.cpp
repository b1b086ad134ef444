/*
 * Installs handlers for four fatal signals. Each handler captures the crash state, runs the user's
 * handler on a separate thread and then lets the process die by the same signal. The output
 * helpers build text with write(2) and fixed buffers only; writeCrashReport combines them with
 * /proc/self/maps and a raw stack dump. The notice is split in two: prepareCrashNotice stores
 * environment entries ahead of time, and showCrashNoticeInChild starts this executable again with
 * them. In that child, runCrashNoticeIfAsked displays the text and exits.
 */
#include "platform/crash/CrashSignals.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace qv::crash {
namespace {

// Environment names shared by the crashing process, which sets them, and the notice child, which
// reads and then removes them.
constexpr const char* NOTICE_MODE = "QV_CRASH_NOTICE";
constexpr const char* NOTICE_TEXT = "QV_CRASH_NOTICE_TEXT";
constexpr const char* NOTICE_CAPTION = "QV_CRASH_NOTICE_CAPTION";
// Alternate signal stack of 1 MiB, mapped once and reused by every install.
constexpr size_t ALT_STACK_SIZE = 1 << 20;
const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Read by both the signal handler and the reporter thread; the atomic makes the store from
// installFatalSignalHandler visible to them.
std::atomic<FatalSignalHandler> g_handler{nullptr};
// Set by the first thread to enter the handler and never cleared, so the handler runs at most once
// per process.
std::atomic<bool> g_handlerEntered{false};

// The notice's environment entries, built when the handler is installed so
// that the crash itself allocates nothing for them.
std::string g_noticeEnv[3];

// ---- output that allocates nothing ----------------------------------------

void writeAll(int fd, const char* data, size_t size) {
    // A partial write advances the pointer and EINTR retries; any other error drops the rest
    // without a report.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Unsigned number into `buffer` in base 10 or 16, zero-padded to `width`.
const char* formatNumber(char* buffer, size_t size, unsigned long long value, int base, int width = 0) {
    // Digits are written backwards from the byte before the terminator, and the returned pointer
    // is the first digit. Example: 255 in base 16 with width 4 gives f, f, then two padding zeros,
    // which read as "00ff".
    char* end = buffer + size - 1;
    *end = '\0';
    char* p = end;
    int digits = 0;
    do {
        const int digit = static_cast<int>(value % base);
        *--p = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
        ++digits;
    } while ((value != 0 || digits < width) && p > buffer);
    return p;
}

void writeHex(int fd, unsigned long long value, int width = 16) {
    char buffer[32];
    writeText(fd, "0x");
    writeText(fd, formatNumber(buffer, sizeof buffer, value, 16, width));
}

void writeDecimal(int fd, long long value) {
    char buffer[32];
    // The sign is written separately because formatNumber takes only unsigned values.
    if (value < 0) {
        writeText(fd, "-");
        value = -value;
    }
    writeText(fd, formatNumber(buffer, sizeof buffer, static_cast<unsigned long long>(value), 10));
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        default:
            return "signal";
    }
}

unsigned long long stackPointer(const CrashContext* context) {
    // 0 when there is no machine context or the architecture is not handled; writeRawStack then
    // prints nothing.
    if (!context || !context->machineContext) return 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context->machineContext);
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.sp;
#else
    (void)uc;
    return 0;
#endif
}

// Only x86-64 gets a register section; other architectures write none.
void writeRegisters(int fd, const CrashContext* context) {
    if (!context || !context->machineContext) return;
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } registers[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
                     {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
                     {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
                     {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
                     {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    const ucontext_t* uc = static_cast<const ucontext_t*>(context->machineContext);
    writeText(fd, "registers:\n");
    for (const auto& reg : registers) {
        writeText(fd, "  ");
        writeText(fd, reg.name);
        writeText(fd, " = ");
        writeHex(fd, static_cast<unsigned long long>(uc->uc_mcontext.gregs[reg.index]));
        writeText(fd, "\n");
    }
#else
    (void)fd;
#endif
}

// Copies /proc/self/maps into the report and finds the end of the mapping
// that holds `address` (0 when none does).
unsigned long long copyMapsFindEnd(int fd, unsigned long long address) {
    // Uses open(2) and read(2) into fixed buffers, so neither stdio nor the heap is involved.
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return 0;
    // Static rather than local, which keeps 5 KiB off the stack the caller may be running on.
    static char chunk[4096];
    static char line[1024];
    size_t lineLength = 0;
    unsigned long long end = 0;
    for (;;) {
        const ssize_t got = ::read(maps, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        writeAll(fd, chunk, static_cast<size_t>(got));
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                // Lines longer than 1023 bytes are cut, but the address range at the start still
                // parses.
                if (lineLength + 1 < sizeof line) line[lineLength++] = chunk[i];
                continue;
            }
            line[lineLength] = '\0';
            lineLength = 0;
            char* rest = nullptr;
            // Each line begins with "start-end perms" in hex. Example: "7ffd1000-7ffd3000 rw-p"
            // with address 0x7ffd2f00 gives end 0x7ffd3000. The stack grows down, so the span from
            // sp up to that end holds the live frames.
            const unsigned long long from = std::strtoull(line, &rest, 16);
            if (!rest || *rest != '-') continue;
            char* perms = nullptr;
            const unsigned long long to = std::strtoull(rest + 1, &perms, 16);
            const bool readable = perms && perms[0] == ' ' && perms[1] == 'r';
            if (readable && address >= from && address < to) end = to;
        }
    }
    ::close(maps);
    return end;
}

// Reads the stack as raw memory, redzones of the address sanitizer included.
__attribute__((no_sanitize("address"))) void writeRawStack(int fd, unsigned long long from,
                                                           unsigned long long to) {
    // At most 16 KiB above the stack pointer are dumped, 16 bytes per row, each row led by its
    // address.
    constexpr unsigned long long LIMIT = 16 * 1024;
    // Nothing is dumped without a stack pointer or without a mapping end above it.
    if (!from || to <= from) return;
    if (to - from > LIMIT) to = from + LIMIT;
    writeText(fd, "raw stack:\n");
    for (unsigned long long row = from; row < to; row += 16) {
        writeHex(fd, row);
        writeText(fd, ":");
        for (unsigned long long at = row; at < row + 16 && at < to; ++at) {
            char buffer[8];
            writeText(fd, " ");
            writeText(
                fd, formatNumber(buffer, sizeof buffer, *reinterpret_cast<const unsigned char*>(at), 16, 2));
        }
        writeText(fd, "\n");
    }
}

void onFatalSignal(int signal, siginfo_t* info, void* machineContext) {
    // exchange returns the old value, so only the first faulting thread goes on; any later one
    // parks in pause() until the process ends.
    if (g_handlerEntered.exchange(true)) {
        // Another thread is already reporting; it ends the process.
        for (;;) pause();
    }
    // Static so it stays valid for the reporter thread and stays off the signal stack; the handler
    // runs once, so nothing overwrites it.
    static CrashContext context;
    context.signal = signal;
    context.code = info ? info->si_code : 0;
    context.address = info ? info->si_addr : nullptr;
    context.machineContext = machineContext;
    // Frames are captured here on the crashing thread, because the reporter thread would see only
    // its own stack.
    context.frameCount = backtrace(context.frames, 128);
    context.threadId = static_cast<long>(syscall(SYS_gettid));
    if (FatalSignalHandler handler = g_handler.load()) {
        pthread_t reporter;
        // The lambda captures nothing, so it converts to the function pointer pthread_create
        // needs; it loads the handler again from g_handler instead of capturing it.
        auto run = [](void* argument) -> void* {
            g_handler.load()(static_cast<CrashContext*>(argument));
            return nullptr;
        };
        // The new thread gets a full-size stack. If it cannot be created, the handler runs right
        // here on the signal stack.
        if (pthread_create(&reporter, nullptr, run, &context) == 0)
            pthread_join(reporter, nullptr);
        else
            handler(&context);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// ---- notice mode: this executable started again by a crashing process -----

bool isNoticeEntry(const char* entry) {
    // A prefix match, so it also catches the _TEXT and _CAPTION entries, whose names start with
    // the mode name.
    return std::strncmp(entry, NOTICE_MODE, std::strlen(NOTICE_MODE)) == 0;
}

}  // namespace

bool runCrashNoticeIfAsked(CrashNoticeShower shower) {
    const char* mode = std::getenv(NOTICE_MODE);
    // Only the exact value "1" switches to notice mode.
    if (!mode || std::strcmp(mode, "1") != 0) return false;
    const std::string text = std::getenv(NOTICE_TEXT) ? std::getenv(NOTICE_TEXT) : "";
    const std::string caption = std::getenv(NOTICE_CAPTION) ? std::getenv(NOTICE_CAPTION) : "";
    // Removed so that processes started by the notice do not inherit notice mode.
    unsetenv(NOTICE_MODE);
    unsetenv(NOTICE_TEXT);
    unsetenv(NOTICE_CAPTION);
    if (shower) {
        shower(text, caption);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
    }
    // _exit skips atexit handlers and static destructors, so the rest of program start-up never
    // runs in the child.
    _exit(0);
}

bool installFatalSignalHandler(FatalSignalHandler handler) {
    g_handler = handler;
    // Loads the unwinder now rather than inside the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    // Mapped on the first install only; later calls reuse it and register it again for the calling
    // thread.
    static void* altStack = nullptr;
    if (!altStack) {
        void* memory =
            mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // If mmap fails, the handlers are still installed but run on the thread's ordinary stack.
        if (memory != MAP_FAILED) altStack = memory;
    }
    if (altStack) {
        stack_t stack{};
        stack.ss_sp = altStack;
        stack.ss_size = ALT_STACK_SIZE;
        sigaltstack(&stack, nullptr);
    }

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_ONSTACK uses the alternate stack of a faulting thread that has one; SA_SIGINFO supplies
    // siginfo and the ucontext.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // All four signals are blocked while the handler runs, so a second fatal signal on that thread
    // waits. The signal raised at the end also waits, then takes its default action.
    for (int signal : FATAL_SIGNALS) sigaddset(&action.sa_mask, signal);
    bool ok = true;
    // sigaction comes first in the expression, so every signal is tried even after a failure; ok
    // turns false if any call failed.
    for (int signal : FATAL_SIGNALS) ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

std::string crashTemporaryDirectory() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        // Variables that are set but empty are passed over.
        if (value && *value) return value;
    }
    return "/tmp";
}

std::string createUniqueTempFile(const std::string& directory, const char* prefix) {
    if (directory.empty()) return {};
    std::string name = directory;
    // A separator is added only when the directory lacks one.
    if (name.back() != '/') name += '/';
    name += prefix;
    name += "XXXXXX.tmp";
    // mkstemps replaces the six X's and keeps the 4-character ".tmp" suffix. It creates the file
    // exclusively, so the returned name did not exist before. Example: "/tmp" with prefix
    // "<prefix>" becomes /tmp/<prefix>a1B2c3.tmp.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

bool writeCrashReport(const char* file, const CrashContext* context, int* error) {
    // Mode 0600 limits the report to its owner; O_TRUNC empties an existing file, such as one made
    // by createUniqueTempFile.
    const int fd = ::open(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        // error is set only here; later failed writes are not reported, and the function still
        // returns true.
        if (error) *error = errno;
        return false;
    }
    writeText(fd, "Crash report\nprocess: ");
    writeDecimal(fd, getpid());
    writeText(fd, "\n");
    if (context) {
        writeText(fd, "signal: ");
        writeDecimal(fd, context->signal);
        writeText(fd, " (");
        writeText(fd, signalName(context->signal));
        writeText(fd, ")\ncode: ");
        writeDecimal(fd, context->code);
        writeText(fd, "\naddress: ");
        writeHex(fd, reinterpret_cast<unsigned long long>(context->address));
        writeText(fd, "\n");
        writeRegisters(fd, context);
    }
    // With no context sp is 0, so the map is still copied but no raw stack follows.
    const unsigned long long sp = stackPointer(context);
    writeText(fd, "memory map:\n");
    const unsigned long long stackEnd = copyMapsFindEnd(fd, sp);
    writeRawStack(fd, sp, stackEnd);
    ::close(fd);
    return true;
}

void prepareCrashNotice(const std::string& text, const std::string& caption) {
    // Kept as ready "NAME=value" strings, so the child's environment can point at their buffers
    // directly.
    g_noticeEnv[0] = std::string(NOTICE_MODE) + "=1";
    g_noticeEnv[1] = std::string(NOTICE_TEXT) + "=" + text;
    g_noticeEnv[2] = std::string(NOTICE_CAPTION) + "=" + caption;
}

void showCrashNoticeInChild() {
    // Static so the crash path needs no allocation: up to 1020 inherited entries, the three notice
    // entries and the terminating null fill at most the 1024 slots.
    static char* environment[1024];
    size_t count = 0;
    for (char** entry = environ; entry && *entry && count < 1020; ++entry)
        if (!isNoticeEntry(*entry)) environment[count++] = *entry;
    for (std::string& entry : g_noticeEnv)
        if (!entry.empty()) environment[count++] = entry.data();
    environment[count] = nullptr;

    static char name[] = "crash-notice";
    char* arguments[] = {name, nullptr};
    pid_t child = 0;
    // Starts this executable again with argv[0] "crash-notice"; the environment alone selects
    // notice mode.
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment) != 0) {
        const std::string& text = g_noticeEnv[1];
        // Skips the "NAME=" prefix, so stderr gets only the notice text.
        const size_t skip = std::strlen(NOTICE_TEXT) + 1;
        if (text.size() > skip) {
            writeAll(STDERR_FILENO, text.data() + skip, text.size() - skip);
            writeText(STDERR_FILENO, "\n");
        }
        return;
    }
    int status = 0;
    // Retries on EINTR, so the crashing process keeps waiting until the notice child exits.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void abortProcess() {
    ::signal(SIGABRT, SIG_DFL);
    // Because SIGABRT was reset to its default just before, no installed handler can catch the
    // abort and return.
    std::abort();
}

}  // namespace qv::crash
