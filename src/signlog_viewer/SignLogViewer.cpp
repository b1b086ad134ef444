/*
 * Shows the signing log in an FLTK window: a twenty-row table of one page above a row of
 * navigation buttons. SignLogViewer owns a SignLogParser and a SignLogNavigator built over it.
 * load calls the navigator's start before the window exists, and buildWindow then creates the
 * widgets and calls RedrawNavigation. Each button callback finds the viewer through the top-level
 * MyWindow, moves the navigator, then calls RedrawNavigation, which points the table at the
 * navigator's page and copies captions, activation and the bold page onto the buttons.
 * initViewerResources must run first, since it names the columns and binds the fonts.
 */
#include "signlog_viewer/SignLogViewer.h"

#include "Utils/TimeUtils.h"
#include "platform/gui/Fonts.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pixmap.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <utility>

// FLTK font numbers that initViewerResources binds to Segoe UI and its bold face.
const int normal_ui_font = 17;
const int bold_ui_font = 18;

namespace {

const char* const WINDOW_TITLE = "Журнал подписания данных";
const char* const NO_INPUT_FILE = "Не указан входной файл";
const char* const DATE_FORMAT = "%Y-%m-%d %H:%M:%S";
const int WINDOW_W = 1000;
const int WINDOW_H = 520;
const int ROWS = 20;
const int ROW_HEIGHT = 20;

// Empty until initViewerResources fills it, so headers drawn earlier would be blank.
std::array<std::string, 3> ColumnHeaders;

// A signed page with a check mark.
const char* const icon[] = {
    "16 16 7 1",        ". c None",         "g c #6E7682",      "w c #FFFFFF",      "b c #8FA8C8",
    "G c #2E9E48",      "d c #1F6E32",      "s c #DDE3EA",      "..gggggggggg....", "..gwwwwwwwwsg...",
    "..gwbbbbbbwssg..", "..gwwwwwwwwwwg..", "..gwbbbbbbbbwg..", "..gwwwwwwwwwwg..", "..gwbbbbbbbbwg..",
    "..gwwwwwwwwwwg..", "..gwbbbbbwwwwGG.", "..gwwwwwwwwwGGd.", "..gwbbbbwwwGGdg.", "..gwwwGwwwGGdwg.",
    "..gwwwGGwGGdwwg.", "..gwwwwGGGdwwwg.", "..gwwwwwGdwwwwg.", "..gggggggggggggg",
};

// Climbs to the outermost window and casts it to MyWindow. It relies on the widget sitting inside
// a MyWindow, as every widget buildWindow creates does.
SignLogViewer& viewerOf(Fl_Widget* w) {
    Fl_Window* top = w->as_window() ? w->as_window() : w->window();
    while (top->window()) top = top->window();
    return static_cast<MyWindow*>(top)->viewer;
}

}  // namespace

// ---- table -------------------------------------------------------------------------------------

MyTable::MyTable(int x, int y, int w, int h, const char* label) : Fl_Table(x, y, w, h, label) {
    rows(ROWS);
    row_header(0);
    row_height_all(ROW_HEIGHT);
    row_resize(0);
    cols(3);
    col_header(1);
    // The header takes what the twenty rows leave, so that a page needs no scrollbar.
    const int headerHeight = h - Fl::box_dh(box()) - ROWS * ROW_HEIGHT;
    if (headerHeight >= 18) col_header_height(headerHeight);
    // Every column starts at 329 pixels, then column 2 is narrowed to 320; MyWindow::resize may
    // widen it later.
    col_width_all(329);
    col_resize(1);
    col_resize_min(220);
    col_width(2, 320);
    end();
}

MyTable::~MyTable() = default;

std::string MyTable::cellText(int row, int column) const {
    // Rows past the end of a short page, or with no page set, yield an empty string and draw as
    // blank white cells.
    if (!logEntries || row < 0 || static_cast<size_t>(row) >= logEntries->size() || row >= ROWS) return "";
    const SignLogEntry& entry = (*logEntries)[static_cast<size_t>(row)];
    switch (column) {
        case 0:
            // time holds Unix seconds and is printed with DATE_FORMAT.
            return printUnixtime(entry.time, DATE_FORMAT);
        case 1:
            return entry.fileName;
        case 2:
            return entry.result;
        default:
            return "";
    }
}

void MyTable::draw_cell(TableContext context, int row, int column, int x, int y, int w, int h) {
    switch (context) {
        // The font is set once per redraw here, so every header and cell that follows draws at
        // size 14.
        case CONTEXT_STARTPAGE:
            fl_font(normal_ui_font, 14);
            return;
        case CONTEXT_COL_HEADER:
            if (column >= 0 && column <= 2)
                DrawHeader(ColumnHeaders[static_cast<size_t>(column)].c_str(), x, y, w, h);
            return;
        case CONTEXT_CELL:
            DrawData(cellText(row, column).c_str(), x, y, w, h);
            return;
        default:
            return;
    }
}

