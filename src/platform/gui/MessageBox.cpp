/*
 * Emulates positioned message boxes and length-limited text prompts over the 1.3 dialogs.
 * setMessagePosition stores a pending position and turns the hotspot off, and a check callback,
 * installed once, moves the form once it is shown and then restores the hotspot. The prompts pass
 * the label through "%s" so it is shown as text, and cut the answer with truncateUtf8.
 */
#include "platform/gui/MessageBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

namespace qv::gui {
namespace {

struct PendingPosition {
    bool pending = false;
    int x = 0, y = 0, center = 1;
    // Hotspot setting in force before the first pending position; it is put back once the box has
    // been placed.
    int savedHotspot = 1;
    bool checkInstalled = false;
};
PendingPosition g_position;  // GUI thread only

// The 1.3 boxes size themselves to their text inside the call, after any
// chance to place them; the placement is done once the box is shown.
void placeShownMessageBox(void*) {
    if (!g_position.pending) return;
    Fl_Widget* icon = fl_message_icon();
    Fl_Window* form = icon ? icon->window() : nullptr;
    if (!form || !form->shown()) return;
    int x = g_position.x, y = g_position.y;
    if (g_position.center) {
        x -= form->w() / 2;
        y -= form->h() / 2;
    }
    form->position(x, y);
    g_position.pending = false;
    fl_message_hotspot(g_position.savedHotspot);
}

std::string askText(const char* (*box)(const char*, const char*, ...), int maxchar, const std::string& label,
                    const std::string& deflt, bool* cancelled) {
    const char* answer = box("%s", deflt.c_str(), label.c_str());
    if (cancelled) *cancelled = answer == nullptr;
    return answer ? truncateUtf8(answer, maxchar) : std::string();
}

}  // namespace

void setMessagePosition(int x, int y, int center) {
    if (!g_position.checkInstalled) {
        Fl::add_check(placeShownMessageBox);
        g_position.checkInstalled = true;
    }
    // Saved only when nothing is pending, so two calls before a box appears keep the caller's
    // hotspot rather than the 0 set below.
    if (!g_position.pending) g_position.savedHotspot = fl_message_hotspot();
    g_position.pending = true;
    g_position.x = x;
    g_position.y = y;
    g_position.center = center;
    fl_message_hotspot(0);
}

std::string inputStr(int maxchar, const std::string& label, const std::string& deflt, bool* cancelled) {
    return askText(fl_input, maxchar, label, deflt, cancelled);
}

std::string passwordStr(int maxchar, const std::string& label, const std::string& deflt, bool* cancelled) {
    return askText(fl_password, maxchar, label, deflt, cancelled);
}

std::string truncateUtf8(const std::string& text, int maxchar) {
    if (maxchar < 0) return text;
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // Only lead bytes are counted, since bytes of the form 10xxxxxx continue the previous
        // character. For "é!" (C3 A9 21) with maxchar 1, the cut comes at index 2 and gives "é";
        // maxchar 0 gives an empty string.
        if ((byte & 0xC0) != 0x80) {
            if (characters == maxchar) return text.substr(0, i);
            ++characters;
        }
    }
    return text;
}

}  // namespace qv::gui
