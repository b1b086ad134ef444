// Time from choosing a recorded archive of 20 fragments to its first frame
// on screen, as the player does it: stop, remove the previous extraction,
// extract, build the media list, fill the playlist, start the first
// fragment and wait until its picture is drawn (a pixel sample of the video
// window). The extraction alone is timed beside it (not counted in the
// iteration) to give its share. Needs an X display (run under xvfb-run).
#include "Utils/ActionExecutorThread.h"
#include "Utils/Paths.h"
#include "qv_player/logic/ArchiveExtractor.h"
#include "qv_player/widgets/ArchiveSelectionWindow.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "qv_player/app/VlcQvPlayerStartup.h"
#include "support/ArchiveFixture.h"
#include "support/OggFixture.h"
#include "support/StandInServer.h"
#include "qv_player/PlayerTestPeer.h"
#include "qv_player/ScreenPixel.h"

#include <FL/Fl.H>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int FRAGMENTS = 20;
const playtest::Colour FIRST{220, 30, 30};

struct Stage {
    fs::path dir;
    fs::path archive;
    VlcQvPlayer* player = nullptr;
    std::unique_ptr<qvtest::StandInServer> server;
};

// 20 fragments of 5 s at 320x240: the first one red, the others a moving pattern.
fs::path makeArchive(const fs::path& dir) {
    std::vector<qvtest::RecordedFragment> fragments;
    for (int i = 0; i < FRAGMENTS; ++i) {
        qvtest::RecordedFragment f;
        f.fileName = "fragment" + std::to_string(i) + ".ogg";
        f.startTime = 1692600000 + i * 300;
        f.endTime = f.startTime + 300;
        f.video = i == 0 ? qvtest::makeSolidOggVideo(FIRST.r, FIRST.g, FIRST.b, 320, 240, 50, 10)
                         : qvtest::makeOggVideo(320, 240, 50, 10, i);
        fragments.push_back(f);
    }
    const fs::path archive = dir / "archive20.zip";
    qvtest::writeZip(archive, qvtest::recordedMembers(fragments));
    return archive;
}

Stage* g_stage = nullptr;

Stage* stage() {
    static Stage* s = [] {
        auto* st = new Stage;
        // The player's images are found beside the program.
        const fs::path images = GetResourcesPath() / "images";
        if (!fs::exists(images))
            fs::copy(fs::path(QV_RESOURCES_DIR) / "images", images);
        st->dir = fs::temp_directory_path() / ("bench_player_open_" + std::to_string(::getpid()));
        fs::create_directories(st->dir);
        setenv("QV_REGISTRY_DIR", (st->dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (st->dir / "data").c_str(), 1);
        st->server = std::make_unique<qvtest::StandInServer>();
        st->server->pointOverridesHere();
        st->archive = makeArchive(st->dir);
        // The selection window finds the archive here instead of opening the file chooser.
        fs::current_path(st->dir);
        ActionExecutorThread::Instance()->start();
        Fl::lock();
        initFltk();
        st->player = VlcQvPlayer::Instance();
        st->player->dataAccessor(new FileSystemDataAccessor);
        st->player->showPlayer("");
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
            if (dynamic_cast<ArchiveSelectWindow*>(w)) {
                w->hide();
                break;
            }
        g_stage = st;
        return st;
    }();
    return s;
}

bool firstFrameShown(VlcQvPlayer* player) {
    const MainWindowView& view = viewOf(player);
    const int x = view.mainWindow->x() + view.videoWindow->x() + view.videoWindow->w() / 2;
    const int y = view.mainWindow->y() + view.videoWindow->y() + view.videoWindow->h() / 2;
    return playtest::near(playtest::screenPixel(x, y), FIRST);
}

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_OpenArchiveToFirstFrame(benchmark::State& state) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }
    if (!qvtest::haveOggEncoder()) {
        state.SkipWithError("no Theora encoder");
        return;
    }
    Stage* st = stage();
    double extraction = 0, open = 0, total = 0;
    for (auto _ : state) {
        // The extraction alone, outside the measured time.
        fs::path playlist, extracted;
        auto e0 = SteadyClock::now();
        ArchiveExtractor::extractVideoArchive(st->archive, playlist, extracted);
        extraction += ms(SteadyClock::now() - e0);
        fs::remove_all(extracted);

        // Black again before the next measurement.
        st->player->stopVideo();
        viewOf(st->player).videoWindow->redraw();
        const auto blank = SteadyClock::now() + std::chrono::seconds(2);
        while (firstFrameShown(st->player) && SteadyClock::now() < blank) Fl::wait(0.01);

        const auto t0 = SteadyClock::now();
        if (!st->player->extractAndPlayArchive(st->archive)) {
            state.SkipWithError("the archive did not open");
            return;
        }
        const auto t1 = SteadyClock::now();
        st->player->playEntry(0);
        const auto deadline = t1 + std::chrono::seconds(20);
        while (!firstFrameShown(st->player) && SteadyClock::now() < deadline) Fl::wait(0.002);
        const auto t2 = SteadyClock::now();
        if (t2 >= deadline) {
            state.SkipWithError("the first frame did not show");
            return;
        }
        open += ms(t1 - t0);
        total += ms(t2 - t0);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["total_ms"] = total / n;
    state.counters["open_ms"] = open / n;
    state.counters["extraction_ms"] = extraction / n;
    state.counters["extraction_share"] = extraction / total;
}
BENCHMARK(BM_OpenArchiveToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_stage) {
        g_stage->player->hidePlayer();
        g_stage->player->clearTmpDir();
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(g_stage->dir);
    }
    return 0;
}
