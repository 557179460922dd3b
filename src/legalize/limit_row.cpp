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
// 2. Groups of pixels that hold a pixel the pre-test could not settle go
//    through the full double-precision algorithm, operation for operation
//    as the per-pixel limiter does it, with both corrections computed and
//    the right one selected per pixel. Other groups are copied.
//
// Rows come as rgb_pixel (any depth) or as packed bytes straight from a
// raw 8-bit file (rgb_bytes); the packed form also reuses results. A
// result is a function of the colour and the settings alone, so a doubtful
// pixel equal to its left neighbour takes the neighbour's result, and a
// small table keeps the results of colours met before: flat areas and
// repeated colours then cost a comparison, not the full algorithm.
//
// Every kernel is compiled once for each instruction set (AVX-512, AVX2,
// plain x86-64) as a named variant; the best one the processor has is
// chosen once, and the tests run every variant the processor has. The
// pre-test of packed rows, the one pass over every pixel, is also written
// out with intrinsics for AVX2 and AVX-512, where 16-bit multiply-adds
// straight from the stored bytes do its sums at half the cost.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "limit.h"
#include "limit_params.h"

#if HAS_ISA_COPIES
// GCC 12's AVX-512 intrinsics start some results from a value initialised
// with itself (its _mm512_undefined_*), which its own warnings then report.
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#endif

#define INLINE inline __attribute__((always_inline))

