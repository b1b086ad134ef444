#pragma once
// The list of the open archive's fragments: one row per item of the libvlc
// media list with the fragment's file name, the trading platform's short name
// and the start time. A single click loads a fragment paused on its first
// frame, a double click plays it; the clicks become playback on the table's
// own executor thread, the GUI thread only selects and queues. A first column
// of check boxes marks fragments for an export (hidden in the player). It
// reaches the player only through the host it is given.
#include "Utils/ActionExecutorThread.h"
#include "Utils/Wait.h"

#include <FL/Fl_Table_Row.H>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Fl_Light_Button;

namespace VLC {
class Media;
class MediaList;
class MediaListPlayer;
}  // namespace VLC

class PlaylistTable : public Fl_Table_Row {
public:
    using Row = std::array<std::string, 4>;

    // What the row clicks use of the player. What its functions reach lasts
    // until the clicks are stopped (stopClicks, or the destructor).
    struct Host {
        // The single-click action waits on it for the double-click time; a
        // double click notifies it. Shared with the player, which cancels it
        // when it goes.
        std::shared_ptr<Wait> clickWait;
        // Set for the start of a single click: the player shows that start
        // paused on its first frame and clears it. A double click clears it.
        std::function<void(bool)> setPauseOnStart;
        // Whether that start has not taken it yet, or its pause on the first
        // frame is still to come (a play/pause press takes that back).
        std::function<bool()> pauseOnStartPending;
        // Whether there is no list player or it is stopped (as its events
        // told; no libvlc call). GUI thread.
        std::function<bool()> listPlayerStopped;
        // Runs the action with the list player on the calling (worker)
        // thread; nothing without one. Its commands are queued on the
        // player's executor.
        std::function<void(const std::function<void(VLC::MediaListPlayer&)>&)> withListPlayer;
        // Resumes playback; the double click queues it on the executor.
        std::function<void()> unpause;
    };

    PlaylistTable(int X, int Y, int W, int H, Host host, const char* label = nullptr);
    ~PlaylistTable() override;

    // Replaces the rows with those of the list; no row selected afterwards.
    // GUI thread.
    void SetMediaList(const std::shared_ptr<VLC::MediaList>& list);
    // Selects the row and scrolls it to the top unless it is well inside the
    // visible rows; a negative row does nothing.
    void SetMediaPos(int row);
    // The first selected row, or -1.
    int selectedRow();
    // Whether the row's check box is ticked; false outside the boxes.
    bool isButtonChecked(int row);
    int countChecked();
    // Column widths from the table width and checkColumnShown.
    void SetColSizes();
    // The cell texts of one media: file name, platform short name, start time
    // ("%H:%M:%S", local), empty; all empty when its title does not parse.
    static Row getTableRow(const std::shared_ptr<VLC::Media>& media);
    // Text of data column `col` (1 to 3) of `row`; empty outside the rows.
    std::string GetCellValue(int row, int col);

    int handle(int event) override;

    // Ends the row clicks for good: a click still waiting for the double-click
    // time or for its start gives up, and the worker is joined. GUI thread,
    // before the host's clickWait and players go.
    void stopClicks();
    // Lets every click given so far give up (one still waiting for the
    // double-click time or for its start returns, none starts anything more)
    // and waits, at most `limit`, until the worker is done with them; the
    // clicks after it work as before. GUI thread; true when the worker was
    // done in time.
    bool settleClicks(std::chrono::milliseconds limit);

    bool checkColumnShown = true;
    std::vector<Row> rowTexts;
    Row headers;
    void (*checkChangedCallback)(PlaylistTable*, void*) = nullptr;
    void* checkChangedData = nullptr;
    // Children of the scrolling area, which deletes them; referred to only.
    Fl_Light_Button* allCheckBox = nullptr;
    std::vector<Fl_Light_Button*> rowCheckBoxes;
    // The table's own worker for row clicks.
    ActionExecutorThread executor;

protected:
    void draw_cell(TableContext context, int R = 0, int C = 0, int X = 0, int Y = 0, int W = 0,
                   int H = 0) override;
    void DrawHeader(const char* text, int X, int Y, int W, int H);
    void DrawData(const char* text, int X, int Y, int W, int H, bool selected);

private:
    Fl_Light_Button* makeCheckBox(TableContext context, int R);
    // Header check box state to all boxes, or one row toggled; then notify.
    int allCheckBoxPushed();
    int rowCheckBoxPushed(int R);
    int notifyCheckChanged();
    int doubleClick();
    // The single-click action on the executor thread: waits out the
    // double-click time, then loads row `row`, paused on its first frame
    // unless a double click cleared `pauseFirstFrame`; a paused start is
    // waited for (bounded), so that the next click's start cannot be taken
    // for this one.
    void singleClickAction(int row, const std::shared_ptr<std::atomic<bool>>& pauseFirstFrame, unsigned round);
    // Whether the clicks of `round` are to give up (stopped, or settled since).
    bool givenUp(unsigned round) const { return clicksStopped || round != clickRound; }

    const Host host;
    // Set by stopClicks.
    std::atomic<bool> clicksStopped{false};
    // Counted up by settleClicks; each click carries the value it was given in.
    std::atomic<unsigned> clickRound{0};
    // The pause flag of the last single click, which a double click clears.
    // GUI thread.
    std::shared_ptr<std::atomic<bool>> lastClickPause;
};
