#pragma once
// Geometry of the shared dialogs, computed without a window.

struct DialogRect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct DialogPoint {
    int x = 0, y = 0;
};

// Centre of a screen, integer halves.
DialogPoint screenCentre(const DialogRect& screen);

// Top left corner that centres a window of w × h on the screen; a window
// larger than the screen goes to the screen's top left corner.
DialogPoint centredWindowPosition(const DialogRect& screen, int w, int h);

// Layout of the link dialog for a measured message width and link width.
struct UrlAlertLayout {
    int messageWidth;
    int linkX;
    int buttonX;
    int windowWidth;
};
UrlAlertLayout urlAlertLayout(int messageWidth, int linkWidth);
