#pragma once
// The modal "Сведения" window: who signed the fragment being played, the
// three verification verdicts as sentences and the fragment's comment. The
// verification's results are written into the fields on the GUI thread; the comment is
// read afresh at each showing. One instance lives as long as the program.
#include <FL/Fl_Double_Window.H>

class Fl_Box;
class Fl_Group;
class Fl_Output;
class Fl_Text_Buffer;
class Fl_Text_Display;

class VideoInfoWindow : public Fl_Double_Window {
public:
    VideoInfoWindow();
    ~VideoInfoWindow() override;
    int handle(int event) override;
    void draw() override;

    // Fills the comment, places the window under the menu bar, pauses a
    // playing fragment and shows the window modally.
    void showModal();
    // Hides the window and resumes what showModal paused.
    void hideModal();
    // Places the verdict rows one under the other, each as tall as its text
    // needs (at least its usual height), and the comment below them; the
    // comment gives up the height the rows took. Runs before each drawing.
    void layoutRows();

    Fl_Output* senderOutput = nullptr;
    Fl_Output* innOutput = nullptr;
    Fl_Output* kppOutput = nullptr;
    // Their labels point to texts owned by the writer.
    Fl_Box* authenticityText = nullptr;
    Fl_Box* signatureText = nullptr;
    Fl_Box* timestampText = nullptr;
    // UTF-8; lives as long as the window.
    Fl_Text_Buffer* commentBuffer = nullptr;

private:
    Fl_Group* panel_ = nullptr;
    // The captions ("Подлинность:", ...) beside the verdicts, in order.
    Fl_Box* verdictCaptions_[3] = {};
    Fl_Box* commentCaption_ = nullptr;
    Fl_Text_Display* commentDisplay_ = nullptr;

    static void okClicked(Fl_Widget* widget, void* data);
};
