/*
 * Names the calling thread, first cutting the UTF-8 name to 15 bytes without splitting a
 * character.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

namespace qv::thread {

void setCurrentThreadName(const std::string& utf8) {
    std::string name = utf8;
    if (name.size() > 15) {
        std::string::size_type cut = 15;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.erase(cut);
    }
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace qv::thread
