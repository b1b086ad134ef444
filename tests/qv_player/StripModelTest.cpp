// The indicator strip's rows, pixel spans, labels and bookmark mark places.
#include "qv_player/logic/StripModel.h"
#include "StripTestRecords.h"

#include <gtest/gtest.h>

namespace {

// Tests the indicator strip's pure layout: telemetryRows turns telemetry records into one list of
// bars per row, each bar a pair of fractions of the period with a colour; segmentPixels maps such
// fractions to pixel columns; periodLabel and periodShown handle the period's end labels;
// bookmarkMarkLeft places a bookmark's mark. The colour constants are 0xRRGGBB00 values as the
// rows hold them. A record's bar is its share of the period: 1000..1500 within 1000..2000 is
// 0.0..0.5.
constexpr unsigned kGreen = 0x0061D900u;
constexpr unsigned kRed = 0xE52E2E00u;
constexpr unsigned kGrey = 0xA7A8AB00u;

// Without internet each row is a single grey bar over the whole period, whatever the records say.
TEST(StripRows, NoInternetGivesOneGreyBarPerRowWhateverTheRecords) {
    const auto rows = strip::telemetryRows({telemetryRecord(1000, 1500, true)}, 1000, 2000, false);
    for (const strip::RowBars& row : rows) {
        ASSERT_EQ(row.segments.size(), 1u);
        EXPECT_FLOAT_EQ(row.segments[0].first, 0.0f);
        EXPECT_FLOAT_EQ(row.segments[0].second, 1.0f);
        EXPECT_EQ(row.colours[0], kGrey);
    }
}

TEST(StripRows, PeriodWithAZeroEndLeavesEveryRowEmpty) {
    // A start or an end of zero empties every row, with internet or without, so it takes
    // precedence over the grey no-internet bar.
    for (auto [start, end] : {std::pair<int32_t, int32_t>{0, 2000}, {1000, 0}, {0, 0}}) {
        for (bool internetOk : {true, false}) {
            const auto rows =
                strip::telemetryRows({telemetryRecord(1000, 1500, true)}, start, end, internetOk);
            for (const strip::RowBars& row : rows) {
                EXPECT_TRUE(row.segments.empty()) << start << ".." << end << " internet " << internetOk;
                EXPECT_TRUE(row.colours.empty());
            }
        }
    }
}

TEST(StripRows, RecordOverTheFirstHalfColoursTheLeftHalfOfEachRow) {
    for (bool state : {true, false}) {
        // Each row's colour follows the record's state: green when true, red when false.
        const auto rows = strip::telemetryRows({telemetryRecord(1000, 1500, state)}, 1000, 2000, true);
        for (const strip::RowBars& row : rows) {
            ASSERT_EQ(row.segments.size(), 1u);
            EXPECT_FLOAT_EQ(row.segments[0].first, 0.0f);
            EXPECT_FLOAT_EQ(row.segments[0].second, 0.5f);
            EXPECT_EQ(row.colours[0], state ? kGreen : kRed);
        }
    }
}

TEST(StripRows, EachRowTakesItsOwnStateAndPlatformRowOnlyWithAPlatformState) {
    // The record is built with no platform state, so the platform row gets no bar while the other
    // rows take their own flags in turn.
    TelemetryData r = telemetryRecord(1000, 2000, false, false);
    r.networkState = true;
    r.workplaceState = true;
    const auto rows = strip::telemetryRows({r}, 1000, 2000, true);
    EXPECT_EQ(rows[0].colours, std::vector<unsigned>{kGreen});  // network
    EXPECT_TRUE(rows[1].segments.empty());                      // platform: no state
    EXPECT_EQ(rows[2].colours, std::vector<unsigned>{kGreen});  // workplace clock
    EXPECT_EQ(rows[3].colours, std::vector<unsigned>{kRed});    // signature
    EXPECT_EQ(rows[4].colours, std::vector<unsigned>{kRed});    // server
}

TEST(StripRows, RecordsOutsideThePeriodAreCutAtItsEnds) {
    // Ends outside the period are clamped: 500..1250 becomes 0..0.25, 1750..9000 becomes 0.75..1,
    // and 3000..4000 clamps both ends to 1.0, so it still yields a bar of no width instead of
    // being dropped.
    const auto rows =
        strip::telemetryRows({telemetryRecord(500, 1250, true), telemetryRecord(1750, 9000, false),
                              telemetryRecord(3000, 4000, true)},
                             1000, 2000, true);
    ASSERT_EQ(rows[0].segments.size(), 3u);
    EXPECT_FLOAT_EQ(rows[0].segments[0].first, 0.0f);
    EXPECT_FLOAT_EQ(rows[0].segments[0].second, 0.25f);
    EXPECT_FLOAT_EQ(rows[0].segments[1].first, 0.75f);
    EXPECT_FLOAT_EQ(rows[0].segments[1].second, 1.0f);
    // Wholly outside: a segment of no width.
    EXPECT_FLOAT_EQ(rows[0].segments[2].first, 1.0f);
    EXPECT_FLOAT_EQ(rows[0].segments[2].second, 1.0f);
}

TEST(StripRows, PeriodOfNoLengthGivesNoRecordSegments) {
    // Start equal to end gives no bars at all, even for a record at that very instant.
    const auto rows = strip::telemetryRows({telemetryRecord(1000, 1000, true)}, 1000, 1000, true);
    for (const strip::RowBars& row : rows) EXPECT_TRUE(row.segments.empty());
}

struct SpanCase {
    const char* name;
    int w;
    float start, end;
    int x0, width;
};

class StripSegmentPixels : public testing::TestWithParam<SpanCase> {};

TEST_P(StripSegmentPixels, BothEndsShiftByTheAddedHalf) {
    const SpanCase& c = GetParam();
    const strip::PixelSpan span = strip::segmentPixels(c.w, c.start, c.end);
    EXPECT_EQ(span.x0, c.x0);
    EXPECT_EQ(span.width, c.width);
}

// Each end is w times its fraction plus a half, rounded half up: 0.25 of 670 is 167.5, giving 168;
// 0.5 gives 336; 0.0 gives 1. An end before the start gives width 0, never a negative width.
INSTANTIATE_TEST_SUITE_P(Cases, StripSegmentPixels,
                         testing::Values(SpanCase{"WholeRow", 670, 0.0f, 1.0f, 1, 670},
                                         SpanCase{"LeftHalf", 670, 0.0f, 0.5f, 1, 335},
                                         SpanCase{"RightHalf", 670, 0.5f, 1.0f, 336, 335},
                                         SpanCase{"NoWidth", 670, 0.25f, 0.25f, 168, 0},
                                         SpanCase{"EndBeforeStart", 670, 0.75f, 0.25f, 503, 0}),
                         [](const testing::TestParamInfo<SpanCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(StripPeriod, LabelsShowLocalTimeOnlyForAPositivePeriod) {
    // Moscow is three hours east of UTC.
    EXPECT_EQ(strip::periodLabel(3600), "04:00:00");
    EXPECT_EQ(strip::periodLabel(7200), "05:00:00");
    EXPECT_TRUE(strip::periodShown(3600, 7200));
    EXPECT_FALSE(strip::periodShown(10, 10));
    EXPECT_FALSE(strip::periodShown(20, 10));
    // The span from INT32_MIN to INT32_MAX is wider than int32_t can hold, yet it is still shown,
    // so the comparison does not wrap.
    EXPECT_TRUE(strip::periodShown(INT32_MIN, INT32_MAX));  // no overflow
}

struct MarkCase {
    const char* name;
    int32_t time, start, end;
    int w;
    bool shown;
    int left;
};

class BookmarkMarkPlace : public testing::TestWithParam<MarkCase> {};

TEST_P(BookmarkMarkPlace, MarkSitsAtItsShareOfTheSpan) {
    const MarkCase& c = GetParam();
    int left = -999;
    // The left column is checked only when the mark is shown; otherwise left keeps -999 and its
    // value is not examined.
    EXPECT_EQ(strip::bookmarkMarkLeft(c.time, c.start, c.end, c.w, left), c.shown);
    if (c.shown) {
        EXPECT_EQ(left, c.left);
    }
}

// The mark's left column runs from -1 at the period's start to w - 3 at its end; times outside the
// inclusive bounds have no mark; halfway in a 671-pixel strip gives 334; equal ends are counted as
// a span of one second.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookmarkMarkPlace,
    testing::Values(MarkCase{"AtStartOnePixelLeftOfTheEdge", 1000, 1000, 1100, 670, true, -1},
                    // Columns W-3 to W: the last one lies beyond the right edge.
                    MarkCase{"AtEndLastColumnBeyondTheEdge", 1100, 1000, 1100, 670, true, 667},
                    MarkCase{"MiddleRoundsHalfUp", 1050, 1000, 1100, 671, true, 334},
                    MarkCase{"BeforeSpanHasNoMark", 999, 1000, 1100, 670, false, 0},
                    MarkCase{"AfterSpanHasNoMark", 1101, 1000, 1100, 670, false, 0},
                    MarkCase{"EqualEndsUseOneSecond", 1000, 1000, 1000, 670, true, -1}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

}  // namespace
