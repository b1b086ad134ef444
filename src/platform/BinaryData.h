#pragma once
#include <cstdint>
#include <vector>

// Byte buffer of the suite: file contents, hashes, signatures, timestamp
// tokens, encoded certificates and the input of Base64/hex conversions.
typedef std::vector<uint8_t> binary_data_t;
