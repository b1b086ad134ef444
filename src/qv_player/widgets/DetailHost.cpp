/*
 * Keeps a pointer to the installed host, which is not owned. Without one, it answers with a
 * do-nothing host.
 */
#include "qv_player/widgets/DetailHost.h"

namespace {

// Reports no fragment, bookmarks, dates or windows, and ignores pause and seek.
class NoHost : public DetailHost {
public:
    void modalPause() override {}
    void modalUnpause() override {}
    std::string cause() override { return std::string(); }
    std::shared_ptr<DbVideoMetaData> currentFragment() override { return nullptr; }
    std::set<DbBookmark> bookmarks() override { return {}; }
    void seek(double) override {}
    std::set<std::string> videoDates() override { return {}; }
    Fl_Window* mainWindow() override { return nullptr; }
    Fl_Widget* menuBar() override { return nullptr; }
};

DetailHost* g_host = nullptr;

}  // namespace

DetailHost& detailHost() {
    // A static fallback, so detailHost() always returns a valid reference.
    static NoHost none;
    return g_host ? *g_host : none;
}

void setDetailHost(DetailHost* host) { g_host = host; }
