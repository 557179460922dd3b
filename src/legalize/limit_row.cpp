// The row form of the limiter. It gives, pixel for pixel, exactly what the
// per-pixel limiter gives, and is written so that the compiler vectorises
// it. A row goes in two steps:
//
// 1. A pre-test marks the pixels that are plainly legal. In thousandths of
//    a sample, Y = 299R + 587G + 114B, and C1 and C2 likewise, are exact
//    integers. A pixel passes when S = sqrt(C1^2 + C2^2) stays below both
//    H - Y and Y + L less one thousandth of a sample, a margin far wider
//    than the rounding of the double-precision verdict (about 1e-13 of full
//    level) and than the rounding of the test itself, which compares the
//    squares in single precision with a safety factor. No division and no
//    square root are needed, and the double-precision verdict is legal for
//    every pixel that passes.
// 2. Blocks of pixels that hold a pixel the pre-test could not settle go
//    through the full double-precision algorithm, operation for operation
//    as the per-pixel limiter does it, with both corrections computed and
//    the right one selected per pixel. Other blocks are copied.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "limit.h"
#include "limit_params.h"

#define INLINE inline __attribute__((always_inline))

namespace {

// Pixels are judged in blocks: a block with one doubtful pixel goes through
// the full algorithm as a whole, and neighbouring such blocks together.
const int BLOCK = 16;

// A status value for pixels the pre-test cannot settle.
const unsigned char DOUBTFUL = 0xff;

// Pixels with samples above this always take the full algorithm: the
// integer sums of the pre-test are exact in 32 bits up to it.
const uint32_t PRETEST_MAX_SAMPLE = 65535;

// Covers the single-precision rounding of both squares and their sum
// (about ten parts in 2^24) with room to spare.
const float SQUARE_SAFETY = 1.0f - 1.0f / 65536.0f;

struct pretest_params {
    int32_t y_w[3], c1_w[3], c2_w[3];  // thousandths
    int32_t high;  // H in thousandths of a sample, less one
    int32_t low;   // L likewise (-1 when L is 0: black is then below)
};

void make_pretest(const limit_params& p, sample scale, pretest_params* t) {
    for (int i = 0; i < 3; ++i) {
        t->y_w[i] = p.y_w[i];
        t->c1_w[i] = p.c1_w[i];
        t->c2_w[i] = p.c2_w[i];
    }
    t->high = p.upper_milli * scale - 1;
    t->low = p.lower_milli * scale - 1;
}

// Marks each pixel status_legal when it is plainly legal, DOUBTFUL when
// only the full algorithm can tell.
INLINE void pretest_row(const pretest_params& t, const rgb_pixel* __restrict in, int cols,
                        unsigned char* __restrict status) {
    const pretest_params c = t;
    for (int i = 0; i < cols; ++i) {
        uint32_t r = static_cast<uint32_t>(in[i].r);
        uint32_t g = static_cast<uint32_t>(in[i].g);
        uint32_t b = static_cast<uint32_t>(in[i].b);
        bool in_range = (r | g | b) <= PRETEST_MAX_SAMPLE;
        // Unsigned, so that samples out of range wrap instead of overflowing;
        // their result is not used.
        int32_t y = static_cast<int32_t>(c.y_w[0] * r + c.y_w[1] * g + c.y_w[2] * b);
        int32_t c1 = static_cast<int32_t>(c.c1_w[0] * r + c.c1_w[1] * g + c.c1_w[2] * b);
        int32_t c2 = static_cast<int32_t>(c.c2_w[0] * r + c.c2_w[1] * g + c.c2_w[2] * b);
        int32_t room_up = static_cast<int32_t>(static_cast<uint32_t>(c.high) - static_cast<uint32_t>(y));
        int32_t room_down = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(c.low));
        int32_t room = room_up < room_down ? room_up : room_down;
        float f1 = static_cast<float>(c1), f2 = static_cast<float>(c2), fr = static_cast<float>(room);
        float q = f1 * f1 + f2 * f2;
        bool legal = in_range & (room > 0) & (q < fr * fr * SQUARE_SAFETY);
        status[i] = legal ? static_cast<unsigned char>(status_legal) : DOUBTFUL;
    }
}

// True when some pixel of the n from status on is doubtful.
INLINE bool has_doubt(const unsigned char* status, int n) {
    unsigned char any = 0;
    for (int i = 0; i < n; ++i) any |= status[i] ^ status_legal;
    return any != 0;
}

