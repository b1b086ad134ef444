/*
 * Collects what the process-wide log thread logs into a shared LogJournal, through a
 * RecordingLogSink installed in place of the thread's sink. LogCapture installs one sink on
 * construction and puts a silent one back on destruction. Every query goes through messages(),
 * which first gets the queued messages into the journal, then copies the journal under its mutex.
 * Callers give text in UTF-8, and it is converted to the ANSI code page before comparing.
 * logFilesText reads the programs' .log files directly instead.
 */
#include "support/LogCapture.h"

#include "Utils/StringUtils.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvtest {

namespace {

// The sink may only be swapped while the log thread does not run.
void installSink(AbstractLogImpl* sink) {
    LogThread* thread = LogThread::Instance();
    const bool wasRunning = thread->isRunning();
    if (wasRunning) thread->stop();
    // The log thread deletes the sink it had; the journal survives because the test holds its
    // shared_ptr. A thread that was stopped stays stopped.
    thread->InitLogObject(sink);
    if (wasRunning) thread->start();
}

}  // namespace

std::string LoggedMessage::utf8() const { return convertToUtf8(message); }

std::vector<LoggedMessage> LogJournal::snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    // A copy is returned so callers iterate without holding the mutex while the sink appends.
    return records;
}

std::vector<std::string> LogJournal::messagesAt(const std::string& place) {
    std::vector<std::string> out;
    for (const LoggedMessage& r : snapshot())
        if (r.place == place) out.push_back(r.message);
    return out;
}

size_t LogJournal::count(const std::string& message) {
    size_t n = 0;
    // Exact equality; each match adds 1 through bool-to-integer conversion.
    for (const LoggedMessage& r : snapshot()) n += r.message == message;
    return n;
}

RecordingLogSink::RecordingLogSink(std::shared_ptr<LogJournal> j) : journal(std::move(j)) {}

RecordingLogSink::~RecordingLogSink() {
    std::lock_guard<std::mutex> lock(journal->mutex);
    // Lets a test see that the log thread deleted its sink.
    journal->sinkDeleted = true;
}

bool RecordingLogSink::ImplAddMiniDump(const std::string& logName, const std::string& dumpFile) {
    std::lock_guard<std::mutex> lock(journal->mutex);
    journal->dumps.emplace_back(logName, dumpFile);
    return true;
}

bool RecordingLogSink::ImplAddMessage(long time, const std::string& logName, const std::string& place,
                                      const std::string& message, int level) {
    std::lock_guard<std::mutex> lock(journal->mutex);
    if (!journal->accept) {
        ++journal->refused;
        // Refused messages are counted but not recorded.
        return false;
    }
    journal->records.push_back({logName, place, message, level, time});
    return true;
}

std::shared_ptr<LogJournal> startRecordingLog() {
    auto journal = std::make_shared<LogJournal>();
    // The sink goes to the log thread; the caller keeps only the journal.
    LogThread::Instance()->InitLogObject(new RecordingLogSink(journal));
    LogThread::Instance()->start();
    return journal;
}

// The log thread is not started here; messages wait in its queue until messages() flushes them.
LogCapture::LogCapture() : store(std::make_shared<Store>()) { installSink(new RecordingLogSink(store)); }

LogCapture::LogCapture(bool runLogThread) : LogCapture() {
    // `runsLogThread` is set only when this object starts the thread, so the destructor never
    // stops a thread someone else started.
    runsLogThread = runLogThread && !LogThread::Instance()->isRunning();
    if (runsLogThread) LogThread::Instance()->start();
}

LogCapture::~LogCapture() {
    // The thread is stopped first, so installSink does not restart it.
    if (runsLogThread) LogThread::Instance()->stop();
    installSink(new VoidLogImpl());
}

std::vector<LoggedMessage> LogCapture::messages() {
    // The queue may be drained by one thread at a time: a running log thread
    // hands over what is queued when it stops, and is started again.
    if (LogThread::Instance()->isRunning())
        installSink(new RecordingLogSink(store));
    else
        LogThread::Instance()->FlushLogQue();
    return store->snapshot();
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

int LogCapture::countAtLevel(int level) {
    int n = 0;
    for (const LoggedMessage& m : messages()) n += m.level == level;
    return n;
}

std::vector<std::string> LogCapture::messagesAt(int level) {
    std::vector<std::string> out;
    for (const LoggedMessage& m : messages())
        if (m.level == level) out.push_back(m.utf8());
    return out;
}

int LogCapture::countStartingWith(const std::string& utf8Prefix, int level) {
    int n = 0;
    // Compared in UTF-8, since messagesAt converts. A message shorter than the prefix gives
    // nonzero and is not counted.
    for (const std::string& m : messagesAt(level)) n += m.compare(0, utf8Prefix.size(), utf8Prefix) == 0;
    return n;
}

bool LogCapture::waitFor(const std::string& utf8Part, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a zero timeout still checks once. Each check flushes
        // through messages(), which may stop and restart a running log thread.
        if (anyContains(utf8Part)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string logFilesText() {
    std::string all;
    const char* root = std::getenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset, the text is empty. A root that does not exist makes the directory
    // iterator throw.
    if (!root) return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            // Files are appended in the iterator's order, which is unspecified.
            all += text.str();
        }
    return all;
}

}  // namespace qvtest
