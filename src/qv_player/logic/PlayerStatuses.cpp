/*
 * Defines the player's status texts: the indicator titles and legend texts as std::string arrays
 * sized as declared, and the status box texts and information window verdicts as C strings in
 * PlayerStatus.
 */
#include "qv_player/logic/PlayerStatuses.h"

const std::string cIndicators[5] = {"Доступность интернета", "Доступность площадки", "Настройка времени ПК",
                                    "Электронная подпись", "Доступность RUR IZ"};
const std::string cStatuses[4] = {"ОШИБКА", "ОК", "НЕТ СВЕДЕНИЙ", "НЕТ ИНТЕРНЕТА"};

namespace PlayerStatus {

const char* const kError = "ОШИБКА";
// Its bytes differ from cStatuses[1], so comparing a status box text with that legend text never
// matches.
const char* const kOk = "OK";
const char* const kNoData = "НЕТ ДАННЫХ";
const char* const kLoading = "Загрузка данных";

const char* const kSignatureValid = "ЭП в момент подписания видеофрагмента верна.";
const char* const kSignatureInvalid = "ЭП в момент подписания видеофрагмента не верна.";
const char* const kTimestampInvalid = "Проверка соответствия штампа времени не пройдена.";
const char* const kTimestampValidPrefix = "Проверка успешна, ";
const char* const kHashMatches =
    "Проверка неизменности видеозаписи посредством сравнения значения хеш-функции проигрываемого видео с "
    "переданным значением на сервер RUR IZ исходного видеофрагмента успешно пройдена.";
const char* const kHashNotConfirmed =
    "Проверка неизменности видеозаписи посредством сравнения значения хеш-функции проигрываемого видео с "
    "переданным значением на сервер RUR IZ исходного видеофрагмента не пройдена.";

}  // namespace PlayerStatus