// The full algorithm for up to CHUNK pixels, branch-free, in simple
// passes over columns of doubles that the compiler vectorises well.
const int CHUNK = 64;

// in and out may be the same row: in is read only in the first pass, out
// written only in the last.
INLINE void limit_chunk(const limit_params& params, double scale, const rgb_pixel* in, int n, rgb_pixel* out,
                        unsigned char* __restrict status) {
    const limit_params p = params;  // a local copy, which the stores cannot alias
    const double upper = p.upper, lower = -p.lower;
    const bool inclusive = p.upper_inclusive;
    int32_t r_in[CHUNK], g_in[CHUNK], b_in[CHUNK];
    double r[CHUNK], g[CHUNK], b[CHUNK];
    double y_new[CHUNK], c1_new[CHUNK], c2_new[CHUNK];
    unsigned char verdict[CHUNK];

    for (int i = 0; i < n; ++i) {
        r_in[i] = in[i].r;
        g_in[i] = in[i].g;
        b_in[i] = in[i].b;
    }
    for (int i = 0; i < n; ++i) {
        r[i] = r_in[i] / scale;
        g[i] = g_in[i] / scale;
        b[i] = b_in[i] / scale;
    }
    for (int i = 0; i < n; ++i) {
        double y = (p.y_r * r[i] + p.y_g * g[i]) + p.y_b * b[i];
        double c1 = (p.c1_r * r[i] + p.c1_g * g[i]) + p.c1_b * b[i];
        double c2 = (p.c2_r * r[i] + p.c2_g * g[i]) + p.c2_b * b[i];
        double s = std::sqrt(c1 * c1 + c2 * c2);
        double high = y + s;
        bool at_limit = high == upper;
        bool above = (high > upper) | (inclusive & at_limit);
        bool below = !above & (y - s <= lower);

        double y_up = y - (high - p.upper) * p.luma_share;
        double y_down = y + ((s - y) - p.lower) * p.luma_share;
        double y_corrected = above ? y_up : y_down;
        // Th - Y' above, Y' + Tl below: one division serves both.
        double room = above ? p.upper_target - y_up : y_down + p.lower_target;
        double k = room / s;
        k = s == 0.0 ? 0.0 : k;
        y_new[i] = y_corrected;
        c1_new[i] = c1 * k;
        c2_new[i] = c2 * k;
        // status_legal is 2, status_above 1, status_below 0.
        verdict[i] = static_cast<unsigned char>(status_legal - above - 2 * below);
    }
    int32_t r_out[CHUNK], g_out[CHUNK], b_out[CHUNK];
    for (int i = 0; i < n; ++i) {
        r_out[i] = to_sample(((y_new[i] + p.r_c1 * c1_new[i]) + p.r_c2 * c2_new[i]) * scale);
        g_out[i] = to_sample(((y_new[i] + p.g_c1 * c1_new[i]) + p.g_c2 * c2_new[i]) * scale);
        b_out[i] = to_sample(((y_new[i] + p.b_c1 * c1_new[i]) + p.b_c2 * c2_new[i]) * scale);
    }
    for (int i = 0; i < n; ++i) {
        // All ones where the pixel changed, else zero.
        int32_t changed = -static_cast<int32_t>(verdict[i] != status_legal);
        out[i].r = (r_out[i] & changed) | (r_in[i] & ~changed);
        out[i].g = (g_out[i] & changed) | (g_in[i] & ~changed);
        out[i].b = (b_out[i] & changed) | (b_in[i] & ~changed);
        status[i] = verdict[i];
    }
}

INLINE void limit_block(const limit_params& p, double scale, const rgb_pixel* in, int n, rgb_pixel* out,
                        unsigned char* status) {
    for (int start = 0; start < n; start += CHUNK)
        limit_chunk(p, scale, in + start, n - start < CHUNK ? n - start : CHUNK, out + start, status + start);
}

// Pixels start..end: doubtful ones take the full algorithm, plainly legal
// ones are copied (unless the row is corrected in place).
INLINE void pass_span(const limit_params& p, double scale, const rgb_pixel* in, int start, int end, bool doubtful,
                      rgb_pixel* corrected, unsigned char* status) {
    if (doubtful)
        limit_block(p, scale, in + start, end - start, corrected + start, status + start);
    else if (corrected != in)
        std::memcpy(corrected + start, in + start, (end - start) * sizeof(rgb_pixel));
}

