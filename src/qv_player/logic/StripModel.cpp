/*
 * Turns telemetry records into coloured bars for the five indicator rows and maps bars and
 * bookmarks to pixels. telemetryRows expresses each record's start and end as fractions of the
 * period, clamped to 0..1. It appends one segment and one colour per row in record order, so each
 * row's segments and colours stay index-aligned. segmentPixels then scales a segment to a strip of
 * width w. The colours come from the legend table in PlayerStatuses.h.
 */
#include "qv_player/logic/StripModel.h"

#include "Utils/TimeUtils.h"
#include "qv_player/logic/PlayerStatuses.h"

#include <algorithm>
#include <cmath>

namespace strip {

unsigned noInformationColour() { return cStatusColors[2]; }
unsigned stateColour(bool state) { return state ? cStatusColors[1] : cStatusColors[0]; }
unsigned noInternetColour() { return cStatusColors[3]; }

std::array<RowBars, kRows> telemetryRows(const std::vector<TelemetryData>& records, int32_t periodStart,
                                         int32_t periodEnd, bool internetOk) {
    std::array<RowBars, kRows> rows;
    // A zero period bound gives empty rows, and this is checked before internet availability.
    if (periodEnd == 0 || periodStart == 0) return rows;
    if (!internetOk) {
        // Without internet, every row is one full-width segment in the no-internet colour, and the
        // records are ignored.
        for (RowBars& row : rows) {
            row.segments.emplace_back(0.0f, 1.0f);
            row.colours.push_back(noInternetColour());
        }
        return rows;
    }
    // The difference is taken in 64 bits, so a wide period cannot overflow int32.
    const int64_t span = static_cast<int64_t>(periodEnd) - periodStart;
    if (span <= 0) return rows;

    auto add = [&rows](int row, float s, float e, bool state) {
        rows[row].segments.emplace_back(s, e);
        rows[row].colours.push_back(stateColour(state));
    };
    for (const TelemetryData& record : records) {
        // Example: period 1000..2000 and record 1500..2500 give 0.5..1.5, clamped to 0.5..1.0.
        const double s = static_cast<double>(static_cast<int64_t>(record.startTime) - periodStart) / span;
        const double e = static_cast<double>(static_cast<int64_t>(record.endTime) - periodStart) / span;
        const float fs = static_cast<float>(std::clamp(s, 0.0, 1.0));
        const float fe = static_cast<float>(std::clamp(e, 0.0, 1.0));
        add(0, fs, fe, record.networkState);
        // A record whose marketplace state was null adds nothing to row 1, which leaves a gap
        // there.
        if (record.hasMarketplace) add(1, fs, fe, record.marketplaceState);
        add(2, fs, fe, record.workplaceState);
        add(3, fs, fe, record.cryptoState);
        add(4, fs, fe, record.gisqvState);
    }
    return rows;
}

PixelSpan segmentPixels(int w, float start, float end) {
    // Example: w 100, start 0.25 and end 0.5 give x0 = lround(25.5) = 26, x1 = 51 and width 25.
    const long x0 = std::lround(static_cast<double>(w) * start + 0.5);
    const long x1 = std::lround(static_cast<double>(w) * end + 0.5);
    // A reversed segment gets width 0 rather than a negative width.
    return PixelSpan{static_cast<int>(x0), static_cast<int>(std::max(0L, x1 - x0))};
}

std::string periodLabel(int32_t t) { return printUnixtime(t, "%H:%M:%S"); }

bool bookmarkMarkLeft(int32_t time, int32_t start, int32_t end, int w, int& left) {
    // A time outside the inclusive period draws no mark and leaves `left` unchanged.
    if (time < start || time > end) return false;
    int64_t span = static_cast<int64_t>(end) - start;
    if (span == 0) span = 1;
    // Example: start 0, end 100, time 50 and w 202 give r = 100 and left = 99. A zero span is
    // taken as 1, so there is no division by zero.
    const double r = static_cast<double>(static_cast<int64_t>(time) - start) / span * (w - 2);
    left = static_cast<int>(std::floor(r + 0.5)) - 1;
    return true;
}

}  // namespace strip
