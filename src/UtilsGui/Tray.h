#pragma once
// Notification-area (tray) icon kit. The icon's record and the three
// operations the programs rely on (balloon, tooltip, one-message pump) are
// here; the notification service behind the icon is a virtual backend.
// RecordingTray is the backend of this platform: it keeps every request so
// that what a program asked of the tray can be read back.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tray {

// Flags of the icon record and of its balloon.
constexpr unsigned NIF_MESSAGE = 0x1;
constexpr unsigned NIF_ICON = 0x2;
constexpr unsigned NIF_TIP = 0x4;
constexpr unsigned NIF_INFO = 0x10;
constexpr unsigned NIIF_USER = 0x4;
constexpr unsigned NIIF_LARGE_ICON = 0x20;

struct NotifyIconRecord {
    unsigned flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    char tip[128] = {};
    char info[256] = {};
    char infoTitle[64] = {};
    unsigned timeoutMs = 0;
    unsigned infoFlags = 0;
    std::string icon;
    std::string balloonIcon;
};

struct TrayMessage {
    unsigned id = 0;  // 0 is the quit message
    unsigned long param = 0;
};

class TrayEntry {
public:
    explicit TrayEntry(std::string text) : text(std::move(text)) {}
    virtual ~TrayEntry() = default;
    std::string getText() const;
    void setText(const std::string& text);

private:
    mutable std::mutex mutex;
    std::string text;
};

class Tray {
public:
    Tray(std::string identifier, std::string icon);
    virtual ~Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    std::shared_ptr<TrayEntry> addEntry(const std::string& text);
    // A copy of the list of menu entries.
    std::vector<std::shared_ptr<TrayEntry>> getEntries() const;

    virtual void update() = 0;
    virtual void exit() = 0;

    // Shows `text` as a balloon titled `title` for `timeoutSeconds`; throws
    // std::runtime_error "Failed to show balloon: <code>".
    void showBalloon(const char* text, const char* title, unsigned long flags, unsigned int timeoutSeconds);
    // Sets the tooltip (at most 127 characters); throws "Failed to show tooltip: <code>".
    void setTooltipText(const std::string& text);
    // Waits for the next message of the tray's window and handles it.
    void runNonBlocking();

    const NotifyIconRecord& record() const { return notifyData; }

protected:
    // Applies the record to the icon; false with a system error code on failure.
    virtual bool modifyIcon(const NotifyIconRecord& record, unsigned long& error) = 0;
    // Next message: 1 a message, 0 the quit message, -1 an error.
    virtual int getMessage(TrayMessage& message) = 0;
    virtual void dispatchMessage(const TrayMessage& message) = 0;

    std::string identifier;
    NotifyIconRecord notifyData;
    std::vector<std::shared_ptr<TrayEntry>> entries;
};

// Backend that keeps every request; failures and messages are given by the
// caller.
class RecordingTray : public Tray {
public:
    RecordingTray(std::string identifier = "tray", std::string icon = "icon");

    void update() override;
    void exit() override;

    // The next icon modifications fail with this error code.
    void failModifications(unsigned long error);
    void postMessage(const TrayMessage& message);

    std::vector<NotifyIconRecord> modifications() const;
    std::vector<TrayMessage> dispatched() const;
    int updateCount() const;
    int exitCount() const;

protected:
    bool modifyIcon(const NotifyIconRecord& record, unsigned long& error) override;
    int getMessage(TrayMessage& message) override;
    void dispatchMessage(const TrayMessage& message) override;

private:
    mutable std::mutex mutex;
    std::condition_variable messageArrived;
    std::deque<TrayMessage> messages;
    std::vector<NotifyIconRecord> modified;
    std::vector<TrayMessage> handled;
    unsigned long failWith = 0;
    int updates = 0;
    int exits = 0;
};

}  // namespace Tray