// One copy for each instruction set, chosen once when the program loads.
PLIVAN_ROW_KERNEL void limit_row_with(const limit_params& p, double scale, const rgb_pixel* in, int cols,
                               rgb_pixel* corrected, unsigned char* status) {
    pretest_params pretest;
    make_pretest(p, static_cast<sample>(scale), &pretest);
    pretest_row(pretest, in, cols, status);
    // Runs of blocks with the same verdict, each block judged once.
    int start = 0;
    bool doubtful = false;
    for (int block = 0; block < cols; block += BLOCK) {
        bool block_doubtful = has_doubt(status + block, cols - block < BLOCK ? cols - block : BLOCK);
        if (block > start && block_doubtful != doubtful) {
            pass_span(p, scale, in, start, block, doubtful, corrected, status);
            start = block;
        }
        doubtful = block_doubtful;
    }
    if (start < cols) pass_span(p, scale, in, start, cols, doubtful, corrected, status);
}

PLIVAN_ROW_KERNEL void signal_row(const limit_params& params, double scale, const rgb_pixel* __restrict in, int cols,
                                   double* __restrict y_out, double* __restrict s_out) {
    const limit_params p = params;
    for (int i = 0; i < cols; ++i) {
        double r = in[i].r / scale, g = in[i].g / scale, b = in[i].b / scale;
        double y = (p.y_r * r + p.y_g * g) + p.y_b * b;
        double c1 = (p.c1_r * r + p.c1_g * g) + p.c1_b * b;
        double c2 = (p.c2_r * r + p.c2_g * g) + p.c2_b * b;
        y_out[i] = y;
        s_out[i] = std::sqrt(c1 * c1 + c2 * c2);
    }
}

// Floats ordered as signed integers: non-negative ones keep their bits,
// negative ones have all but the sign flipped. Integer maxima and minima
// vectorise where float ones, for their NaN rules, do not.
INLINE int32_t order_key(float v) {
    int32_t bits = __builtin_bit_cast(int32_t, v);
    return bits ^ ((bits >> 31) & 0x7fffffff);
}

INLINE float key_value(int32_t key) {
    return __builtin_bit_cast(float, key ^ ((key >> 31) & 0x7fffffff));
}

// Y + S and Y - S in thousandths of a sample: Y, C1 and C2 are exact integer
// sums, S is taken in single precision.
PLIVAN_ROW_KERNEL void extremes_row(const limit_params& params, const rgb_pixel* __restrict in, int cols,
                                    int32_t* high_key, int32_t* low_key) {
    const limit_params p = params;
    int32_t high = *high_key, low = *low_key;
    for (int i = 0; i < cols; ++i) {
        int32_t r = in[i].r, g = in[i].g, b = in[i].b;
        int32_t y = p.y_w[0] * r + p.y_w[1] * g + p.y_w[2] * b;
        float c1 = static_cast<float>(p.c1_w[0] * r + p.c1_w[1] * g + p.c1_w[2] * b);
        float c2 = static_cast<float>(p.c2_w[0] * r + p.c2_w[1] * g + p.c2_w[2] * b);
        float s = std::sqrt(c1 * c1 + c2 * c2);
        float fy = static_cast<float>(y);
        int32_t up = order_key(fy + s), down = order_key(fy - s);
        high = up > high ? up : high;
        low = down < low ? down : low;
    }
    *high_key = high;
    *low_key = low;
}

}  // namespace

void limit_row_extremes(const limit_params& params, const rgb_pixel* in, int cols, sample scale, double* peak,
                        double* trough) {
    int32_t high = order_key(-HUGE_VALF), low = order_key(HUGE_VALF);
    extremes_row(params, in, cols, &high, &low);
    double unit = 1000.0 * scale;  // thousandths of a sample per white
    *peak = cols > 0 ? key_value(high) / unit : -HUGE_VAL;
    *trough = cols > 0 ? key_value(low) / unit : HUGE_VAL;
}

void limit_row_signal(const limit_params& params, const rgb_pixel* in, int cols, sample scale, double* y,
                      double* s) {
    signal_row(params, static_cast<double>(scale), in, cols, y, s);
}

void limit_row(const limit_params& params, const rgb_pixel* in, int cols, sample scale, rgb_pixel* corrected,
               unsigned char* status) {
    limit_row_with(params, static_cast<double>(scale), in, cols, corrected, status);
}