namespace {

// Pixels are judged in groups: a group with one doubtful pixel goes through
// the full algorithm as a whole, and neighbouring such groups together.
const int GROUP = 16;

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

// Samples of either pixel type as 32-bit integers.
INLINE uint32_t red(const rgb_pixel& p) { return static_cast<uint32_t>(p.r); }
INLINE uint32_t green(const rgb_pixel& p) { return static_cast<uint32_t>(p.g); }
INLINE uint32_t blue(const rgb_pixel& p) { return static_cast<uint32_t>(p.b); }
INLINE uint32_t red(const rgb_bytes& p) { return p.r; }
INLINE uint32_t green(const rgb_bytes& p) { return p.g; }
INLINE uint32_t blue(const rgb_bytes& p) { return p.b; }

// Results as the writer will see them: rgb_pixel samples as computed (the
// writer clamps them), packed ones clamped to 0..maxval here.
INLINE void store(rgb_pixel* out, int32_t r, int32_t g, int32_t b, sample) {
    out->r = r;
    out->g = g;
    out->b = b;
}

INLINE unsigned char narrow(int32_t v, sample maxval) {
    return static_cast<unsigned char>(clamp_sample(v, maxval));
}

INLINE void store(rgb_bytes* out, int32_t r, int32_t g, int32_t b, sample maxval) {
    out->r = narrow(r, maxval);
    out->g = narrow(g, maxval);
    out->b = narrow(b, maxval);
}

// Marks each pixel status_legal when it is plainly legal, status_doubtful when
// only the full algorithm can tell; true when some pixel is doubtful.
template <typename P>
INLINE bool pretest_row(const pretest_params& t, const P* __restrict in, int cols, unsigned char* __restrict status) {
    const pretest_params c = t;
    unsigned char doubt = 0;
    for (int i = 0; i < cols; ++i) {
        uint32_t r = red(in[i]), g = green(in[i]), b = blue(in[i]);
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
        status[i] = legal ? static_cast<unsigned char>(status_legal) : status_doubtful;
        doubt |= static_cast<unsigned char>(!legal);
    }
    return doubt != 0;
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
template <typename P>
INLINE void extremes_body(const limit_params& params, const P* __restrict in, int cols, int32_t* high_key,
                          int32_t* low_key) {
    const limit_params p = params;
    int32_t high = *high_key, low = *low_key;
    for (int i = 0; i < cols; ++i) {
        int32_t r = static_cast<int32_t>(red(in[i])), g = static_cast<int32_t>(green(in[i])),
                b = static_cast<int32_t>(blue(in[i]));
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

#include "limit_row_intrinsics.inc"

// True when some pixel of the n from status on is doubtful. A whole group
// is read as two words.
INLINE bool has_doubt(const unsigned char* status, int n) {
    const uint64_t all_legal = 0x0101010101010101ull * status_legal;
    if (n == GROUP) {
        static_assert(GROUP == 16, "a group is two words of statuses");
        uint64_t a, b;
        std::memcpy(&a, status, 8);
        std::memcpy(&b, status + 8, 8);
        return ((a ^ all_legal) | (b ^ all_legal)) != 0;
    }
    unsigned char any = 0;
    for (int i = 0; i < n; ++i) any |= status[i] ^ status_legal;
    return any != 0;
}

// The full algorithm for up to STRETCH pixels, given as columns of samples,
// branch-free, in simple passes over columns of doubles that the compiler
// vectorises well. A legal pixel's result is its input.
const int STRETCH = 64;

INLINE void limit_columns(const limit_params& params, double scale, const int32_t* r_in, const int32_t* g_in,
                          const int32_t* b_in, int n, int32_t* __restrict r_res, int32_t* __restrict g_res,
                          int32_t* __restrict b_res, unsigned char* __restrict verdict) {
    const limit_params p = params;  // a local copy, which the stores cannot alias
    double r[STRETCH], g[STRETCH], b[STRETCH];
    double y_new[STRETCH], c1_new[STRETCH], c2_new[STRETCH];

    for (int i = 0; i < n; ++i) {
        r[i] = r_in[i] / scale;
        g[i] = g_in[i] / scale;
        b[i] = b_in[i] / scale;
    }
    for (int i = 0; i < n; ++i) {
        double y, c1, c2;
        limit_signal(p, r[i], g[i], b[i], &y, &c1, &c2);
        const double s = std::sqrt(c1 * c1 + c2 * c2);
        int above, below;
        double y_corrected, room;
        limit_verdict(p, y, s, &above, &below, &y_corrected, &room);
        // Th - Y' above, Y' + Tl below: one division serves both.
        double k = room / s;
        k = s == 0.0 ? 0.0 : k;
        // No reversed chroma for samples within the scale (see limit_with).
        const bool within = (r_in[i] <= scale) & (g_in[i] <= scale) & (b_in[i] <= scale);
        k = (within & (k < 0.0)) ? 0.0 : k;
        y_new[i] = y_corrected;
        c1_new[i] = c1 * k;
        c2_new[i] = c2 * k;
        // status_legal is 2, status_above 1, status_below 0.
        verdict[i] = static_cast<unsigned char>(status_legal - above - 2 * below);
    }
    for (int i = 0; i < n; ++i) {
        int32_t ro = to_sample(((y_new[i] + p.r_c1 * c1_new[i]) + p.r_c2 * c2_new[i]) * scale);
        int32_t go = to_sample(((y_new[i] + p.g_c1 * c1_new[i]) + p.g_c2 * c2_new[i]) * scale);
        int32_t bo = to_sample(((y_new[i] + p.b_c1 * c1_new[i]) + p.b_c2 * c2_new[i]) * scale);
        // All ones where the pixel changed, else zero.
        int32_t changed = -static_cast<int32_t>(verdict[i] != status_legal);
        r_res[i] = (ro & changed) | (r_in[i] & ~changed);
        g_res[i] = (go & changed) | (g_in[i] & ~changed);
        b_res[i] = (bo & changed) | (b_in[i] & ~changed);
    }
}

// Columns of results to the row, for the copy for ISA.
template <isa_kind ISA, typename P>
INLINE void store_columns(const int32_t* r, const int32_t* g, const int32_t* b, int n, sample maxval, P* out) {
    int i = 0;
#if HAS_ISA_COPIES
    if constexpr (std::is_same<P, rgb_bytes>::value && ISA == isa_avx512)
        i = store_columns_avx512(r, g, b, n, maxval, out);
    else if constexpr (std::is_same<P, rgb_bytes>::value && ISA == isa_avx2)
        i = store_columns_avx2(r, g, b, n, maxval, out);
#endif
    for (; i < n; ++i) store(&out[i], r[i], g[i], b[i], maxval);
}

// The full algorithm over n <= STRETCH pixels. in and out may be the same
// row: in is read only before out is written.
template <isa_kind ISA, typename P>
INLINE void limit_stretch(const limit_params& p, double scale, sample maxval, const P* in, int n, P* out,
                        unsigned char* __restrict status) {
    int32_t r_in[STRETCH], g_in[STRETCH], b_in[STRETCH], r_res[STRETCH], g_res[STRETCH], b_res[STRETCH];
    for (int i = 0; i < n; ++i) {
        r_in[i] = static_cast<int32_t>(red(in[i]));
        g_in[i] = static_cast<int32_t>(green(in[i]));
        b_in[i] = static_cast<int32_t>(blue(in[i]));
    }
    limit_columns(p, scale, r_in, g_in, b_in, n, r_res, g_res, b_res, status);
    store_columns<ISA>(r_res, g_res, b_res, n, maxval, out);
}

template <isa_kind ISA, typename P>
INLINE void limit_block(const limit_params& p, double scale, sample maxval, const P* in, int n, P* out,
                        unsigned char* status) {
    for (int start = 0; start < n; start += STRETCH)
        limit_stretch<ISA>(p, scale, maxval, in + start, n - start < STRETCH ? n - start : STRETCH, out + start,
                         status + start);
}

// ---- reuse of results, for packed rows ----

// Computes the colours of the m pixels at[0..m) of in, keeps their results
// in the table and gives them in result.
INLINE void compute_colours(const limit_params& p, double scale, sample maxval, const rgb_bytes* __restrict in,
                            const uint32_t* key, const int* at, int m, uint32_t* __restrict result,
                            limit_cache* __restrict cache) {
    int32_t r[STRETCH], g[STRETCH], b[STRETCH], r_res[STRETCH], g_res[STRETCH], b_res[STRETCH];
    unsigned char verdict[STRETCH];
    for (int j = 0; j < m; ++j) {
        r[j] = in[at[j]].r;
        g[j] = in[at[j]].g;
        b[j] = in[at[j]].b;
    }
    limit_columns(p, scale, r, g, b, m, r_res, g_res, b_res, verdict);
    for (int j = 0; j < m; ++j) {
        rgb_bytes v;
        store(&v, r_res[j], g_res[j], b_res[j], maxval);
        uint32_t packed = v.r | (static_cast<uint32_t>(v.g) << 8) | (static_cast<uint32_t>(v.b) << 16) |
                          (static_cast<uint32_t>(verdict[j]) << 24);
        uint32_t k = key[at[j]];
        cache->entries[entry_of(k)] = k | static_cast<uint64_t>(packed) << 32;
        result[at[j]] = packed;
    }
    cache->computed += m;
}

// Up to STRETCH pixels of a doubtful span of a packed row, in and out
// distinct, in passes the compiler vectorises: a stretch of one colour looks
// it up once; otherwise every pixel looks its colour up in the table
// (plainly legal ones keep their own), the colours not found are computed
// together and kept, and a pixel equal to its left neighbour and not found
// takes the neighbour's result. Then the results are stored.
INLINE void reuse_stretch(const limit_params& p, double scale, sample maxval, const rgb_bytes* __restrict in, int n,
                        rgb_bytes* __restrict out, unsigned char* __restrict status, limit_cache* __restrict cache) {
    uint32_t key[STRETCH], result[STRETCH];
    const uint32_t own_status = static_cast<uint32_t>(status_legal) << 24;
    const uint32_t first_key = colour_key(in[0]);
    uint32_t differ = 0;
    for (int i = 0; i < n; ++i) {
        key[i] = colour_key(in[i]);
        differ |= key[i] ^ first_key;
    }
    if (differ == 0) {
        uint32_t value = (key[0] & 0xffffff) | own_status;
        if (status[0] != status_legal) {
            cache->doubtful += n;
            uint64_t entry = cache->entries[entry_of(key[0])];
            const int first = 0;
            if (static_cast<uint32_t>(entry) == key[0])
                value = static_cast<uint32_t>(entry >> 32);
            else
                compute_colours(p, scale, maxval, in, key, &first, 1, &value, cache);
        }
        for (int i = 0; i < n; ++i) result[i] = value;
    } else {
        const uint64_t* entries = cache->entries;
        unsigned char miss[STRETCH], repeat[STRETCH];
        uint32_t doubtful = 0;
        unsigned char any_miss = 0;
        for (int i = 0; i < n; ++i) {
            uint64_t entry = entries[entry_of(key[i])];
            bool legal = status[i] == status_legal;
            result[i] = legal ? (key[i] & 0xffffff) | own_status : static_cast<uint32_t>(entry >> 32);
            miss[i] = !legal & (static_cast<uint32_t>(entry) != key[i]);
            doubtful += !legal;
            any_miss |= miss[i];
        }
        cache->doubtful += doubtful;
        if (any_miss) {
            // The colours to compute: misses unlike their left neighbour.
            repeat[0] = 0;
            unsigned char any_repeat = 0;
            for (int i = 1; i < n; ++i) {
                repeat[i] = miss[i] & (key[i] == key[i - 1]);
                any_repeat |= repeat[i];
            }
            int at[STRETCH];
            int m = 0;
            for (int i = 0; i < n; ++i) {
                at[m] = i;
                m += miss[i] & !repeat[i];
            }
            compute_colours(p, scale, maxval, in, key, at, m, result, cache);
            if (any_repeat)
                for (int i = 1; i < n; ++i) result[i] = repeat[i] ? result[i - 1] : result[i];
        }
    }
    for (int i = 0; i < n; ++i) {
        out[i].r = static_cast<unsigned char>(result[i]);
        out[i].g = static_cast<unsigned char>(result[i] >> 8);
        out[i].b = static_cast<unsigned char>(result[i] >> 16);
        status[i] = static_cast<unsigned char>(result[i] >> 24);
    }
}

INLINE void reuse_span(const limit_params& p, double scale, sample maxval, const rgb_bytes* in, int start, int end,
                       rgb_bytes* out, unsigned char* status, limit_cache* cache) {
    for (int i = start; i < end; i += STRETCH)
        reuse_stretch(p, scale, maxval, in + i, end - i < STRETCH ? end - i : STRETCH, out + i, status + i, cache);
}

// ---- whole rows ----

// The pixels above and below among the statuses of a span.
INLINE void count_span(const unsigned char* status, int start, int end, uint32_t* above, uint32_t* below) {
    uint32_t up = 0, down = 0;
    for (int i = start; i < end; ++i) {
        up += status[i] == status_above;
        down += status[i] == status_below;
    }
    *above += up;
    *below += down;
}

// Pixels start..end: doubtful ones take the full algorithm (or a result
// met before), and are counted; plainly legal ones are copied (unless the
// row is corrected in place, or the pre-test copied the row).
template <isa_kind ISA, typename P>
INLINE void pass_span(const limit_params& p, double scale, sample maxval, const P* in, int start, int end,
                      bool doubtful, bool copied, P* corrected, unsigned char* status, limit_cache* cache,
                      uint32_t* above, uint32_t* below) {
    if (!doubtful) {
        if (corrected != in && !copied) std::memcpy(corrected + start, in + start, (end - start) * sizeof(P));
        return;
    }
    if (cache)
        reuse_span(p, scale, maxval, reinterpret_cast<const rgb_bytes*>(in), start, end,
                   reinterpret_cast<rgb_bytes*>(corrected), status, cache);
    else
        limit_block<ISA>(p, scale, maxval, in + start, end - start, corrected + start, status + start);
    count_span(status, start, end, above, below);
}

// The pre-test for the copy for ISA. Packed rows in vectors are also
// copied to corrected on the way (*copied is then set), so that a row all
// legal, and the legal spans of others, need no second pass.
template <isa_kind ISA, typename P>
INLINE bool pretest_for(const pretest_params& t, const P* in, int cols, unsigned char* status, P* corrected,
                        bool* copied) {
#if HAS_ISA_COPIES
    if constexpr (std::is_same<P, rgb_bytes>::value && ISA == isa_avx512) {
        *copied = corrected != in;
        return pretest_bytes_avx512(t, in, cols, status, *copied ? corrected : nullptr);
    }
    if constexpr (std::is_same<P, rgb_bytes>::value && ISA == isa_avx2) {
        *copied = corrected != in;
        return pretest_bytes_avx2(t, in, cols, status, *copied ? corrected : nullptr);
    }
#endif
    (void)corrected;
    *copied = false;
    return pretest_row(t, in, cols, status);
}

// Adds the row's pixels above and below to the counts.
template <isa_kind ISA, typename P>
INLINE void limit_row_body(const limit_params& p, double scale, sample maxval, const P* in, int cols, P* corrected,
                           unsigned char* status, limit_cache* cache, uint32_t* above, uint32_t* below) {
    pretest_params pretest;
    make_pretest(p, static_cast<sample>(scale), &pretest);
    bool copied;
    if (!pretest_for<ISA>(pretest, in, cols, status, corrected, &copied)) {  // the whole row is plainly legal
        if (corrected != in && cols > 0 && !copied) std::memcpy(corrected, in, static_cast<size_t>(cols) * sizeof(P));
        return;
    }
    // Runs of groups with the same verdict, each group judged once.
    int start = 0;
    bool doubtful = false;
    for (int group = 0; group < cols; group += GROUP) {
        bool group_doubtful = has_doubt(status + group, cols - group < GROUP ? cols - group : GROUP);
        if (group > start && group_doubtful != doubtful) {
            pass_span<ISA>(p, scale, maxval, in, start, group, doubtful, copied, corrected, status, cache, above, below);
            start = group;
        }
        doubtful = group_doubtful;
    }
    if (start < cols)
        pass_span<ISA>(p, scale, maxval, in, start, cols, doubtful, copied, corrected, status, cache, above, below);
}

// Each channel over scale, as the limiter takes a colour's levels.
template <typename P>
INLINE void levels_body(double scale, const P* __restrict in, int cols, double* __restrict r, double* __restrict g,
                        double* __restrict b) {
    for (int i = 0; i < cols; ++i) {
        r[i] = static_cast<int32_t>(red(in[i])) / scale;
        g[i] = static_cast<int32_t>(green(in[i])) / scale;
        b[i] = static_cast<int32_t>(blue(in[i])) / scale;
    }
}

// Luma and amplitude in double precision, as the limiter judges.
template <typename P>
INLINE void signal_body(const limit_params& params, double scale, const P* __restrict in, int cols,
                        double* __restrict y_out, double* __restrict s_out) {
    const limit_params p = params;
    for (int i = 0; i < cols; ++i) {
        double r = static_cast<int32_t>(red(in[i])) / scale, g = static_cast<int32_t>(green(in[i])) / scale,
               b = static_cast<int32_t>(blue(in[i])) / scale;
        double y, c1, c2;
        limit_signal(p, r, g, b, &y, &c1, &c2);
        y_out[i] = y;
        s_out[i] = std::sqrt(c1 * c1 + c2 * c2);
    }
}

// The packed extremes for the copy for ISA.
template <isa_kind ISA>
INLINE void extremes_packed_for(const limit_params& p, const rgb_bytes* in, int cols, int32_t* high, int32_t* low) {
#if HAS_ISA_COPIES
    if constexpr (ISA == isa_avx512)
        extremes_bytes_avx512(p, in, cols, high, low);
    else if constexpr (ISA == isa_avx2)
        extremes_bytes_avx2(p, in, cols, high, low);
    else
#endif
        extremes_body(p, in, cols, high, low);
}

// limit_range_verdict on rows of channels, without a branch: a range not
// tested is bounded by infinities, which no channel passes (a NaN passes
// every range, as there).
inline void range_verdicts_body(const limit_tests& t, int count, const double* __restrict r,
                                const double* __restrict g, const double* __restrict b, const double* __restrict y,
                                unsigned char* __restrict verdicts) {
    const double rgb_low = t.rgb ? t.rgb_low : -HUGE_VAL, rgb_high = t.rgb ? t.rgb_high : HUGE_VAL;
    const double luma_low = t.luma ? t.luma_low : -HUGE_VAL, luma_high = t.luma ? t.luma_high : HUGE_VAL;
    for (int i = 0; i < count; ++i) {
        const int over = (r[i] > rgb_high) | (g[i] > rgb_high) | (b[i] > rgb_high) | (y[i] > luma_high);
        const int under = (r[i] < rgb_low) | (g[i] < rgb_low) | (b[i] < rgb_low) | (y[i] < luma_low);
        verdicts[i] = static_cast<unsigned char>(status_legal - over - 2 * (under & (over ^ 1)));
    }
}

inline void range_channels_body(const limit_params& params, const rgb_pixel* __restrict in, int cols,
                                double* __restrict r, double* __restrict g, double* __restrict b,
                                double* __restrict y) {
    const limit_params p = params;
    for (int i = 0; i < cols; ++i) {
        double four[4];
        limit_range_channels(p, in[i], four);
        r[i] = four[0];
        g[i] = four[1];
        b[i] = four[2];
        y[i] = four[3];
    }
}

// One named copy of each kernel for each instruction set.
#define LIMIT_KERNELS(SUFFIX, TARGET, ISA)                                                                             \
    TARGET void limit_row_##SUFFIX(const limit_params& p, double scale, const rgb_pixel* in, int cols,              \
                                   rgb_pixel* corrected, unsigned char* status, uint32_t* above, uint32_t* below) { \
        limit_row_body<ISA>(p, scale, 0, in, cols, corrected, status, nullptr, above, below);                       \
    }                                                                                                               \
    TARGET void limit_packed_##SUFFIX(const limit_params& p, double scale, sample maxval, const rgb_bytes* in,       \
                                      int cols, rgb_bytes* corrected, unsigned char* status, limit_cache* cache,    \
                                      uint32_t* above, uint32_t* below) {                                           \
        limit_row_body<ISA>(p, scale, maxval, in, cols, corrected, status, cache, above, below);                    \
    }                                                                                                               \
    TARGET void signal_##SUFFIX(const limit_params& p, double scale, const rgb_pixel* in, int cols, double* y,     \
                                double* s) {                                                                        \
        signal_body(p, scale, in, cols, y, s);                                                                      \
    }                                                                                                               \
    TARGET void signal_packed_##SUFFIX(const limit_params& p, double scale, const rgb_bytes* in, int cols,         \
                                       double* y, double* s) {                                                      \
        signal_body(p, scale, in, cols, y, s);                                                                      \
    }                                                                                                               \
    TARGET void extremes_##SUFFIX(const limit_params& p, const rgb_pixel* in, int cols, int32_t* high,              \
                                  int32_t* low) {                                                                   \
        extremes_body(p, in, cols, high, low);                                                                      \
    }                                                                                                               \
    TARGET void extremes_packed_##SUFFIX(const limit_params& p, const rgb_bytes* in, int cols, int32_t* high,       \
                                         int32_t* low) {                                                            \
        extremes_packed_for<ISA>(p, in, cols, high, low);                                                           \
    }                                                                                                               \
    TARGET void levels_##SUFFIX(double scale, const rgb_pixel* in, int cols, double* r, double* g, double* b) {      \
        levels_body(scale, in, cols, r, g, b);                                                                      \
    }                                                                                                               \
    TARGET void levels_packed_##SUFFIX(double scale, const rgb_bytes* in, int cols, double* r, double* g,           \
                                       double* b) {                                                                 \
        levels_body(scale, in, cols, r, g, b);                                                                      \
    }                                                                                                               \
    TARGET void range_channels_##SUFFIX(const limit_params& p, const rgb_pixel* in, int cols, double* r,            \
                                        double* g, double* b, double* y) {                                          \
        range_channels_body(p, in, cols, r, g, b, y);                                                               \
    }                                                                                                               \
    TARGET void range_verdicts_##SUFFIX(const limit_tests& t, int count, const double* r, const double* g,          \
                                        const double* b, const double* y, unsigned char* verdicts) {                \
        range_verdicts_body(t, count, r, g, b, y, verdicts);                                                        \
    }

