/*
 * Implements the tray icon's record handling and a recording backend for it. Tray keeps one
 * NotifyIconRecord. showBalloon and setTooltipText edit that record and hand it to the backend's
 * modifyIcon, turning a false result into std::runtime_error carrying the backend's code.
 * runNonBlocking pulls one message through getMessage and dispatches it. RecordingTray implements
 * the three backend hooks under one mutex: modifyIcon appends the record or fails with a preset
 * code, getMessage blocks until postMessage or exit queues a message, and dispatchMessage records
 * what was handled.
 */
#include "UtilsGui/Tray.h"

#include <cstring>
#include <stdexcept>

namespace Tray {
namespace {

// Zero-fills the fixed char field, then copies at most size-1 bytes, so the last byte stays 0 and
// the text is always terminated. A null text leaves the field empty. For example, a 200-character
// tooltip in the 128-byte tip keeps its first 127 characters.
void copyCut(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text) std::strncpy(field, text, size - 1);
}

}  // namespace

std::string TrayEntry::getText() const {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
}

void TrayEntry::setText(const std::string& newText) {
    std::lock_guard<std::mutex> lock(mutex);
    text = newText;
}

Tray::Tray(std::string identifier, std::string icon) : identifier(std::move(identifier)) {
    notifyData.icon = std::move(icon);
}

std::shared_ptr<TrayEntry> Tray::addEntry(const std::string& text) {
    entries.push_back(std::make_shared<TrayEntry>(text));
    return entries.back();
}

std::vector<std::shared_ptr<TrayEntry>> Tray::getEntries() const { return entries; }

void Tray::showBalloon(const char* text, const char* title, unsigned long /*flags*/,
                       unsigned int timeoutSeconds) {
    // The balloon fields are set for this one call only; NIF_INFO tells the backend this record is
    // a balloon request.
    notifyData.flags = NIF_INFO;
    copyCut(notifyData.info, sizeof notifyData.info, text);
    copyCut(notifyData.infoTitle, sizeof notifyData.infoTitle, title);
    // Seconds become milliseconds, so 5 gives 5000.
    notifyData.timeoutMs = timeoutSeconds * 1000;
    notifyData.balloonIcon = notifyData.icon;
    notifyData.infoFlags = NIIF_USER | NIIF_LARGE_ICON;
    unsigned long error = 0;
    const bool ok = modifyIcon(notifyData, error);
    // The balloon text, title and flags are cleared and the normal flags restored before any
    // throw, whether or not the call succeeded, so that a later setTooltipText does not send the
    // balloon again.
    copyCut(notifyData.info, sizeof notifyData.info, nullptr);
    copyCut(notifyData.infoTitle, sizeof notifyData.infoTitle, nullptr);
    notifyData.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    if (!ok) throw std::runtime_error("Failed to show balloon: " + std::to_string(error));
}

void Tray::setTooltipText(const std::string& text) {
    copyCut(notifyData.tip, sizeof notifyData.tip, text.c_str());
    unsigned long error = 0;
    if (!modifyIcon(notifyData, error))
        throw std::runtime_error("Failed to show tooltip: " + std::to_string(error));
}

void Tray::runNonBlocking() {
    TrayMessage message;
    // Only a positive result is dispatched: the quit message (0) and an error (negative) end the
    // call without dispatching.
    if (getMessage(message) <= 0) return;
    dispatchMessage(message);
}

RecordingTray::RecordingTray(std::string identifier, std::string icon)
    : Tray(std::move(identifier), std::move(icon)) {}

void RecordingTray::update() {
    std::lock_guard<std::mutex> lock(mutex);
    ++updates;
}

void RecordingTray::exit() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++exits;
        // A default TrayMessage has id 0, the quit message, so a thread blocked in getMessage
        // wakes up and its runNonBlocking returns without dispatching.
        messages.push_back(TrayMessage{});
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    messageArrived.notify_all();
}

void RecordingTray::failModifications(unsigned long error) {
    std::lock_guard<std::mutex> lock(mutex);
    failWith = error;
}

void RecordingTray::postMessage(const TrayMessage& message) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
    }
    messageArrived.notify_all();
}

std::vector<NotifyIconRecord> RecordingTray::modifications() const {
    std::lock_guard<std::mutex> lock(mutex);
    return modified;
}

std::vector<TrayMessage> RecordingTray::dispatched() const {
    std::lock_guard<std::mutex> lock(mutex);
    return handled;
}

int RecordingTray::updateCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return updates;
}

int RecordingTray::exitCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return exits;
}

bool RecordingTray::modifyIcon(const NotifyIconRecord& record, unsigned long& error) {
    std::lock_guard<std::mutex> lock(mutex);
    // Any nonzero code set by failModifications makes every following modification fail until it
    // is set back to 0. Failed records are not kept.
    if (failWith) {
        error = failWith;
        return false;
    }
    modified.push_back(record);
    return true;
}

int RecordingTray::getMessage(TrayMessage& message) {
    std::unique_lock<std::mutex> lock(mutex);
    // Blocks until a message is queued; messages come out in the order they were posted.
    messageArrived.wait(lock, [this] { return !messages.empty(); });
    message = messages.front();
    messages.pop_front();
    // Id 0 maps to 0 (quit) and any other id to 1, so this backend never reports -1.
    return message.id == 0 ? 0 : 1;
}

void RecordingTray::dispatchMessage(const TrayMessage& message) {
    std::lock_guard<std::mutex> lock(mutex);
    handled.push_back(message);
}

}  // namespace Tray
