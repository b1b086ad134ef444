/*
 * Builds a small modal window that lists recorded archives and reports the chosen one through the
 * Actions callbacks. Archives are searched in up to four directories, and each is kept only if it
 * opens as a zip holding the playlist member. The set of canonical paths removes duplicates and
 * keeps the list in path order. The Select button is active only while a line is selected. The
 * window closes only when openArchive reports success.
 */
#include "qv_player/widgets/ArchiveSelectionWindow.h"

#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "platform/gui/WindowManager.h"
#include "platform/zip/ZipArchive.h"
#include "qv_player/logic/ArchiveExtractor.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>

#include <algorithm>
#include <utility>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Shared look of both buttons. Clearing visible focus keeps a focus frame from being drawn, and
// the shortcut key works anywhere in the window.
void styleButton(Fl_Button* button, Fl_Color labelColor, int shortcut) {
    button->color(FL_WHITE);
    button->labelcolor(labelColor);
    button->selection_color(FL_BLACK);
    button->box(FL_PLASTIC_DOWN_BOX);
    button->down_box(FL_PLASTIC_DOWN_BOX);
    button->clear_visible_focus();
    button->shortcut(shortcut);
}

// Top-left corner that centres the window on the screen holding the mouse.
void centredPosition(int& x, int& y) {
    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh);
    // For a 1920-pixel-wide screen this gives sx + 960 - 200 = sx + 760. On a screen narrower than
    // the window, the offset is clamped so the window starts at the screen's edge.
    x = sx + std::max(0, sw / 2 - ArchiveSelectWindow::WIDTH / 2);
    y = sy + std::max(0, sh / 2 - ArchiveSelectWindow::HEIGHT / 2);
}

// Separate X and Y helpers exist because the base-class constructor needs both values in the
// initialiser list.
int centredX() {
    int x, y;
    centredPosition(x, y);
    return x;
}

int centredY() {
    int x, y;
    centredPosition(x, y);
    return y;
}

}  // namespace

ArchiveSelectWindow::ArchiveSelectWindow(Actions actions)
    : Fl_Double_Window(centredX(), centredY(), WIDTH, HEIGHT), actions(std::move(actions)) {
    box(FL_BORDER_BOX);
    color(fl_rgb_color(245, 245, 247));

    Fl_Box* title = new Fl_Box(5, 5, 125, 15, "Выберите архив с видеофрагментами");
    title->box(FL_NO_BOX);
    title->labelfont(FL_HELVETICA_BOLD);
    title->labelsize(14);
    title->labelcolor(FL_BLACK);
    title->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);

    archives = new Fl_Hold_Browser(5, 25, 390, 110);
    archives->color(FL_WHITE);
    archives->box(FL_FLAT_BOX);
    // The callback runs on each change of selection, so the Select button follows it at once.
    archives->when(FL_WHEN_CHANGED);
    // A format character of 0 turns off the browser's '@' formatting codes, so a path is shown
    // exactly as written.
    archives->format_char(0);
    archives->callback(selectionChangedCb, this);

    closeBtn = new Fl_Button(200, 140, 90, 25, "Закрыть");
    styleButton(closeBtn, fl_rgb_color(118, 118, 122), FL_Escape);
    closeBtn->callback(closeCb, this);

    selectBtn = new Fl_Button(300, 140, 90, 25, "Выбрать");
    styleButton(selectBtn, fl_rgb_color(0, 97, 217), FL_Enter);
    selectBtn->callback(selectCb, this);
    // Stays inactive until selectionChangedCb sees a selected line.
    selectBtn->deactivate();

    // Ends the group so that later widgets are not added to this window.
    end();
}

void ArchiveSelectWindow::GetVideoArchives(const fs::path& dir, std::set<fs::path>& found) {
    std::set<fs::path> files;
    try {
        // If the listing throws, nothing is added for this directory.
        files = file_list<false>(dir, std::regex("\\.(?:zip)"));
    } catch (const std::exception& e) {
        LOG_ERROR("Cannot list directory '%s': %s", ansiPath(dir).c_str(), e.what());
        return;
    }
    for (const fs::path& file : files) {
        std::unique_ptr<qv::zip::ZipReader> zip = qv::zip::ZipReader::open(file);
        if (!zip) continue;
        // Skips zips that cannot be opened and zips without the playlist member.
        if (zip->find(ArchiveExtractor::PLAYLIST_MEMBER) < 0) continue;
        std::error_code ec;
        // The canonical path lets one archive reached through two directories enter the set once.
        // For example, the current directory's parent may be the application directory.
        fs::path canonical = fs::canonical(file, ec);
        if (ec) {
            LOG_ERROR("Cannot resolve archive '%s': %s", ansiPath(file).c_str(), ec.message().c_str());
            continue;
        }
        found.insert(canonical);
    }
}

std::set<fs::path> ArchiveSelectWindow::findArchives(const fs::path& applicationDir,
                                                     const fs::path& currentDir) {
    std::set<fs::path> found;
    GetVideoArchives(applicationDir, found);
    GetVideoArchives(applicationDir.parent_path(), found);
    // Skips scanning the same pair of directories twice. The set would drop the duplicates anyway.
    if (currentDir != applicationDir) {
        GetVideoArchives(currentDir, found);
        GetVideoArchives(currentDir.parent_path(), found);
    }
    return found;
}

void ArchiveSelectWindow::showModal() {
    const std::set<fs::path> found = findArchives(GetApplicationPath(), getCurrentDirectory());
    // The open-file action runs in place of the window, which is then never shown.
    if (found.empty()) {
        if (actions.chooseFile) actions.chooseFile();
        return;
    }
    // Clears the previous listing so a repeated showModal does not list archives twice.
    archives->clear();
    for (const fs::path& path : found) archives->add(path.u8string().c_str());
    // Managed by the window manager, without border, and owned by the main
    // window, so that the manager keeps it above the main window (which
    // ignores the user while this window is modal); an override-redirect
    // window would be outside the manager's stacking.
    set_modal();
    clear_border();
    show();
    // The transient link is made only for an owner that is already shown.
    Fl_Window* owner = actions.owner ? actions.owner() : nullptr;
    if (owner && owner->shown())
        qv::gui::setTransientFor(qv::gui::nativeHandle(this), qv::gui::nativeHandle(owner));
}

int ArchiveSelectWindow::handle(int event) { return Fl_Window::handle(event); }

void ArchiveSelectWindow::selectionChangedCb(Fl_Widget*, void* data) {
    ArchiveSelectWindow* self = static_cast<ArchiveSelectWindow*>(data);
    // value() is 0 when no line is selected; browser lines count from 1.
    if (self->archives->value() > 0)
        self->selectBtn->activate();
    else
        self->selectBtn->deactivate();
}

void ArchiveSelectWindow::closeCb(Fl_Widget*, void* data) { static_cast<ArchiveSelectWindow*>(data)->hide(); }

void ArchiveSelectWindow::selectCb(Fl_Widget*, void* data) {
    ArchiveSelectWindow* self = static_cast<ArchiveSelectWindow*>(data);
    const int line = self->archives->value();
    if (line <= 0) return;
    const char* text = self->archives->text(line);
    if (!text) return;
    // With no openArchive action, or when it returns false, the window stays open for another
    // choice.
    if (self->actions.openArchive && self->actions.openArchive(fs::u8path(text))) self->hide();
}
