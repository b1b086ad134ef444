/*
 * Keeps one process-wide PIN prompt behind a mutex. Installing replaces it and readers get a copy,
 * so the prompt can be swapped while another thread calls its copy.
 */
#include "UtilsNet/ClientKeyPin.h"

#include <mutex>

namespace qv::net {
namespace {

std::mutex& promptMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

ClientKeyPinPrompt& installed() {
    static auto* prompt = new ClientKeyPinPrompt;
    return *prompt;
}

}  // namespace

void installClientKeyPinPrompt(ClientKeyPinPrompt prompt) {
    std::lock_guard<std::mutex> lock(promptMutex());
    installed() = std::move(prompt);
}

ClientKeyPinPrompt clientKeyPinPrompt() {
    std::lock_guard<std::mutex> lock(promptMutex());
    return installed();
}

}  // namespace qv::net