LIMIT_KERNELS(portable, , isa_portable)
#if HAS_ISA_COPIES
LIMIT_KERNELS(avx2, __attribute__((target("arch=x86-64-v3"))), isa_avx2)
// Wide vectors pay here (the file is built preferring 512-bit vectors):
// the passes over doubles are long and regular.
LIMIT_KERNELS(avx512, __attribute__((target("arch=x86-64-v4"))), isa_avx512)
#endif

void clear_cache(limit_cache* cache, sample scale, sample maxval) {
    std::memset(cache->entries, 0, sizeof cache->entries);
    cache->scale = scale;
    cache->maxval = maxval;
    cache->doubtful = cache->computed = 0;
    cache->rows_without = 0;
    cache->above = cache->below = 0;
}

// Rows that go without reuse once it has not paid.
const uint32_t ROWS_WITHOUT_REUSE = 16;

}  // namespace

void limit_cache_init(limit_cache* cache) {
    clear_cache(cache, 0, 0);
}

void limit_row_isa(isa_kind isa, const limit_params& params, const rgb_pixel* in, int cols, sample scale,
                   rgb_pixel* corrected, unsigned char* status, uint32_t* above, uint32_t* below) {
    double s = static_cast<double>(scale);
    ISA_COPY(isa, limit_row)(params, s, in, cols, corrected, status, above, below);
}

