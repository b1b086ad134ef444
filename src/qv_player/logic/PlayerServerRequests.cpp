/*
 * Runs the player's two server exchanges, the hash check (a JSON POST) and the telemetry fetch (a
 * GET with query parameters), and parses their answers. Each exchange builds its request outside
 * the mutex. It then stores the request in its slot under state.httpMutex, so cancelHttpRequests
 * can reach it, and cancels it at once if the slots report it abandoned. The transfer runs
 * unlocked, and the slot is emptied under the mutex once the exchange ends. A std::exception from
 * building, sending or parsing is caught and logged inside the exchange, which then returns its
 * default result.
 */
#include "qv_player/logic/PlayerServerRequests.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "Utils/Json.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "UtilsNet/UrlHelpers.h"
#include "qv_common/ServiceEndpoints.h"

namespace {

// One timeout, shared by both exchanges and passed to getCurlRequest.
constexpr unsigned kRequestTimeoutSec = 10;
const char* const kHashVerifyPath = "/plugin-data/v1/hash/verify";
const char* const kTelemetryPath = "/plugin-data/v1/telemetry/get";

// The exception both exchanges throw at an answer of the wrong JSON shape. Its text goes through
// convertFromUtf8, the same conversion the log calls apply to response bodies.
std::runtime_error syntaxError() {
    return std::runtime_error(convertFromUtf8("Синтаксическая ошибка в теле ответа"));
}

// A telemetry time as a 32-bit count: truncated toward zero, and brought into
// the 32-bit range when the server sends a time beyond it.
int32_t toTime32(double seconds) {
    // Example: 1700000000.9 truncates to 1700000000 and fits. 3e9 is past INT32_MAX and gives
    // 2147483647. -2.5 gives -2.
    const double t = std::trunc(seconds);
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(t);
}

// Empties a slot under the mutex (the request lives on while a holder keeps it).
template <class T>
void releaseSlot(std::mutex& mutex, std::shared_ptr<T>& slot) {
    std::lock_guard<std::mutex> lock(mutex);
    slot.reset();
}

}  // namespace

// startTime is stored as a double, so the time_t is written as a JSON number. Stringify yields
// wide text, which is narrowed and then converted to UTF-8.
std::string hashCheckBody(time_t startTime, const std::string& hashHex, const std::string& pluginGuid) {
    JSONObject members;
    members[L"startTime"] = new JSONValue(static_cast<double>(startTime));
    members[L"hashValue"] = new JSONValue(string2Wide(hashHex));
    members[L"pluginGuid"] = new JSONValue(string2Wide(pluginGuid));
    const JSONValue body(members);
    return convertToUtf8(wide2String(body.Stringify()));
}

