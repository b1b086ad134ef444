/*
 * Implements the fragment table. SetMediaList fills rowTexts and one check box per row from the
 * media titles, draw_cell paints texts and boxes, and handle turns presses into check toggles or
 * row clicks. A single click on a new row selects it and queues singleClickAction on the table's
 * executor with a fresh pause flag and the current clickRound; a double click clears that flag and
 * queues an unpause behind it. clickRound and clicksStopped let settleClicks and stopClicks make
 * queued actions give up.
 */
#include "qv_player/widgets/PlaylistTable.h"

#include "Database/DbVideoMetaData.h"
#include "Utils/TimeUtils.h"
#include "platform/gui/DoubleClickTime.h"
#include "platform/vlc/Vlc.h"
#include "qv_player/logic/TradersConfiguration.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <future>
#include <utility>

namespace {

const Fl_Color SELECTION_COLOUR = fl_rgb_color(0x76, 0x76, 0x7A);
const Fl_Color CHECK_COLOUR = fl_rgb_color(0x00, 0x61, 0xD9);
const Fl_Color TEXT_COLOUR = fl_rgb_color(0x10, 0x10, 0x10);
const Fl_Color WHITE = 255;

// Replaces the header check box's default callback; the table's handle does the toggling.
void doNothing(Fl_Widget*, void*) {}

// The white line along a cell's bottom edge, clipped to the cell.
void drawBottomLine(int X, int Y, int W, int H) {
    fl_color(WHITE);
    fl_rect(X, Y + H - 1, W, 2);
}

// A start shown paused reaches its pause within this time, or is left as it is.
constexpr std::chrono::milliseconds START_WAIT_LIMIT{5000};

}  // namespace

PlaylistTable::PlaylistTable(int X, int Y, int W, int H, Host playerHost, const char* label)
    : Fl_Table_Row(X, Y, W, H, label),
      headers{"", "Наименование", "Площадка", "Начало"},
      host(std::move(playerHost)) {
    // The worker runs before any click can queue on it.
    executor.start();
    type(SELECT_SINGLE);
    row_header(0);
    col_header(1);
    row_resize(0);
    col_resize(0);
    box(FL_NO_BOX);
    selection_color(SELECTION_COLOUR);
    cols(4);
    SetColSizes();
    end();
}

// Joins the worker before the members its queued actions use are destroyed.
PlaylistTable::~PlaylistTable() { stopClicks(); }

void PlaylistTable::stopClicks() {
    // Set before the worker stops, so queued actions that still run see givenUp and return.
    clicksStopped = true;
    executor.stop();
}

bool PlaylistTable::settleClicks(std::chrono::milliseconds limit) {
    // Every click queued before this carries an older round, so givenUp is now true for it.
    ++clickRound;
    // A click waiting for the double-click time sees the new round at once.
    host.clickWait->notify();
    if (clicksStopped) return true;
    // A marker queued behind those clicks; it being done tells that the worker has passed them.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    try {
        executor.add([done] { done->set_value(); });
    } catch (const std::exception&) {
        // A failure to queue is taken as nothing left to wait for.
        return true;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

PlaylistTable::Row PlaylistTable::getTableRow(const std::shared_ptr<VLC::Media>& media) {
    Row row;
    std::string guid;
    // The title holds the fragment's "#EXTINF" text; guid is not used; a title that does not parse
    // leaves all four texts empty.
    std::unique_ptr<DbVideoMetaData> record(DbVideoMetaData::fromExtInf(media->meta(VLC::Meta::Title), guid));
    if (!record) return row;
    row[0] = record->fileName;
    row[1] = TradersConfiguration::Instance()->shortName(record->marketPlaceCode);
    row[2] = printUnixtime(record->startTime, "%H:%M:%S");
    return row;
}

void PlaylistTable::SetMediaList(const std::shared_ptr<VLC::MediaList>& list) {
    // clear() also deletes the table's child widgets, the old check boxes, so the pointers to them
    // are dropped as well.
    clear();
    rowTexts.clear();
    rowCheckBoxes.clear();
    allCheckBox = nullptr;
    for (int i = 0; list && i < list->count(); ++i) {
        std::shared_ptr<VLC::Media> media = list->itemAtIndex(i);
        rowTexts.push_back(media ? getTableRow(media) : Row());
    }
    // Rows and column widths are set before the boxes are made, because find_cell places them by
    // the cell geometry.
    rows(static_cast<int>(rowTexts.size()));
    cols(4);
    SetColSizes();
    select_all_rows(0);

    // The table's end() makes its parent the group being built: the one
    // being built before is restored.
    Fl_Group* const building = Fl_Group::current();
    // Adds the new check boxes to the table's scrolling area.
    begin();
    allCheckBox = makeCheckBox(CONTEXT_COL_HEADER, 0);
    allCheckBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    allCheckBox->callback(doNothing);
    for (int r = 0; r < rows(); ++r) {
        Fl_Light_Button* box = makeCheckBox(CONTEXT_CELL, r);
        box->align(FL_ALIGN_CENTER);
        box->color(color());
        rowCheckBoxes.push_back(box);
    }
    end();
    Fl_Group::current(building);
}

Fl_Light_Button* PlaylistTable::makeCheckBox(TableContext context, int R) {
    int X = 0, Y = 0, W = 0, H = 0;
    find_cell(context, R, 0, X, Y, W, H);
    // Ticked from the start, so every fragment begins marked.
    Fl_Light_Button* box = new Fl_Light_Button(X, Y, W, H);
    box->visible_focus(0);
    box->box(FL_FLAT_BOX);
    box->down_box(FL_BORDER_BOX);
    box->selection_color(CHECK_COLOUR);
    box->value(1);
    return box;
}

void PlaylistTable::SetMediaPos(int row) {
    if (row < 0 || row >= rows()) return;
    select_row(row, 1);
    // Scrolls only when the row is not strictly between the top and bottom visible rows: with rows
    // 3 to 10 shown, row 5 stays put, while row 3 or 10 is scrolled to the top.
    if (!(toprow < row && row < botrow)) row_position(row);
    redraw();
}

int PlaylistTable::selectedRow() {
    for (int r = 0; r < rows(); ++r)
        if (row_selected(r) == 1) return r;
    return -1;
}

bool PlaylistTable::isButtonChecked(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rowCheckBoxes.size()) return false;
    return rowCheckBoxes[row]->value() != 0;
}

