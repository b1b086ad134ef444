#pragma once
// What the telemetry indicator strip shows, computed without a window: the
// coloured segments of its five rows, their pixel columns, the period labels
// and the places of the bookmark marks.
#include "qv_player/logic/TelemetryData.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace strip {

constexpr int kRows = 5;

// Toolkit RGB colours (0xRRGGBB00).
constexpr unsigned kBackground = 0xF5F5F700u;
constexpr unsigned kBookmarkLineBackground = 0x76767A00u;
constexpr unsigned kSliderColour = 0x2E92F500u;
constexpr unsigned kBookmarkColour = 0x0061D900u;
unsigned noInformationColour();
unsigned stateColour(bool state);
unsigned noInternetColour();

// The segments of one row as fractions of the period (each within 0 to 1)
// and their colours, in the same order. Earlier segments are painted over
// later ones.
struct RowBars {
    std::vector<std::pair<float, float>> segments;
    std::vector<unsigned> colours;
};

// The rows for the records of the period: empty while either end of the
// period is 0; one no-internet bar per row when the internet was not
// reachable; otherwise one segment per record (row 1 only for records with
// a trading-platform state). A period of no length, or a negative one, gives
// no record segments.
std::array<RowBars, kRows> telemetryRows(const std::vector<TelemetryData>& records, int32_t periodStart,
                                         int32_t periodEnd, bool internetOk);

// Pixel columns of a segment on a row of width w, relative to the row's
// left edge: from x0 over width columns (width never negative).
struct PixelSpan {
    int x0 = 0;
    int width = 0;
};
PixelSpan segmentPixels(int w, float start, float end);

// Layout of a strip of height h: the row pitch and the top of row i.
inline int rowPitch(int h) { return (h - 20) / 5; }
inline int rowTop(int h, int row) { return 21 + row * rowPitch(h); }

// The label of a period end ("%H:%M:%S", local time).
std::string periodLabel(int32_t t);
// The slider is active and the labels show only for a positive period.
inline bool periodShown(int32_t start, int32_t end) { return static_cast<int64_t>(end) - start > 0; }

// Left edge of a bookmark mark, relative to the strip's left edge, for a
// bookmark at `time` on a strip of width w spanning [start, end]; false when
// the bookmark lies outside the span. A span of no length counts as 1 s.
bool bookmarkMarkLeft(int32_t time, int32_t start, int32_t end, int w, int& left);

}  // namespace strip
