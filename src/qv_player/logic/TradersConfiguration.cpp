/*
 * Keeps the map from platform code to short name behind one recursive mutex that reads and writes
 * both take. The server body and the shipped file both end in loadFromJson, which parses the whole
 * document first and then inserts element by element. A load empties the map before either source
 * is read. Every failure only logs and returns, leaving the map as filled up to that point.
 */
#include "qv_player/logic/TradersConfiguration.h"

#include "Utils/Json.h"
#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "UtilsNet/UrlHelpers.h"

#include <fstream>
#include <sstream>

TradersConfiguration* TradersConfiguration::Instance() {
    // A function-local static, built on the first call and then shared by every caller.
    static TradersConfiguration instance;
    return &instance;
}

std::string TradersConfiguration::shortName(const std::string& code) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = traders.find(code);
    return it == traders.end() ? code : it->second;
}

void TradersConfiguration::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    traders.clear();
}

void TradersConfiguration::loadFromServerAnswer(const std::string& body) {
    LOG_INFO("Получена конфигурация traders: '%s'", convertFromUtf8(body).c_str());
    loadFromJson(body);
}

void TradersConfiguration::loadFromLocalFile(int responseCode, const std::string& url) {
    LOG_ERROR(
        "Ошибка загрузки конфигурации traders: Ответ %d от URL '%s'. Используем локальную конфигурацию "
        "traders.",
        responseCode, urlForLog(url).c_str());
    std::ifstream in(GetResourcesPath() / "traders.json");
    // A missing or unreadable file leaves the map empty, since load has already cleared it.
    if (!in) {
        LOG_ERROR("traders: Ошибка загрузки конфигурации");
        return;
    }
    std::ostringstream content;
    content << in.rdbuf();
    in.close();
    loadFromJson(content.str());
}

void TradersConfiguration::loadFromJson(const std::string& json) {
    std::unique_ptr<JSONValue> root(JSON::Parse(json));
    if (!root || !root->IsArray()) {
        LOG_ERROR("traders: Синтаксическая ошибка в теле ответа");
        return;
    }
    for (const JSONValue* element : root->AsArray()) {
        if (!element) continue;
        try {
            const JSONObject& members = element->AsObject();
            // The lock is held per element, so a shortName call during a load sees the entries
            // added so far.
            std::lock_guard<std::recursive_mutex> lock(mutex);
            std::string name = wideToUtf8(JSON::GetStringParam(L"shortName", members));
            std::string code = wide2String(JSON::GetStringParam(L"code", members));
            // A repeated code overwrites the earlier name. An element that throws while being
            // read, for example one that is not an object, is skipped without a log.
            traders[code] = name;
        } catch (const std::exception&) {
        }
    }
}
