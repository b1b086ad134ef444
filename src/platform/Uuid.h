#pragma once
#include <string>

namespace qv::uuid {

// A new random UUID in its 36-character text form, upper case.
std::string newUpperText();

}  // namespace qv::uuid