int PlaylistTable::countChecked() {
    int count = 0;
    for (Fl_Light_Button* box : rowCheckBoxes)
        if (box->value()) ++count;
    return count;
}

void PlaylistTable::SetColSizes() {
    static const int shown[4] = {7, 40, 37, 16};
    static const int hidden[4] = {0, 40, 40, 20};
    // Percentages of the width less 15 pixels: for a width of 415, the shown widths are 28, 160,
    // 148 and 64, and with the check column hidden 0, 160, 160 and 80.
    const int available = w() - 15;
    for (int c = 0; c < 4 && c < cols(); ++c)
        col_width(c, available * (checkColumnShown ? shown[c] : hidden[c]) / 100);
}

std::string PlaylistTable::GetCellValue(int row, int col) {
    if (row < 0 || static_cast<std::size_t>(row) >= rowTexts.size() || col < 1 || col > 3)
        return std::string();
    // Data columns 1 to 3 map to the row's texts 0 to 2.
    return rowTexts[row][col - 1];
}

int PlaylistTable::handle(int event) {
    // Drags are refused, so no selection follows the pointer.
    if (event == FL_DRAG) return 0;
    if (event != FL_PUSH) return Fl_Table_Row::handle(event);

    int R = -1, C = -1;
    ResizeFlag resize = RESIZE_NONE;
    TableContext context = cursor2rowcol(R, C, resize);
    // The header's column 0 and each row's column 0 are the check boxes, which the table toggles
    // itself.
    if (context == CONTEXT_COL_HEADER && C == 0) return allCheckBoxPushed();
    if (context == CONTEXT_CELL && C == 0 && R >= 0) return rowCheckBoxPushed(R);

    context = cursor2rowcol(R, C, resize);
    const bool cell = context == CONTEXT_CELL && C > 0 && R >= 0;
    const bool singleClick = Fl::event_clicks() == 0;
    // A press on an unselected row, or on any row while the list player is stopped, starts the
    // click logic; on the playing row a single press keeps the toolkit's handling.
    if (!cell || row_selected(R) != 1 || host.listPlayerStopped()) {
        if (!cell) return Fl_Table_Row::handle(event);
        if (!singleClick) return doubleClick();
        select_row(R, 1);
        // A fresh flag for this click, which a following double click clears through
        // lastClickPause.
        auto pause = std::make_shared<std::atomic<bool>>(true);
        lastClickPause = pause;
        const unsigned round = clickRound;
        // Returns 0 after selecting, so the toolkit does not handle the press again.
        if (!clicksStopped) executor.add([this, R, pause, round] { singleClickAction(R, pause, round); });
        return 0;
    }
    if (singleClick) return Fl_Table_Row::handle(event);
    return doubleClick();
}

int PlaylistTable::doubleClick() {
    // Clears the earlier single click's flag before it sets pauseOnStart, and also any flag
    // already set, then wakes that click from its double-click wait.
    if (lastClickPause) *lastClickPause = false;
    host.setPauseOnStart(false);
    host.clickWait->notify();
    const unsigned round = clickRound;
    // Queued after the single click's action, so the unpause comes after its start.
    if (!clicksStopped)
        executor.add([this, round] {
            if (!givenUp(round)) host.unpause();
        });
    return 0;
}