void limit_range_channels_row(isa_kind isa, const limit_params& p, const rgb_pixel* in, int cols, double* r, double* g,
                              double* b, double* y) {
    ISA_COPY(isa, range_channels)(p, in, cols, r, g, b, y);
}

void limit_range_verdicts(isa_kind isa, const limit_tests& t, int count, const double* r, const double* g,
                          const double* b, const double* y, unsigned char* verdicts) {
    ISA_COPY(isa, range_verdicts)(t, count, r, g, b, y, verdicts);
}

void limit_row_counted(const limit_params& params, const rgb_pixel* in, int cols, sample scale,
                       rgb_pixel* corrected, unsigned char* status, uint32_t* above, uint32_t* below) {
    limit_row_isa(isa_chosen(), params, in, cols, scale, corrected, status, above, below);
}

void limit_row(const limit_params& params, const rgb_pixel* in, int cols, sample scale, rgb_pixel* corrected,
               unsigned char* status) {
    uint32_t above = 0, below = 0;
    limit_row_counted(params, in, cols, scale, corrected, status, &above, &below);
}

void limit_row_packed_isa(isa_kind isa, const limit_params& params, const rgb_bytes* in, int cols, sample scale,
                          sample maxval, rgb_bytes* corrected, unsigned char* status, limit_cache* cache) {
    if (cache->scale != scale || cache->maxval != maxval) clear_cache(cache, scale, maxval);
    double s = static_cast<double>(scale);
    limit_cache* reuse = nullptr;
    if (cache->rows_without > 0) {
        cache->rows_without -= 1;
    } else {
        reuse = cache;
        cache->doubtful = cache->computed = 0;
    }
    uint32_t* above = &cache->above;
    uint32_t* below = &cache->below;
    *above = *below = 0;
    ISA_COPY(isa, limit_packed)(params, s, maxval, in, cols, corrected, status, reuse, above, below);
    // Reuse pays when most doubtful pixels took a result met before.
    if (reuse && cache->computed * 2 > cache->doubtful) cache->rows_without = ROWS_WITHOUT_REUSE;
}

