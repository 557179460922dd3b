// The NTSC and PAL weights and the sample conversion, shared by the
// per-pixel limiter and its row form so that both compute the same thing.
#ifndef LIMIT_PARAMS_H
#define LIMIT_PARAMS_H

#include <cstdint>

#include "limit.h"

// NTSC: Y, I, Q, at the default levels.
constexpr limit_params NTSC_PARAMS = {
    0.299, 0.587, 0.114,
    0.596, -0.274, -0.322,
    0.211, -0.523, 0.312,
    1.0, false, 1.0,
    0.251, 0.25,
    0.5,
    0.9562, 0.6214,
    -0.2727, -0.6468,
    -1.1037, 1.7006,
    {299, 587, 114}, {596, -274, -322}, {211, -523, 312},
    1000, 251,
};

// PAL: Y, U, V, at the default levels.
constexpr limit_params PAL_PARAMS = {
    0.299, 0.587, 0.114,
    -0.147, -0.289, 0.437,
    0.615, -0.515, -0.1,
    1.334, true, 1.333,
    0.339, 0.338,
    0.5,
    0.0, 1.1398,
    -0.3938, -0.5805,
    2.0279, 0.0,
    {299, 587, 114}, {-147, -289, 437}, {615, -515, -100},
    1334, 339,
};

// The divisor that turns samples into signal levels, whatever the maxval.
constexpr double SAMPLE_SCALE = 255.0;

// Truncation toward zero, saturating where the value has no int32 form
// (a NaN gives 0). Written with selects only, so that it vectorises.
inline int32_t to_sample(double v) {
    v = v != v ? 0.0 : v;
    v = v < -2147483648.0 ? -2147483648.0 : v;
    v = v > 2147483647.0 ? 2147483647.0 : v;
    return static_cast<int32_t>(v);
}

// A colour of packed bytes as the tables of results and fixes key it: its
// bytes (red in the low byte) with LIMIT_CACHE_USED; and its entry.
inline uint32_t colour_key(const rgb_bytes& p) {
    return p.r | (static_cast<uint32_t>(p.g) << 8) | (static_cast<uint32_t>(p.b) << 16) | LIMIT_CACHE_USED;
}
inline uint32_t entry_of(uint32_t key) {
    return (key * 2654435761u) >> (32 - LIMIT_CACHE_BITS);
}

#endif
