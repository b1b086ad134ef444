// The video information window: its layout and colours, the comment, the
// place under the menu bar and the modal pause around it.
#include <gtest/gtest.h>

#include "StripTestHost.h"
#include "qv_player/VideoInfoWindow.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include <string>

namespace {

class InfoWindow : public testing::Test {
protected:
    void SetUp() override {
        main = host.showMainWindow(50, 60, 600, 400);
        info = new VideoInfoWindow();
        settle();
    }
    void TearDown() override {
        delete info;
        delete main;
    }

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
    EXPECT_EQ(host.calls, std::vector<std::string>{"pause"});

    EXPECT_EQ(pixelAt(info, 2, 300), 0xF5F5F700u);    // window background
    EXPECT_EQ(pixelAt(info, 368, 226), 0xFFFFFF00u);  // inside the white panel

    Fl_Button* ok = guitest::findButton(info, "OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->shortcut(), FL_Escape);
    guitest::xdotool("mousemove " + std::to_string(info->x() + ok->x() + 25) + " " +
                     std::to_string(info->y() + ok->y() + 12) + " click 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return !info->shown(); }, 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
}

TEST_F(InfoWindow, FollowsTheMainWindowWhenItMoved) {
    main->position(200, 150);
    settle();
    info->showModal();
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
    EXPECT_EQ(info->commentBuffer->length(), 0);
    EXPECT_EQ(display()->buffer(), info->commentBuffer);
    info->hideModal();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause", "pause", "unpause"}));
}

TEST_F(InfoWindow, ACommentInUtf8OrInTheAnsiCodePageReadsTheSame) {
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
    Fl::e_keysym = FL_Escape;
    Fl::e_state = 0;
    Fl::handle(FL_SHORTCUT, info);
    EXPECT_FALSE(info->shown());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
}

}  // namespace
