// The video information window: its layout and colours, the comment, the
// place under the menu bar and the modal pause around it.
#include <gtest/gtest.h>

#include "StripTestHost.h"
#include "qv_player/logic/PlayerStatuses.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <string>
#include <vector>

namespace {

// Each test gets a main window at 50,60 sized 600 by 400; the expected window positions below are
// derived from these numbers.
class InfoWindow : public testing::Test {
protected:
    void SetUp() override {
        main = host.showMainWindow(50, 60, 600, 400);
        info = new VideoInfoWindow();
        settle();
    }
    // The info window is deleted before the main window it was placed against.
    void TearDown() override {
        delete info;
        delete main;
    }

    // Finds the comment display as the first Fl_Text_Display inside the window; the result is null
    // if there is none.
    Fl_Text_Display* display() const {
        return static_cast<Fl_Text_Display*>(guitest::findWidget(
            info, [](Fl_Widget* w) { return dynamic_cast<Fl_Text_Display*>(w) != nullptr; }));
    }

    TestDetailHost host;
    Fl_Window* main = nullptr;
    VideoInfoWindow* info = nullptr;
};

TEST_F(InfoWindow, OpensUnderTheMenuBarWithTheCommentAndPausesUntilOk) {
    host.comment = guitest::ansi("Запись совещания\nвторая строка");
    info->senderOutput->value("ООО \"Ромашка\"");
    info->innOutput->value("7700000000");
    info->kppOutput->value("770001001");
    info->signatureText->label("ЭП в момент подписания видеофрагмента верна.");
    info->showModal();
    settle();
    guitest::screenshot("info_window");

    EXPECT_TRUE(info->shown());
    // x is the main window's 50, plus the menu bar's x of 10, plus 110, which gives 170; y is 60
    // plus the menu bar's y of 0 plus its height of 30, which gives 90.
    EXPECT_EQ(info->x(), 50 + 10 + 110);
    EXPECT_EQ(info->y(), 60 + 0 + 30);
    EXPECT_EQ(info->w(), 380);
    EXPECT_EQ(info->h(), 420);
    EXPECT_TRUE(info->modal());
    EXPECT_FALSE(info->border());
    EXPECT_TRUE(info->override());
    char* text = info->commentBuffer->text();
    EXPECT_STREQ(text, "Запись совещания\nвторая строка");
    free(text);
    // Opening the window asks the host to pause exactly once.
    EXPECT_EQ(host.calls, std::vector<std::string>{"pause"});

    // Expected colours are packed as 0xRRGGBB00.
    EXPECT_EQ(pixelAt(info, 2, 300), 0xF5F5F700u);    // window background
    EXPECT_EQ(pixelAt(info, 368, 226), 0xFFFFFF00u);  // inside the white panel

    Fl_Button* ok = guitest::findButton(info, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->shortcut(), FL_Escape);
    // The click lands 25 by 12 pixels inside the button.
    guitest::xdotool("mousemove " + std::to_string(info->x() + ok->x() + 25) + " " +
                     std::to_string(info->y() + ok->y() + 12) + " click 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return !info->shown(); }, 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
}

TEST_F(InfoWindow, FollowsTheMainWindowWhenItMoved) {
    main->position(200, 150);
    settle();
    info->showModal();
    // The place is worked out at each showModal, so moving the main window first moves the info
    // window too.
    EXPECT_EQ(info->x(), main->x() + 10 + 110);
    EXPECT_EQ(info->y(), main->y() + 30);
    info->hideModal();
}

TEST_F(InfoWindow, ACommentIsReadAfreshAtEachOpening) {
    host.comment = "first";
    info->showModal();
    info->hideModal();
    host.comment.clear();
    info->showModal();
    // An empty comment empties the buffer, and the display keeps showing that same buffer.
    EXPECT_EQ(info->commentBuffer->length(), 0);
    EXPECT_EQ(display()->buffer(), info->commentBuffer);
    info->hideModal();
    // Each open and close pair adds one pause and one unpause.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause", "pause", "unpause"}));
}

TEST_F(InfoWindow, ACommentInUtf8OrInTheAnsiCodePageReadsTheSame) {
    // Both encodings must end up as the same UTF-8 text in the buffer.
    for (const std::string& comment : {std::string("Причина записи"), guitest::ansi("Причина записи")}) {
        host.comment = comment;
        info->showModal();
        char* text = info->commentBuffer->text();
        EXPECT_STREQ(text, "Причина записи");
        free(text);
        info->hideModal();
    }
}

TEST_F(InfoWindow, ALongCommentWrapsAtTheDisplaysWidth) {
    // The run of 300 y's has no break and is wider than the display, so counting wrapped lines
    // (the third argument true) gives more than two.
    host.comment = std::string(40, 'x') + std::string(" word") + std::string(300, 'y');
    info->showModal();
    settle();
    Fl_Text_Display* d = display();
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->count_lines(0, info->commentBuffer->length(), true), 2);
    info->hideModal();
}

TEST_F(InfoWindow, EscapeClosesItLikeOk) {
    info->showModal();
    settle();
    // Sets the event state by hand and sends FL_SHORTCUT straight to the window, so Escape with no
    // modifiers is tested without going through X input.
    Fl::e_keysym = FL_Escape;
    Fl::e_state = 0;
    Fl::handle(FL_SHORTCUT, info);
    EXPECT_FALSE(info->shown());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
}

// A verdict row: its caption on the left and its text on the right.
struct VerdictRow {
    const char* caption;
    Fl_Box* text;
};

// The height the box's label takes when wrapped inside the box.
int labelHeight(Fl_Box* box) {
    int w = box->w() - 6, h = 0;
    box->measure_label(w, h);
    return h;
}

Fl_Box* boxLabelled(Fl_Group* group, const char* utf8Label) {
    return static_cast<Fl_Box*>(guitest::findWidget(group, [&](Fl_Widget* w) {
        return dynamic_cast<Fl_Box*>(w) && w->label() && std::string(w->label()) == utf8Label;
    }));
}

// True when inner's rectangle lies wholly within the given one; touching edges count as inside.
bool inside(const Fl_Widget* inner, int x, int y, int w, int h) {
    return inner->x() >= x && inner->y() >= y && inner->x() + inner->w() <= x + w &&
           inner->y() + inner->h() <= y + h;
}

// The longest verdicts (in the toolkit's default face, wider than the one the
// rows were laid out for) push the rows below them down instead of running
// under them; the comment gives up the height.
TEST_F(InfoWindow, LongVerdictsPushTheRowsBelowThemDown) {
    info->senderOutput->value("ООО \"Ромашка\"");
    info->authenticityText->label(PlayerStatus::kHashNotConfirmed);
    info->signatureText->label(PlayerStatus::kSignatureInvalid);
    info->timestampText->label(PlayerStatus::kTimestampInvalid);
    info->showModal();
    settle();
    guitest::screenshot("info_window_long_verdicts");

    const std::vector<VerdictRow> rows = {{"Подлинность:", info->authenticityText},
                                          {"Подпись видео:", info->signatureText},
                                          {"Штамп времени:", info->timestampText}};
    Fl_Group* panel = info->authenticityText->parent();
    // Starts at the bottom of the KPP field; each row must begin at or below the bottom of the one
    // before, so rows never overlap.
    int nextFree = info->kppOutput->y() + info->kppOutput->h();
    for (const VerdictRow& row : rows) {
        SCOPED_TRACE(row.caption);
        Fl_Box* caption = boxLabelled(info, row.caption);
        ASSERT_NE(caption, nullptr);
        // The wrapped verdict fits within its box's height.
        EXPECT_LE(labelHeight(row.text), row.text->h());
        EXPECT_EQ(caption->y(), row.text->y());
        EXPECT_GE(row.text->y(), nextFree);
        EXPECT_TRUE(inside(row.text, panel->x(), panel->y(), panel->w(), panel->h()));
        nextFree = row.text->y() + row.text->h();
    }
    Fl_Box* commentCaption = boxLabelled(info, "Комментарий");
    ASSERT_NE(commentCaption, nullptr);
    // The comment caption sits below the panel, the display sits below the caption and above OK,
    // and it keeps at least 45 pixels of height.
    EXPECT_GE(commentCaption->y(), panel->y() + panel->h());
    EXPECT_GE(display()->y(), commentCaption->y() + commentCaption->h());
    Fl_Button* ok = guitest::findButton(info, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_LE(display()->y() + display()->h(), ok->y());
    EXPECT_GE(display()->h(), 45);
    info->hideModal();
}

// Short verdicts keep the rows where they were laid out.
TEST_F(InfoWindow, ShortVerdictsKeepTheLaidOutRows) {
    info->authenticityText->label("");
    info->signatureText->label(PlayerStatus::kSignatureValid);
    info->timestampText->label("");
    info->showModal();
    settle();
    // With short verdicts the rows chain: 72 plus the height of 90 gives signature at 162, then
    // timestamp at 192, a panel height of 205 and the display at 252 with a height of 130.
    EXPECT_EQ(info->authenticityText->y(), 72);
    EXPECT_EQ(info->authenticityText->h(), 90);
    EXPECT_EQ(info->signatureText->y(), 162);
    EXPECT_EQ(info->timestampText->y(), 192);
    EXPECT_EQ(info->authenticityText->parent()->h(), 205);
    EXPECT_EQ(display()->y(), 252);
    EXPECT_EQ(display()->h(), 130);
    info->hideModal();
}

// Pixels of the widget's area that differ from its background colour.
int pixelsOtherThanBackground(Fl_Window* window, Fl_Widget* widget) {
    settle(0.05);
    window->make_current();
    // Two pixels at each side and one at the top and bottom are left out, so the frame is not
    // counted.
    const int w = widget->w() - 4, h = widget->h() - 2;
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    fl_read_image(rgb.data(), widget->x() + 2, widget->y() + 1, w, h);
    unsigned char r, g, b;
    // The read pixels are compared with the widget's own colour, converted to RGB.
    Fl::get_color(widget->color(), r, g, b);
    int count = 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
        if (rgb[i] != r || rgb[i + 1] != g || rgb[i + 2] != b) ++count;
    return count;
}

// A read-only field with the focus and nothing in it shows nothing: no caret.
TEST_F(InfoWindow, EmptyReadOnlyFieldsDrawNoCaret) {
    info->showModal();
    settle();
    for (Fl_Output* output : {info->senderOutput, info->innOutput, info->kppOutput}) {
        output->value("");
        // Each empty field gets the focus and is redrawn; a drawn caret would show up as pixels
        // that differ from the background.
        Fl::focus(output);
        output->redraw();
        EXPECT_EQ(pixelsOtherThanBackground(info, output), 0) << output->y();
    }
    info->hideModal();
}

}  // namespace
