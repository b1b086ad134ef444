/*
 * Scans every record in order, so a lookup's cost grows with the number of records.
 */
#include "qv_player/logic/TelemetryData.h"

const TelemetryData* TelemetryData::searchTelemetry(const std::vector<TelemetryData>& records, long time) {
    for (const TelemetryData& record : records)
        if (record.startTime <= time && time <= record.endTime) return &record;
    return nullptr;
}
