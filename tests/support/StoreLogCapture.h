#pragma once
// Collects the log messages written while it lives, as UTF-8 text, with the
// log thread running: a view of support/LogCapture.h by level.
#include <memory>
#include <string>
#include <vector>

class StoreLogCapture {
public:
    struct Entry {
        int level;
        std::string place;
        std::string message;  // UTF-8
    };

    StoreLogCapture();
    ~StoreLogCapture();

    // Stops the log thread (which hands over every queued message) and returns
    // what was written.
    const std::vector<Entry>& entries();
    // Messages of the level, in order.
    std::vector<std::string> messages(int level);
    bool contains(int level, const std::string& utf8Message);
    size_t count(int level, const std::string& utf8Prefix);

private:
    struct Recorder;
    std::unique_ptr<Recorder> recorder_;
    std::vector<Entry> entries_;
    bool stopped_ = false;
};