VeryfyHashResult::Value verifyHashOnServer(const HttpRequestSlots& slots, time_t startTime,
                                           const std::string& hashHex, const std::string& pluginGuid,
                                           bool& cancelled) {
    // Requires slots.state to be set: it is dereferenced without a check.
    HttpRequestState& state = *slots.state;
    cancelled = false;
    const std::string body = hashCheckBody(startTime, hashHex, pluginGuid);
    // NoData stays the result for every outcome except an OK or FAIL status in a successful
    // answer. That includes cancellation, an HTTP failure and an unrecognised status.
    VeryfyHashResult::Value result = VeryfyHashResult::NoData;
    try {
        // Formed (proxy detection included) before the mutex is taken: the
        // mutex never waits for the network.
        const std::shared_ptr<CurlHttpPostRequest> request =
            getCurlRequest<CurlHttpPostRequest>(QV_HASH_VERIFY_URL, kHashVerifyPath, kRequestTimeoutSec);
        {
            std::lock_guard<std::mutex> lock(state.httpMutex);
            // The slot is assigned even when the request is null, so a failed build leaves the
            // slot empty rather than holding an older request.
            state.hashRequest = request;
            if (!request) {
                LOG_INFO("Не удалось отправить запрос на проверку хеша");
                return VeryfyHashResult::NoData;
            }
            // An abandoned check is cancelled before its body is attached, so the perform below is
            // skipped.
            if (slots.abandoned && slots.abandoned()) request->cancel();
            LOG_INFO("Отправляем на проверку данные хеша '%s' на URL '%s'", convertFromUtf8(body).c_str(),
                     urlForLog(request->url).c_str());
        }
        // The body is attached outside the lock. Another thread may cancel the request from here
        // on, so `cancelled` is read again after perform.
        request->setPostData(body, "application/json");
        if (!request->cancelled) request->perform();
        // A cancel that arrives during the transfer makes the outcome a cancellation, whatever
        // response was received.
        if (request->cancelled) {
            LOG_INFO("Запрос проверки хеша был отменен");
            cancelled = true;
        } else if (!request->isOk()) {
            LOG_ERROR("Отправили на проверку хеш с ошибкой. ответ (%d) %s", request->responseCode(),
                      convertFromUtf8(request->response()).c_str());
        } else {
            LOG_INFO("Отправили хеш на проверку, ответ: '%s'", convertFromUtf8(request->response()).c_str());
            std::unique_ptr<JSONValue> answer(JSON::Parse(request->response()));
            // A body that is not a JSON object throws and reaches the catch below as NoData.
            if (!answer || !answer->IsObject()) throw syntaxError();
            // Only the exact values OK and FAIL decide the result; any other status value leaves
            // NoData.
            const std::wstring status = JSON::GetStringParam(L"status", answer->AsObject());
            if (status == L"OK")
                result = VeryfyHashResult::Match;
            else if (status == L"FAIL")
                result = VeryfyHashResult::Mismatch;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Ошибка отправки хеша на проверку: '%s'", e.what());
        result = VeryfyHashResult::NoData;
    }
    // Reached on every path except the early return for a null request, whose slot was already set
    // empty above.
    releaseSlot(state.httpMutex, state.hashRequest);
    return result;
}

// A null marketplaceState is kept apart from false through hasMarketplace, so the marketplace row
// can stay blank for that record. Records appended before a throwing element remain in `records`.
void parseTelemetryAnswer(const std::string& utf8Body, std::vector<TelemetryData>& records) {
    std::unique_ptr<JSONValue> answer(JSON::Parse(utf8Body));
    if (!answer || !answer->IsArray()) throw syntaxError();
    for (const JSONValue* element : answer->AsArray()) {
        const JSONObject& members = element->AsObject();
        TelemetryData record;
        if (JSON::IsNull(L"marketplaceState", members)) {
            record.marketplaceState = false;
            record.hasMarketplace = false;
        } else {
            record.marketplaceState = JSON::GetBoolParam(L"marketplaceState", members);
            record.hasMarketplace = true;
        }
        // Both times are brought into 32 bits, so an out-of-range time saturates instead of
        // wrapping.
        record.startTime = toTime32(JSON::GetNumericParam(L"startTime", members));
        record.endTime = toTime32(JSON::GetNumericParam(L"endTime", members));
        record.cryptoState = JSON::GetBoolParam(L"cryptoState", members);
        record.networkState = JSON::GetBoolParam(L"networkState", members);
        record.workplaceState = JSON::GetBoolParam(L"workplaceState", members);
        record.gisqvState = JSON::GetBoolParam(L"gisqvState", members);
        records.push_back(record);
    }
}

std::vector<TelemetryData> loadTelemetryFromServer(const HttpRequestSlots& slots, time_t startTime,
                                                   time_t endTime, const std::string& pluginGuid,
                                                   bool& cancelled) {
    HttpRequestState& state = *slots.state;
    // internetOk is written outside the mutex; as an atomic it needs no lock.
    std::atomic<bool>& internetOk = state.internetOk;
    cancelled = false;
    std::vector<TelemetryData> records;
    try {
        const std::shared_ptr<CurlHttpGetRequest> request =
            getCurlRequest<CurlHttpGetRequest>(QV_GET_TELEMETRY_URL, kTelemetryPath, kRequestTimeoutSec);
        {
            std::lock_guard<std::mutex> lock(state.httpMutex);
            state.telemetryRequest = request;
            if (!request) {
                LOG_ERROR("Ошибка формирования запроса получения телеметрии");
                // Unlike the hash check, which only logs, a request that could not be built marks
                // the internet as unavailable.
                internetOk = false;
                return records;
            }
            if (slots.abandoned && slots.abandoned()) request->cancel();
            LOG_INFO("Получаем данные телеметрии с '%llu' по '%llu' для '%s' по URL '%s'",
                     static_cast<unsigned long long>(static_cast<int64_t>(startTime)),
                     static_cast<unsigned long long>(static_cast<int64_t>(endTime)), pluginGuid.c_str(),
                     urlForLog(request->url).c_str());
            request->addParam("pluginGuid", pluginGuid);
            // The times are sent as decimal ints. Example: startTime 1700000000 is sent as
            // startTime=1700000000.
            request->addParam("startTime", composeString("%d", static_cast<int>(startTime)));
            request->addParam("endTime", composeString("%d", static_cast<int>(endTime)));
        }
        if (!request->cancelled) request->perform();
        if (request->cancelled) {
            // A fetch that was only stopped does not leave the no-internet state set.
            internetOk = true;
            cancelled = true;
            LOG_INFO("Запрос телеметрии был отменен");
        } else if (!request->isOk()) {
            internetOk = false;
            LOG_ERROR("Ошибка. ответ (%d) '%s'", request->responseCode(),
                      convertFromUtf8(request->response()).c_str());
        } else {
            // Set before parsing, so a malformed body still counts as a reachable server, and
            // `records` keeps what was parsed before the throw.
            internetOk = true;
            LOG_INFO("Получили телеметрию, ответ: '%s'", convertFromUtf8(request->response()).c_str());
            parseTelemetryAnswer(request->response(), records);
        }
    } catch (const std::exception& e) {
        // internetOk is not touched here. An exception thrown before any write keeps the previous
        // fetch's value.
        LOG_ERROR("Ошибка получения телеметрии: '%s'", e.what());
    }
    releaseSlot(state.httpMutex, state.telemetryRequest);
    return records;
}

// Only cancels. The slots stay filled, and each exchange empties its own slot when it returns. The
// `cancelled` check skips a request already stopped, such as one cancelled as abandoned when it
// took its slot.
void cancelHttpRequests(const HttpRequestSlots& slots) {
    HttpRequestState& state = *slots.state;
    std::lock_guard<std::mutex> lock(state.httpMutex);
    if (state.hashRequest && !state.hashRequest->cancelled) {
        LOG_INFO("Stopping HASH HTTP request");
        state.hashRequest->cancel();
    }
    if (state.telemetryRequest && !state.telemetryRequest->cancelled) {
        LOG_INFO("Stopping TELEMETRY HTTP request");
        state.telemetryRequest->cancel();
    }
}
