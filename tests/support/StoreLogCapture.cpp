/*
 * Starts the log thread on construction and stops it again on destruction. The first call to
 * entries() stops the thread early and copies every message that the LogCapture recorded into a
 * cached list. messages, contains and count then filter that list by level.
 */
#include "support/StoreLogCapture.h"

#include "Utils/Log.h"
#include "support/LogCapture.h"

#include <algorithm>

struct StoreLogCapture::Recorder {
    qvtest::LogCapture capture;
};

StoreLogCapture::StoreLogCapture() : recorder_(std::make_unique<Recorder>()) { LogThread::Instance()->start(); }

StoreLogCapture::~StoreLogCapture() { LogThread::Instance()->stop(); }

// Only the first call stops the thread and copies, so anything logged after that call never
// appears in the returned list.
const std::vector<StoreLogCapture::Entry>& StoreLogCapture::entries() {
    if (!stopped_) {
        LogThread::Instance()->stop();
        stopped_ = true;
        for (const qvtest::LoggedMessage& m : recorder_->capture.messages())
            entries_.push_back({m.level, m.place, m.utf8()});
    }
    return entries_;
}

std::vector<std::string> StoreLogCapture::messages(int level) {
    std::vector<std::string> out;
    for (const Entry& e : entries())
        if (e.level == level) out.push_back(e.message);
    return out;
}

bool StoreLogCapture::contains(int level, const std::string& utf8Message) {
    const std::vector<std::string> all = messages(level);
    return std::find(all.begin(), all.end(), utf8Message) != all.end();
}

size_t StoreLogCapture::count(int level, const std::string& utf8Prefix) {
    size_t n = 0;
    for (const std::string& m : messages(level))
        if (m.compare(0, utf8Prefix.size(), utf8Prefix) == 0) ++n;
    return n;
}