void limit_row_packed(const limit_params& params, const rgb_bytes* in, int cols, sample scale, sample maxval,
                      rgb_bytes* corrected, unsigned char* status, limit_cache* cache) {
    limit_row_packed_isa(isa_chosen(), params, in, cols, scale, maxval, corrected, status, cache);
}

void limit_row_signal(const limit_params& params, const rgb_pixel* in, int cols, sample scale, double* y,
                      double* s) {
    double d = static_cast<double>(scale);
    ISA_COPY(isa_chosen(), signal)(params, d, in, cols, y, s);
}

void limit_row_levels(const rgb_pixel* in, int cols, sample scale, double* r, double* g, double* b) {
    ISA_COPY(isa_chosen(), levels)(static_cast<double>(scale), in, cols, r, g, b);
}

void limit_row_levels(const rgb_bytes* in, int cols, sample scale, double* r, double* g, double* b) {
    ISA_COPY(isa_chosen(), levels_packed)(static_cast<double>(scale), in, cols, r, g, b);
}

void limit_row_signal_packed(const limit_params& params, const rgb_bytes* in, int cols, sample scale, double* y,
                             double* s) {
    double d = static_cast<double>(scale);
    ISA_COPY(isa_chosen(), signal_packed)(params, d, in, cols, y, s);
}

