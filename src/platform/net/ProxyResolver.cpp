/*
 * Asks libproxy for a URL's proxy list and copies it into strings.
 */
#include "platform/net/ProxyResolver.h"

#include <proxy.h>

#include <stdexcept>

namespace qv::net {
namespace {

// One factory for the process; libproxy serialises the queries on it.
class Factory {
public:
    Factory() : factory(px_proxy_factory_new()) {}
    ~Factory() {
        if (factory) px_proxy_factory_free(factory);
    }
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;
    pxProxyFactory* get() const { return factory; }

private:
    pxProxyFactory* factory;
};

}  // namespace

std::vector<std::string> proxiesForUrl(const std::string& url) {
    // Created on the first call. A failed creation is not retried, so every later call throws.
    static Factory factory;
    if (!factory.get())
        throw std::runtime_error("px_proxy_factory_new Error: cannot create the proxy factory");
    char** proxies = px_proxy_factory_get_proxies(factory.get(), url.c_str());
    if (!proxies) throw std::runtime_error("px_proxy_factory_get_proxies Error: no answer");
    std::vector<std::string> result;
    // libproxy returns a null-terminated array, which is copied before its own free releases it.
    for (char** p = proxies; *p; ++p) result.emplace_back(*p);
    px_proxy_factory_free_proxies(proxies);
    return result;
}

}  // namespace qv::net
