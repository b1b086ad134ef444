#include "qv_player/Helpers.h"

#include <FL/Fl_Native_File_Chooser.H>

std::string chooseArchiveFile() {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Выберите архив видео");
    chooser.filter("*.zip");
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}