void PlaylistTable::singleClickAction(int row, const std::shared_ptr<std::atomic<bool>>& pauseFirstFrame,
                                      unsigned round) {
    // Wakes early on a double click's notify or when the round gives up.
    host.clickWait->wait(static_cast<int>(GetDoubleClickTime()), [&] { return givenUp(round); });
    if (givenUp(round)) return;
    bool started = false;
    host.withListPlayer([&](VLC::MediaListPlayer& list) {
        if (list.state() == VLC::State::Playing) {
            list.setPause(true);
            // Bounded: a player that never leaves Playing must not block the queue.
            waitUntil([&] { return givenUp(round) || list.state() != VLC::State::Playing; }, START_WAIT_LIMIT);
            if (givenUp(round)) return;
        }
        // This click's own flag, set just before its own start.
        host.setPauseOnStart(pauseFirstFrame->load());
        list.playItemAtIndex(row);
        started = true;
    });
    if (!started) return;
    // The Playing event of this start takes pauseOnStart and the pause on the
    // first frame follows (or a press takes it back); only then may another
    // click set the flag for its own start.
    waitUntil([&] { return givenUp(round) || !*pauseFirstFrame || !host.pauseOnStartPending(); },
              START_WAIT_LIMIT);
}

// Toggles from the header's state: a ticked header unticks every row, an unticked one ticks them
// all.
int PlaylistTable::allCheckBoxPushed() {
    if (!allCheckBox) return notifyCheckChanged();
    const int state = allCheckBox->value() ? 0 : 1;
    for (Fl_Light_Button* box : rowCheckBoxes) box->value(state);
    allCheckBox->value(state);
    return notifyCheckChanged();
}

int PlaylistTable::rowCheckBoxPushed(int R) {
    if (static_cast<std::size_t>(R) < rowCheckBoxes.size()) {
        Fl_Light_Button* box = rowCheckBoxes[R];
        box->value(box->value() ? 0 : 1);
        // One unticked row unticks the header; ticking the last unticked row ticks it.
        if (!box->value()) {
            if (allCheckBox) allCheckBox->value(0);
        } else if (countChecked() == static_cast<int>(rowCheckBoxes.size())) {
            if (allCheckBox) allCheckBox->value(1);
        }
    }
    return notifyCheckChanged();
}

int PlaylistTable::notifyCheckChanged() {
    if (checkChangedCallback) checkChangedCallback(this, checkChangedData);
    redraw();
    // Returning 1 consumes the press.
    return 1;
}

void PlaylistTable::draw_cell(TableContext context, int R, int C, int X, int Y, int W, int H) {
    fl_font(FL_HELVETICA, 12);
    switch (context) {
        case CONTEXT_COL_HEADER:
            if (C == 0) {
                // The check boxes are painted by the table as cells; the cast reaches draw through
                // Fl_Widget.
                if (allCheckBox) static_cast<Fl_Widget*>(allCheckBox)->draw();
            } else if (C <= 3) {
                DrawHeader(headers[C].c_str(), X, Y, W, H);
            }
            return;
        case CONTEXT_CELL:
            if (C > 0) {
                DrawData(GetCellValue(R, C).c_str(), X, Y, W, H, row_selected(R) == 1);
            } else if (static_cast<std::size_t>(R) < rowCheckBoxes.size()) {
                Fl_Light_Button* box = rowCheckBoxes[R];
                box->color(row_selected(R) == 1 ? selection_color() : color());
                static_cast<Fl_Widget*>(box)->draw();
                fl_push_clip(X, Y, W, H);
                drawBottomLine(X, Y, W, H);
                fl_pop_clip();
            }
            return;
        case CONTEXT_RC_RESIZE: {
            // The scrolling area's children beyond its two scrollbars are the check boxes; without
            // them there is nothing to place.
            if (table->children() <= 2 || !allCheckBox) return;
            int cx = 0, cy = 0, cw = 0, ch = 0;
            find_cell(CONTEXT_COL_HEADER, 0, 0, cx, cy, cw, ch);
            allCheckBox->resize(cx, cy, cw, ch);
            for (std::size_t i = 0; i < rowCheckBoxes.size(); ++i) {
                find_cell(CONTEXT_CELL, static_cast<int>(i), 0, cx, cy, cw, ch);
                rowCheckBoxes[i]->resize(cx, cy, cw, ch);
            }
            // Makes the group's remembered sizes match the moved boxes.
            table->init_sizes();
            table->redraw();
            return;
        }
        default:
            return;
    }
}

void PlaylistTable::DrawHeader(const char* text, int X, int Y, int W, int H) {
    fl_push_clip(X, Y, W, H);
    fl_font(FL_HELVETICA, 10);
    // Font size 10 replaces the 12 set by draw_cell.
    fl_draw_box(FL_FLAT_BOX, X, Y, W, H, row_header_color());
    fl_color(FL_BLACK);
    fl_draw(text, X, Y, W, H, FL_ALIGN_LEFT);
    fl_pop_clip();
}

void PlaylistTable::DrawData(const char* text, int X, int Y, int W, int H, bool selected) {
    fl_push_clip(X, Y, W, H);
    fl_font(FL_HELVETICA, 10);
    fl_draw_box(FL_FLAT_BOX, X, Y, W, H, selected ? selection_color() : color());
    fl_color(selected ? WHITE : TEXT_COLOUR);
    fl_draw(text, X, Y, W, H, FL_ALIGN_LEFT);
    drawBottomLine(X, Y, W, H);
    fl_pop_clip();
}
