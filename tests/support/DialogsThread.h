#pragma once
// The test's own thread made the GUI thread of the standard dialogs.
#include <FL/Fl.H>

#include "UtilsGui/PlatformHooks.h"
#include "UtilsGui/StandardDialogs.h"
#include "platform/gui/Display.h"

namespace guitest {

// Sets up the toolkit, takes its lock on this thread and makes it the
// dialogs' GUI thread; false (and nothing done) without a display.
inline bool startDialogsThread() {
    if (!qv::gui::displayAvailable()) return false;
    xplatformInit();
    Fl::lock();
    initStandardDialogs();
    return true;
}

}  // namespace guitest
