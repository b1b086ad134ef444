/*
 * Process-wide hooks for start-up and shutdown, mouse-button state read from the platform's
 * pointer mask, and system notifications shown through the optional tray icon. The last notified
 * status is kept, so the tray's first entry and tooltip are rewritten only when the status
 * changes.
 */
#include "UtilsGui/PlatformHooks.h"

#include "Utils/Log.h"
#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "platform/gui/Display.h"
#include "platform/gui/WindowManager.h"

Tray::Tray* G_tray = nullptr;

namespace {
// −1 matches no NotificationStatus value, so the first notification always counts as a change.
int g_lastStatus = -1;
}


void xplatformInit() { qv::gui::initXThreads(); }

void xplatformIdle() {}

void xplatformRelease() {
    if (!G_tray) return;
    // The tray is told to exit before it is freed, and the pointer is nulled so that a second call
    // does nothing.
    G_tray->exit();
    delete G_tray;
    G_tray = nullptr;
}

// In the pointer mask, bit 1 is the left button, 2 the middle and 4 the right.
bool isLeftMouseButtonPressed() { return (qv::gui::pointerButtonsDown() & 1u) != 0; }
bool isMiddleMouseButtonPressed() { return (qv::gui::pointerButtonsDown() & 2u) != 0; }
bool isRightMouseButtonPressed() { return (qv::gui::pointerButtonsDown() & 4u) != 0; }

std::string notificationStatusText(int status) {
    switch (status) {
        case NotificationStatus::PluginWorks:
            return PRODUCT_NAME + convertFromUtf8(": Плагин работает");
        case NotificationStatus::PluginError:
            return PRODUCT_NAME + convertFromUtf8(": Ошибка плагина");
        case NotificationStatus::VideoRecording:
            return PRODUCT_NAME + convertFromUtf8(": Идет видеозапись");
        default:
            return {};
    }
}

void showSystemNotification(const std::string& text, NotificationStatus::Value status) {
    LOG_INFO("Show system notification text='%s' title='%s'", text.c_str(), PRODUCT_NAME.c_str());
    if (G_tray) {
        G_tray->showBalloon(text.c_str(), PRODUCT_NAME.c_str(), 0, 10);
        if (status != g_lastStatus) {
            const std::vector<std::shared_ptr<Tray::TrayEntry>> entries = G_tray->getEntries();
            const std::string statusText = notificationStatusText(status);
            if (!entries.empty() && !statusText.empty()) {
                entries.front()->setText(statusText);
                G_tray->setTooltipText(statusText);
            }
            G_tray->update();
        }
    }
    // Recorded even without a tray, so a tray created later is updated only at the next status
    // change.
    g_lastStatus = status;
}
