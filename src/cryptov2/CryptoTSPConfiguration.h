#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "Utils/Log.h"
#include "UtilsNet/UrlHelpers.h"

// Configuration of the timestamp service: its root certificates go to the
// current user's "ROOT" store marked as trusted for time stamping only (they
// anchor the service's chain, not fragment signers'), its intermediate
// certificates to "CA", and its URL is kept. Loaded from the server, or from the "tspconfiguration.json"
// shipped in the resources directory when the server does not answer with
// success. No lock: the player loads it once, on its main thread.
class CryptoTSPConfiguration {
public:
    static CryptoTSPConfiguration* Instance();

    CryptoTSPConfiguration() = default;

    // Performs the request (set up by the caller) exactly once and applies the
    // answer, or the shipped file when the status is not 200 or 204.
    template <class T>
    void load(std::shared_ptr<T> request) {
        tspUrl.clear();
        request->perform();
        if (request->isOk()) {
            LOG_INFO("Получена конфигурация TSP: '%s'", request->response().c_str());
            loadFromJson(request->response());
            return;
        }
        LOG_ERROR(
            "Ошибка загрузки конфигурации TSP: Ответ %d от URL '%s'. Используем локальную конфигурацию TSP.",
            request->responseCode(), ::urlForLog(request->url).c_str());
        loadFromJson(readLocalConfiguration());
    }

    // Parses a configuration document and applies it; throws on the first fault.
    void loadFromJson(const std::string& json);

    const std::string& url() const { return tspUrl; }

private:
    // Content of the shipped file; std::runtime_error when it cannot be opened.
    static std::string readLocalConfiguration();

    std::string tspUrl;
};
