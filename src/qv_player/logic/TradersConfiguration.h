#pragma once
// The process-wide directory of trading platforms: platform code to the
// platform's short name (UTF-8, as the player's table draws it). Filled from
// the server's list, or from the shipped "traders.json" when the server does
// not answer with success. Safe to read from any thread while it loads.

#include <map>
#include <memory>
#include <mutex>
#include <string>

class TradersConfiguration {
public:
    static TradersConfiguration* Instance();

    TradersConfiguration() = default;

    // The short name stored for the code, else the code itself.
    std::string shortName(const std::string& code);

    // Empties the directory, performs the (unperformed) request and fills the
    // directory from its answer on 200/204, else from the shipped file. Never
    // throws for a failed request, bad data or a missing file; all are logged.
    template <class T>
    void load(std::shared_ptr<T> request) {
        clear();
        request->perform();
        if (request->isOk())
            loadFromServerAnswer(request->response());
        else
            loadFromLocalFile(request->responseCode(), request->url);
    }

    // Adds the entries of a directory document: a JSON array of objects with
    // the string members "code" and "shortName"; other elements are skipped.
    void loadFromJson(const std::string& json);

private:
    void clear();
    void loadFromServerAnswer(const std::string& body);
    void loadFromLocalFile(int responseCode, const std::string& url);

    std::map<std::string, std::string> traders;
    std::recursive_mutex mutex;
};