void MyTable::DrawHeader(const char* text, int x, int y, int w, int h) {
    fl_push_clip(x, y, w, h);
    fl_draw_box(FL_THIN_UP_BOX, x, y, w, h, row_header_color());
    fl_color(FL_BLACK);
    fl_draw(text, x, y, w, h, FL_ALIGN_CENTER, nullptr, 0);
    fl_pop_clip();
}

void MyTable::DrawData(const char* text, int x, int y, int w, int h) {
    fl_push_clip(x, y, w, h);
    fl_color(FL_WHITE);
    fl_rectf(x, y, w, h);
    fl_color(FL_GRAY0);
    // File names come from outside: '@' is drawn as it is, never as a symbol.
    fl_draw(text, x, y, w, h, FL_ALIGN_CENTER, nullptr, 0);
    // The border is drawn in the table's own color after the white fill, outlining each cell.
    fl_color(color());
    fl_rect(x, y, w, h);
    fl_pop_clip();
}

// ---- window ------------------------------------------------------------------------------------

MyWindow::MyWindow(int w, int h, const char* title, SignLogViewer& viewer)
    : Fl_Double_Window(w, h, title), viewer(viewer) {}

MyWindow::~MyWindow() = default;

// Column 2 is widened only once w exceeds 1000 (w - 680 above 320). The width is set before the
// base resize lays the children out again.
void MyWindow::resize(int x, int y, int w, int h) {
    if (MyTable* table = viewer.table()) {
        if (w - 680 > 320) table->col_width(2, w - 680);
    }
    Fl_Double_Window::resize(x, y, w, h);
}

// ---- viewer ------------------------------------------------------------------------------------

SignLogViewer::SignLogViewer(std::string logPath)
    : LogParser(std::make_unique<SignLogParser>(std::move(logPath), SignLogParser::NO_POSITION,
                                                SignLogParser::NO_POSITION)),
      navigation(std::make_unique<SignLogNavigator>(*LogParser)) {}

SignLogViewer::~SignLogViewer() {
    // The window is hidden before it is destroyed. FLTK groups delete their children, so the table
    // and buttons go with it.
    if (win) win->hide();
    win.reset();
}

void SignLogViewer::load() { navigation->start(); }

