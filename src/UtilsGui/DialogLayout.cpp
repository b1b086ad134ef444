/*
 * Integer geometry for the dialogs: screen centres, centred window corners and the link dialog's
 * widths.
 */
#include "UtilsGui/DialogLayout.h"

#include <algorithm>

DialogPoint screenCentre(const DialogRect& screen) {
    return {screen.x + screen.w / 2, screen.y + screen.h / 2};
}

DialogPoint centredWindowPosition(const DialogRect& screen, int w, int h) {
    // Each axis is clamped at 0. For example, a 2000-wide window on a 1920-wide screen gives 960 −
    // 1000 = −40, so x = screen.x.
    return {screen.x + std::max(0, screen.w / 2 - w / 2), screen.y + std::max(0, screen.h / 2 - h / 2)};
}

UrlAlertLayout urlAlertLayout(int messageWidth, int linkWidth) {
    return {messageWidth + 5, messageWidth + 65, messageWidth + linkWidth + 10,
            messageWidth + linkWidth + 75};
}
