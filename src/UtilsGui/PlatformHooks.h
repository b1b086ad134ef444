#pragma once
// Lifecycle hooks of the programs, mouse-button queries and the system
// notification shown through the tray icon.
#include <string>

#include "UtilsGui/Tray.h"
#include "platform/Platform.h"

// The process's tray icon, owned through this pointer; null unless a
// program creates one.
extern Tray::Tray* G_tray;

namespace NotificationStatus {
enum Value : int { PluginWorks = 0, PluginError = 1, VideoRecording = 2 };
}

// Start-up hook: makes Xlib thread-safe before any X or toolkit call.
void xplatformInit();
void xplatformIdle();
// Shutdown hook: ends and frees the tray icon when there is one.
void xplatformRelease();

// Whether the button is held down now.
bool isLeftMouseButtonPressed();
bool isMiddleMouseButtonPressed();
bool isRightMouseButtonPressed();

// Logs the notification; with a tray icon shows it as a balloon and, when
// the status changed, puts the status text into the first menu entry and
// the tooltip. Tray errors reach the caller.
void showSystemNotification(const std::string& text, NotificationStatus::Value status);

// The tray text of a status ("<product>: Плагин работает", ...), empty for
// other values. ANSI text.
std::string notificationStatusText(int status);