MyWindow* SignLogViewer::buildWindow() {
    win = std::make_unique<MyWindow>(WINDOW_W, WINDOW_H, WINDOW_TITLE, *this);
    win->begin();
    G_table = new MyTable(10, 10, WINDOW_W - 20, 420);

    auto makeButton = [](int x, int w, const char* label, Fl_Callback* cb, void* data) {
        auto* button = new Fl_Button(x, 450, w, 25, label);
        button->labelfont(normal_ui_font);
        button->labelsize(14);
        button->callback(cb, data);
        return button;
    };
    auto* row = new Fl_Group(20, 450, 880, 25);
    // The non-null data 1 reaches next10_cb and previous10_cb, which turn it into true.
    Next10Btn = makeButton(20, 60, "<< 10", next10_cb, reinterpret_cast<void*>(1));
    NextBtn = makeButton(80, 60, "<<", next_cb, nullptr);
    for (int i = 0; i < 10; ++i) {
        PageButtonCaptions[static_cast<size_t>(i)] = std::to_string(i + 1);
        // FLTK keeps only the label pointer, so each caption lives in PageButtonCaptions for as
        // long as its button does.
        PageButtons[static_cast<size_t>(i)] =
            makeButton(150 + 40 * i, 40, PageButtonCaptions[static_cast<size_t>(i)].c_str(), page_cb,
                       reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    PreviousBtn = makeButton(560, 60, ">>", previous_cb, nullptr);
    Previous10Btn = makeButton(620, 60, "10 >>", previous10_cb, reinterpret_cast<void*>(1));
    RefreshBtn = makeButton(700, 80, "Обновить", refresh_cb, nullptr);
    // The hidden spacer is the row's only resizable child, so widening the window leaves the
    // buttons at their size and place.
    auto* spacer = new Fl_Box(900, 450, 110, 25);
    spacer->hide();
    row->resizable(spacer);
    row->end();

    // Called before end() but after every button exists, since it touches the table and all page
    // buttons.
    RedrawNavigation();
    win->end();
    win->resizable(G_table);
    win->size_range(790, 200, WINDOW_W, WINDOW_H);
    // The pixmap is local; the RGB image built from it is kept in iconImage for the window's
    // lifetime.
    Fl_Pixmap pixmap(icon);
    iconImage = std::make_unique<Fl_RGB_Image>(&pixmap, FL_GRAY);
    win->icon(iconImage.get());
    return win.get();
}

void SignLogViewer::RedrawNavigation() {
    // Returns early when buildWindow has not yet created the table.
    if (!LogParser || !G_table) return;
    G_table->SetLogEntries(navigation->pageToShow());
    G_table->redraw();
    const NavigationView view = navigation->view();
    ActivateButtons(view);
    for (size_t i = 0; i < PageButtons.size(); ++i) {
        // The view's captions are copied into the viewer's own strings first, so the labels point
        // at storage that outlives the view.
        PageButtonCaptions[i] = view.pageCaptions[i];
        // Every page button is reset to the normal font, then only boldPage is emboldened; a
        // negative boldPage leaves none bold.
        PageButtons[i]->labelfont(normal_ui_font);
        PageButtons[i]->labelsize(14);
        PageButtons[i]->label(PageButtonCaptions[i].c_str());
        PageButtons[i]->redraw();
    }
    if (view.boldPage >= 0) {
        Fl_Button* current = PageButtons[static_cast<size_t>(view.boldPage)];
        current->labelfont(bold_ui_font);
        current->labelsize(18);
        current->redraw();
    }
}

void SignLogViewer::ActivateButtons(const NavigationView& view) {
    if (!LogParser) return;
    auto set = [](Fl_Widget* w, bool active) {
        if (active)
            w->activate();
        else
            w->deactivate();
    };
    set(NextBtn, view.nextActive);
    set(Next10Btn, view.next10Active);
    set(PreviousBtn, view.previousActive);
    set(Previous10Btn, view.previous10Active);
    // Each page button follows its own flag, so pages beyond the end of the log can be greyed out
    // separately.
    for (size_t i = 0; i < PageButtons.size(); ++i) set(PageButtons[i], view.pageActive[i]);
}

// ---- callbacks ---------------------------------------------------------------------------------

void page_cb(Fl_Widget* w, void* data) {
    SignLogViewer& viewer = viewerOf(w);
    // data carries the zero-based button index set in buildWindow.
    viewer.navigator().page(static_cast<unsigned int>(reinterpret_cast<intptr_t>(data)));
    viewer.RedrawNavigation();
}

void previous_cb(Fl_Widget* w, void*) {
    SignLogViewer& viewer = viewerOf(w);
    viewer.navigator().previous();
    viewer.RedrawNavigation();
}

void next_cb(Fl_Widget* w, void*) {
    SignLogViewer& viewer = viewerOf(w);
    viewer.navigator().next();
    viewer.RedrawNavigation();
}

void previous10_cb(Fl_Widget* w, void* data) {
    SignLogViewer& viewer = viewerOf(w);
    viewer.navigator().previous10(data != nullptr);
    viewer.RedrawNavigation();
}

void next10_cb(Fl_Widget* w, void* data) {
    SignLogViewer& viewer = viewerOf(w);
    viewer.navigator().next10(data != nullptr);
    viewer.RedrawNavigation();
}

void refresh_cb(Fl_Widget* w, void*) {
    SignLogViewer& viewer = viewerOf(w);
    viewer.navigator().refresh();
    viewer.RedrawNavigation();
}

// ---- program -----------------------------------------------------------------------------------

namespace {

// Recognises no options of its own, so Fl::args handles only FLTK's standard switches.
int arg_parser(int, char**, int&) { return 0; }

}  // namespace

void initViewerResources() {
    qv::gui::bindSuiteFonts();
    qv::gui::bindSystemFont(normal_ui_font, "Segoe UI");
    qv::gui::bindSystemFont(bold_ui_font, "Segoe UI bold");
    ColumnHeaders = {"Дата", "Имя файла", "Результат подписания"};
}

int runSignlogViewer(int argc, char** argv) {
    // Without a log path the program alerts and exits with 1 before any window is built.
    if (argc < 2) {
        fl_alert("%s", NO_INPUT_FILE);
        return 1;
    }
    initViewerResources();
    // Paths are taken as the system hands them over (UTF-8 file names).
    SignLogViewer viewer(argv[1]);
    // Loading comes before buildWindow, so the first RedrawNavigation already has a page to show.
    viewer.load();

    int index = 1;
    Fl::args(argc, argv, index, arg_parser);

    MyWindow* window = viewer.buildWindow();
    // Passing argc and argv lets FLTK apply its command-line display settings to the window.
    window->show(argc, argv);
    return Fl::run();
}
