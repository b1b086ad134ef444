/*
 * Holds the installed dialog behind a mutex; a reader's shared reference outlives a later
 * replacement.
 */
#include "platform/crypto/CertDialogs.h"

#include <mutex>

namespace qv::crypto {
namespace {
std::mutex g_mutex;
std::shared_ptr<CertSelectDialog> g_dialog;
}  // namespace

void installCertSelectDialog(std::shared_ptr<CertSelectDialog> dialog) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dialog = std::move(dialog);
}

std::shared_ptr<CertSelectDialog> installedCertSelectDialog() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_dialog;
}

}  // namespace qv::crypto
