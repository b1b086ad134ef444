/*
 * Generates random UUID bytes and returns their 36-character upper-case text.
 */
#include "platform/Uuid.h"

#include <uuid/uuid.h>

namespace qv::uuid {

std::string newUpperText() {
    uuid_t id;
    uuid_generate(id);
    char text[37] = {};
    uuid_unparse_upper(id, text);
    return text;
}

}  // namespace qv::uuid