namespace {

void to_white(int32_t high, int32_t low, int cols, sample scale, double* peak, double* trough) {
    double unit = 1000.0 * scale;  // thousandths of a sample per white
    *peak = cols > 0 ? key_value(high) / unit : -HUGE_VAL;
    *trough = cols > 0 ? key_value(low) / unit : HUGE_VAL;
}

}  // namespace

void limit_row_extremes(const limit_params& params, const rgb_pixel* in, int cols, sample scale, double* peak,
                        double* trough) {
    int32_t high = order_key(-HUGE_VALF), low = order_key(HUGE_VALF);
    ISA_COPY(isa_chosen(), extremes)(params, in, cols, &high, &low);
    to_white(high, low, cols, scale, peak, trough);
}

void limit_row_extremes_packed_isa(isa_kind isa, const limit_params& params, const rgb_bytes* in, int cols,
                                   sample scale, double* peak, double* trough) {
    int32_t high = order_key(-HUGE_VALF), low = order_key(HUGE_VALF);
    ISA_COPY(isa, extremes_packed)(params, in, cols, &high, &low);
    to_white(high, low, cols, scale, peak, trough);
}

void limit_row_extremes_packed(const limit_params& params, const rgb_bytes* in, int cols, sample scale, double* peak,
                               double* trough) {
    limit_row_extremes_packed_isa(isa_chosen(), params, in, cols, scale, peak, trough);
}
