#pragma once
// The viewer's window: a table of one page of the signing log over a row of navigation buttons.
#include "signlog_viewer/SignLogNavigator.h"
#include "signlog_viewer/SignLogParser.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Table.H>

#include <array>
#include <memory>
#include <string>

class SignLogViewer;

extern const int normal_ui_font;
extern const int bold_ui_font;

// Twenty rows of date, file name and result. Texts are drawn as they are (no '@' symbols).
class MyTable : public Fl_Table {
public:
    MyTable(int x, int y, int w, int h, const char* label = nullptr);
    ~MyTable() override;

    void SetLogEntries(const SignLogPage* entries) { logEntries = entries; }
    const SignLogPage* LogEntries() const { return logEntries; }
    // The text of a data cell as it is drawn.
    std::string cellText(int row, int column) const;
    // Window coordinates of a data cell; false when it is not visible.
    bool cellRect(int row, int column, int& x, int& y, int& w, int& h) {
        return find_cell(CONTEXT_CELL, row, column, x, y, w, h) == 0;
    }

protected:
    void draw_cell(TableContext context, int row = 0, int column = 0, int x = 0, int y = 0, int w = 0,
                   int h = 0) override;

private:
    void DrawHeader(const char* text, int x, int y, int w, int h);
    void DrawData(const char* text, int x, int y, int w, int h);

    const SignLogPage* logEntries = nullptr;
};

class MyWindow : public Fl_Double_Window {
public:
    MyWindow(int w, int h, const char* title, SignLogViewer& viewer);
    ~MyWindow() override;
    void resize(int x, int y, int w, int h) override;

    SignLogViewer& viewer;
};

// Owns the parser, the paging state and the window; the button callbacks go through it.
// GUI thread only.
class SignLogViewer {
public:
    explicit SignLogViewer(std::string logPath);
    ~SignLogViewer();

    // Reads the newest block of the log (before the window is shown).
    void load();
    // Builds the window with its table and buttons, sets captions and activation; not shown.
    MyWindow* buildWindow();

    void RedrawNavigation();
    void ActivateButtons(const NavigationView& view);

    SignLogParser& parser() { return *LogParser; }
    SignLogNavigator& navigator() { return *navigation; }
    MyWindow* window() { return win.get(); }
    MyTable* table() { return G_table; }
    Fl_Button* pageButton(int i) { return PageButtons[static_cast<size_t>(i)]; }
    Fl_Button* nextButton() { return NextBtn; }
    Fl_Button* next10Button() { return Next10Btn; }
    Fl_Button* previousButton() { return PreviousBtn; }
    Fl_Button* previous10Button() { return Previous10Btn; }
    Fl_Button* refreshButton() { return RefreshBtn; }

private:
    std::unique_ptr<SignLogParser> LogParser;
    std::unique_ptr<SignLogNavigator> navigation;
    std::unique_ptr<MyWindow> win;
    std::unique_ptr<Fl_RGB_Image> iconImage;
    MyTable* G_table = nullptr;
    std::array<Fl_Button*, 10> PageButtons{};
    std::array<std::string, 10> PageButtonCaptions;
    Fl_Button* NextBtn = nullptr;
    Fl_Button* Next10Btn = nullptr;
    Fl_Button* PreviousBtn = nullptr;
    Fl_Button* Previous10Btn = nullptr;
    Fl_Button* RefreshBtn = nullptr;
};

// Binds the viewer's fonts and names the columns; once per process before a window is built.
void initViewerResources();

// The whole program after the crash handler: argument check, window, event loop. The exit code.
int runSignlogViewer(int argc, char** argv);

void page_cb(Fl_Widget* w, void* data);
void previous_cb(Fl_Widget* w, void* data);
void previous10_cb(Fl_Widget* w, void* data);
void next_cb(Fl_Widget* w, void* data);
void next10_cb(Fl_Widget* w, void* data);
void refresh_cb(Fl_Widget* w, void* data);
