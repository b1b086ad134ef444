#pragma once
// Telemetry records for the strip's tests.
#include "qv_player/logic/TelemetryData.h"

// A record of [start, end] whose five states are all `state`.
inline TelemetryData telemetryRecord(int32_t start, int32_t end, bool state, bool hasMarketplace = true) {
    TelemetryData r;
    r.startTime = start;
    r.endTime = end;
    r.cryptoState = r.networkState = r.marketplaceState = r.workplaceState = r.gisqvState = state;
    r.hasMarketplace = hasMarketplace;
    return r;
}
