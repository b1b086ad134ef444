#pragma once
// What the benchmarks share: fragment-sized data (the same pseudo-random
// bytes in every run, xorshift, so that no compression or caching favours a
// case), the median of several rounds and the timed Streebog-256 pass that
// the goals are measured against.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/GostEngine.h"

inline binary_data_t pseudoRandomBytes(size_t size) {
    binary_data_t data(size);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < data.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (size_t k = 0; k < 8 && i + k < data.size(); ++k) data[i + k] = static_cast<uint8_t>(x >> (8 * k));
    }
    return data;
}

// The median of the figures of several rounds (0 when there are none).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Seconds from `since` until now.
inline double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The time of one Streebog-256 pass over the data, in seconds.
inline double plainPass(const binary_data_t& data) {
    const auto t0 = std::chrono::steady_clock::now();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, qv::crypto::gostDigest256(), nullptr);
    benchmark::DoNotOptimize(digest);
    return secondsSince(t0);
}
