#include "support/LogCapture.h"

#include "Utils/Log.h"
#include "Utils/StringUtils.h"

#include <mutex>
#include <thread>

namespace qvtest {

struct LogCapture::Store {
    std::mutex mutex;
    std::vector<LoggedMessage> messages;
};

namespace {

class RecordingSink : public AbstractLogImpl {
public:
    explicit RecordingSink(std::shared_ptr<LogCapture::Store> s) : store(std::move(s)) {}
    bool ImplAddMiniDump(const std::string&, const std::string&) override { return true; }
    bool ImplAddMessage(long, const std::string& logName, const std::string& place, const std::string& message,
                        int level) override {
        std::lock_guard<std::mutex> lock(store->mutex);
        store->messages.push_back({logName, place, message, level});
        return true;
    }

private:
    std::shared_ptr<LogCapture::Store> store;
};

// The sink may only be swapped while the log thread does not run.
void installSink(AbstractLogImpl* sink) {
    LogThread* thread = LogThread::Instance();
    const bool wasRunning = thread->isRunning();
    if (wasRunning) thread->stop();
    thread->InitLogObject(sink);
    if (wasRunning) thread->start();
}

}  // namespace

std::string LoggedMessage::utf8() const { return convertToUtf8(message); }

LogCapture::LogCapture() : store(std::make_shared<Store>()) { installSink(new RecordingSink(store)); }

LogCapture::~LogCapture() { installSink(new VoidLogImpl()); }

std::vector<LoggedMessage> LogCapture::messages() {
    LogThread::Instance()->FlushLogQue();
    std::lock_guard<std::mutex> lock(store->mutex);
    return store->messages;
}

bool LogCapture::contains(const std::string& utf8Message, int level, const std::string& logName) {
    const std::string ansi = convertFromUtf8(utf8Message);
    for (const LoggedMessage& m : messages())
        if (m.message == ansi && (level < 0 || m.level == level) && (logName.empty() || m.logName == logName))
            return true;
    return false;
}

bool LogCapture::anyContains(const std::string& utf8Part) { return count(utf8Part) > 0; }

int LogCapture::count(const std::string& utf8Part) {
    const std::string ansi = convertFromUtf8(utf8Part);
    int n = 0;
    for (const LoggedMessage& m : messages())
        if (m.message.find(ansi) != std::string::npos) ++n;
    return n;
}

bool LogCapture::waitFor(const std::string& utf8Part, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (anyContains(utf8Part)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qvtest
