#pragma once
// The player's status vocabulary: the titles of the five indicator rows, the
// legend's texts and colours, and the texts the verification writes into the
// status boxes and the video information window. Texts are UTF-8; colours are
// toolkit RGB colours (0xRRGGBB00).
#include <string>

// Indicator row titles, top to bottom.
extern const std::string cIndicators[5];
// Legend texts: error, OK (Cyrillic letters), no information, no internet.
extern const std::string cStatuses[4];
// Legend colours, in the order of cStatuses.
constexpr unsigned cStatusColors[4] = {0xE52E2E00u, 0x0061D900u, 0x33333300u, 0xA7A8AB00u};

namespace PlayerStatus {

// Status box texts. The success text is written in Latin letters.
extern const char* const kError;    // "ОШИБКА"
extern const char* const kOk;       // "OK"
extern const char* const kNoData;   // "НЕТ ДАННЫХ"
extern const char* const kLoading;  // "Загрузка данных"

// Status box label colours.
constexpr unsigned kErrorColor = 0xE52E2E00u;
constexpr unsigned kOkColor = 0x0061D900u;

// Verdicts of the video information window.
extern const char* const kSignatureValid;
extern const char* const kSignatureInvalid;
extern const char* const kTimestampInvalid;
extern const char* const kTimestampValidPrefix;  // followed by the stamped local time
extern const char* const kHashMatches;
extern const char* const kHashNotConfirmed;

}  // namespace PlayerStatus
