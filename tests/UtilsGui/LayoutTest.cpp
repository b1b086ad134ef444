/*
 * Tests the pure layout helpers, title matching, text truncation, font mapping and status texts,
 * plus one check that needs a live display. The layout helpers are centring a window on a screen
 * rectangle, finding a screen's centre and placing the parts of a URL alert from measured widths.
 * Title matching compares an ANSI title with a UTF-8 one, ignoring case. Truncation counts UTF-8
 * characters rather than bytes. The display check is that the toolkit opens the suite's own
 * sans-serif faces. Each parameterised suite names its cases by their `name` field, both in test
 * names and in failure output.
 */
#include <gtest/gtest.h>

#include "support/GuiTestSupport.h"
#include "UtilsGui/DialogLayout.h"
#include "UtilsGui/PlatformHooks.h"
#include "UtilsGui/WindowActivator.h"
#include "platform/gui/Display.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/MessageBox.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xft/Xft.h>
#include <fontconfig/fontconfig.h>

// The toolkit's face last chosen with fl_font (an XftFont); the library
// exports it, its header declares it for the library's own use only.
extern void* fl_xftfont;

using guitest::ansi;

namespace {

// Rectangles read as x, y, width, height. SecondScreenOffset yields x = 1280 + 525, so the third
// value is a width and not a right edge.
struct CentreCase {
    const char* name;
    DialogRect screen;
    int w, h;
    DialogPoint expected;
};
// Lets gtest print a failing case as its name instead of a byte dump.
void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

class CentredWindowPosition : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentredWindowPosition, PlacesWindow) {
    const CentreCase& c = GetParam();
    const DialogPoint p = centredWindowPosition(c.screen, c.w, c.h);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
}

