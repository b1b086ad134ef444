#pragma once
// One telemetry record of the workstation: an interval and the states the
// information system's server recorded for it.
#include <cstdint>
#include <vector>

struct TelemetryData {
    int32_t startTime = 0;  // Unix seconds
    int32_t endTime = 0;    // Unix seconds
    bool cryptoState = false;
    bool networkState = false;
    bool marketplaceState = false;  // false also when the server gave no state
    bool workplaceState = false;
    bool gisqvState = false;
    bool hasMarketplace = false;  // the server gave a state for the trading platform

    // The first record whose interval holds the time (both ends included), or null.
    static const TelemetryData* searchTelemetry(const std::vector<TelemetryData>& records, long time);
};
