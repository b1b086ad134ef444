#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/TestEnv.h"

extern char** environ;

namespace fs = std::filesystem;

namespace ihtest {

ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& input,
                           int runAsUser) {
    std::vector<std::string> argStore{program.string()};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int inputFds[2] = {-1, -1};
    if (!input.empty() && ::pipe2(inputFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Closed by a successful exec: the constructor returns once the program runs.
    int execFds[2];
    if (::pipe2(execFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Another user may not reach the test's directories: the program is run from an open descriptor.
    const int programFd = runAsUser >= 0 ? ::open(argv[0], O_RDONLY | O_CLOEXEC) : -1;
    const pid_t parent = ::getpid();
    childPid = ::fork();
    if (childPid < 0) throw std::runtime_error("fork");
    if (childPid == 0) {
        if (runAsUser >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(runAsUser, runAsUser, runAsUser) != 0 ||
             ::setresuid(runAsUser, runAsUser, runAsUser) != 0))
            ::_exit(125);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        if (inputFds[0] >= 0) ::dup2(inputFds[0], STDIN_FILENO);
        if (programFd >= 0)
            ::fexecve(programFd, argv.data(), envp.data());
        else
            ::execve(argv[0], argv.data(), envp.data());
        const char failed = 1;
        if (::write(execFds[1], &failed, 1) != 1) ::_exit(126);
        ::_exit(127);
    }
    ::close(execFds[1]);
    if (programFd >= 0) ::close(programFd);
    char failed = 0;
    ssize_t got;
    while ((got = ::read(execFds[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    ::close(execFds[0]);
    ::close(pipeFds[1]);
    outFd = pipeFds[0];
    if (inputFds[0] >= 0) {
        ::close(inputFds[0]);
        inFd = inputFds[1];
        if (::write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            throw std::runtime_error("write");
    }
}

ChildProcess::~ChildProcess() {
    kill();
    if (outFd >= 0) ::close(outFd);
    if (inFd >= 0) ::close(inFd);
}

void ChildProcess::kill() {
    if (childPid <= 0 || status >= 0) return;
    ::kill(-childPid, SIGKILL);
    ::kill(childPid, SIGKILL);
    wait(10000);
}

bool ChildProcess::fill(int timeoutMs) {
    pollfd p{outFd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(outFd, chunk, sizeof(chunk));
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

bool ChildProcess::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto end = buffer.find('\n');
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return false;
    }
}

std::string ChildProcess::readAll(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) break;
    }
    std::string all;
    all.swap(buffer);
    return all;
}

int ChildProcess::wait(int timeoutMs) {
    if (status >= 0) return status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        pid_t done = ::waitpid(childPid, &raw, WNOHANG);
        if (done == childPid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status;
        }
        if (done < 0 && errno != EINTR) return status = 255;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::running() { return wait(0) < 0; }

std::string runName(const std::string& tag) {
    return "qv" + std::to_string(::getpid()) + "_" + tag + ".exe";
}

fs::path copyProgram(const fs::path& source, const std::string& name) {
    fs::path target = qvtest::freshDir("prog") / name;
    fs::copy_file(source, target);
    fs::permissions(target, fs::perms::owner_all);
    return target;
}

std::vector<std::string> runHost(const std::vector<std::string>& arguments, int* exitCode,
                                 const std::vector<std::string>& environment) {
    ChildProcess host(INSTALL_HELPER_HOST, arguments, environment);
    std::string output = host.readAll(120000);
    int code = host.wait(10000);
    if (exitCode) *exitCode = code;
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool waitUntilEnded(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) return true;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace ihtest