// Each expected point is the screen's origin plus its half minus the window's half, each half
// taken by integer division. For SecondScreenOffset, y = 1080/2 − 103/2 = 540 − 51 = 489, where
// (1080 − 103)/2 would give 488. A window larger than the screen lands at the screen's origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, CentredWindowPosition,
    ::testing::Values(CentreCase{"Centred", {0, 0, 1280, 1024}, 470, 118, {405, 453}},
                      CentreCase{"OddSizesUseIntegerHalves", {0, 0, 1281, 1025}, 471, 119, {405, 453}},
                      CentreCase{"SecondScreenOffset", {1280, 0, 1920, 1080}, 870, 103, {1280 + 525, 489}},
                      CentreCase{"LargerThanScreenGoesTopLeft", {100, 50, 800, 600}, 1000, 700, {100, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

// 1281/2 = 640 and 1023/2 = 511, each added to the origin (10, 20).
TEST(DialogLayout, ScreenCentreUsesIntegerHalves) {
    const DialogPoint p = screenCentre({10, 20, 1281, 1023});
    EXPECT_EQ(p.x, 10 + 640);
    EXPECT_EQ(p.y, 20 + 511);
}

// The expected values are the layout derived from a message width of 200 and a link width of 80.
// Any change to the margins in urlAlertLayout changes these numbers.
TEST(DialogLayout, UrlAlertFollowsMeasuredTexts) {
    const UrlAlertLayout layout = urlAlertLayout(200, 80);
    EXPECT_EQ(layout.messageWidth, 205);
    EXPECT_EQ(layout.linkX, 265);
    EXPECT_EQ(layout.buttonX, 290);
    EXPECT_EQ(layout.windowWidth, 355);
}

struct TitleCase {
    const char* name;
    const char* wanted;  // UTF-8, converted to ANSI for the call
    const char* window;  // UTF-8 window title
    bool matches;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class WindowTitleMatches : public ::testing::TestWithParam<TitleCase> {};

// The wanted title goes through ansi() first, so this compares an ANSI string with a UTF-8 one.
// The cases cover Cyrillic case pairs, including Ё/ё. A longer title does not match, and "@" is
// compared as it stands: "a@b" does not equal "a@@b".
TEST_P(WindowTitleMatches, IgnoresCaseOnly) {
    EXPECT_EQ(windowTitleMatches(ansi(GetParam().wanted), GetParam().window), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowTitleMatches,
                         ::testing::Values(TitleCase{"Same", "Подпись", "Подпись", true},
                                           TitleCase{"CyrillicCase", "безопасность WINDOWS",
                                                     "Безопасность Windows", true},
                                           TitleCase{"YoCase", "ЁЛКА", "ёлка", true},
                                           TitleCase{"Longer", "Подпись", "Подпись 2", false},
                                           TitleCase{"Different", "Вход", "Выход", false},
                                           TitleCase{"AtSignKept", "a@b", "a@@b", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts characters, not bytes. "абвгд" is 10 bytes, and a limit of 3 keeps "абв", which is 6
// bytes.
TEST(MessageBoxText, TruncatesByCharacters) {
    EXPECT_EQ(qv::gui::truncateUtf8("абвгд", 3), "абв");
    EXPECT_EQ(qv::gui::truncateUtf8("abc", 3), "abc");
    EXPECT_EQ(qv::gui::truncateUtf8("", 0), "");
    EXPECT_EQ(qv::gui::truncateUtf8(std::string(2000, 'x'), 1024).size(), 1024u);
}

// The first character of the result marks the style: a space for regular, 'B' for bold. An
// unmapped family such as Courier passes through with the regular marker.
TEST(Fonts, SegoeUiIsDejaVuSans) {
    EXPECT_EQ(qv::gui::toolkitFontName("Segoe UI"), " DejaVu Sans");
    EXPECT_EQ(qv::gui::toolkitFontName("Segoe UI bold"), "BDejaVu Sans");
    EXPECT_EQ(qv::gui::toolkitFontName("Courier"), " Courier");
}

TEST(Fonts, ArialIsLiberationSans) {
    EXPECT_EQ(qv::gui::toolkitFontName("Arial"), " Liberation Sans");
    EXPECT_EQ(qv::gui::toolkitFontName("Arial bold"), "BLiberation Sans");
}

// The family and weight of the face the toolkit opens for `font`.
void openedFace(Fl_Font font, std::string& family, int& weight) {
    // fl_font selects the face, and the toolkit leaves the opened XftFont in fl_xftfont, so the
    // pointer is read right after. A failed ASSERT here returns from this helper only, and the
    // caller then checks the unchanged family and weight.
    fl_font(font, 12);
    auto* face = static_cast<XftFont*>(fl_xftfont);
    ASSERT_NE(face, nullptr);
    FcChar8* name = nullptr;
    ASSERT_EQ(FcPatternGetString(face->pattern, FC_FAMILY, 0, &name), FcResultMatch);
    // The string belongs to the font's pattern, so it is copied before the face can change.
    family = reinterpret_cast<const char*>(name);
    ASSERT_EQ(FcPatternGetInteger(face->pattern, FC_WEIGHT, 0, &weight), FcResultMatch);
}

// The sans-serif faces open as Liberation Sans itself (installed with the
// suite), not as a substitute the font configuration picks for a missing one.
TEST(Fonts, SuiteSansSerifFacesOpenAsLiberationSans) {
    // The toolkit lock is released before GTEST_SKIP, because the skip returns from the test at
    // once.
    Fl::lock();
    if (!qv::gui::ensureToolkitDisplay()) {
        Fl::unlock();
        GTEST_SKIP() << "no display";
    }
    // The suite's fonts are bound before any face is opened, so the Helvetica indices resolve to
    // the suite family.
    qv::gui::bindSuiteFonts();
    const struct {
        Fl_Font font;
        bool bold;
    } faces[] = {{FL_HELVETICA, false},
                 {FL_HELVETICA_BOLD, true},
                 {FL_HELVETICA_ITALIC, false},
                 {FL_HELVETICA_BOLD_ITALIC, true}};
    for (const auto& face : faces) {
        std::string family;
        int weight = 0;
        openedFace(face.font, family, weight);
        EXPECT_EQ(family, qv::gui::kSansSerifFamily) << face.font;
        // Bold faces must open at FC_WEIGHT_BOLD or heavier; regular and italic faces must open
        // below it.
        EXPECT_EQ(weight >= FC_WEIGHT_BOLD, face.bold) << face.font;
    }
    Fl::unlock();
}

// Statuses 0 to 2 have texts prefixed with the product name. Any other value, here 3 and −1, gives
// an empty string.
TEST(NotificationTexts, ByStatus) {
    EXPECT_EQ(notificationStatusText(0), ansi("Плагин RUR IZ: Плагин работает"));
    EXPECT_EQ(notificationStatusText(1), ansi("Плагин RUR IZ: Ошибка плагина"));
    EXPECT_EQ(notificationStatusText(2), ansi("Плагин RUR IZ: Идет видеозапись"));
    EXPECT_EQ(notificationStatusText(3), "");
    EXPECT_EQ(notificationStatusText(-1), "");
}

}  // namespace
