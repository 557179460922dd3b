// The simple passes over whole rows that reading and writing raw rasters
// make: the largest sample, bytes to samples and back, and the
// interleaving of colour and alpha. Each is compiled once for each
// instruction set (AVX-512, AVX2, plain x86-64) as a named copy; the best
// copy the processor has is chosen once, and the tests run every copy the
// processor has against what the format stores.
#include <cstring>

#include "plivan.h"
#include "plivan_internal.h"

namespace {

// Forced inlining puts each body inside the named copies made by ROW_KERNELS, so it is compiled
// for that copy's instruction set. Left as an ordinary function, a body would be built once for
// the base processor and the AVX copies would merely call it.
#define ALWAYS_INLINE inline __attribute__((always_inline))

// The samples of a row, one after another: an rgb_pixel is three samples
// with nothing between them.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(sample), "rgb_pixel must be three packed samples");

// Count is in samples, not pixels, and a count of 0 gives 0. The running top stays an unsigned
// char so that the compiler can compare whole vectors of bytes without widening them; only the
// result is widened.
ALWAYS_INLINE unsigned max_byte_body(const unsigned char* bytes, size_t count) {
    unsigned char top = 0;
    for (size_t i = 0; i < count; ++i) top = bytes[i] > top ? bytes[i] : top;
    return top;
}

// Count is in words, so 2 * count bytes are read; as with bytes, a count of 0 gives 0.
ALWAYS_INLINE unsigned max_word_body(const unsigned char* bytes, size_t count) {
    unsigned top = 0;
    for (size_t i = 0; i < count; ++i) {
        // Joined from single bytes, so the row needs no alignment and the machine's own byte order
        // does not matter: 0x03 then 0xE8 is 768 + 232 = 1000.
        unsigned v = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
        top = v > top ? v : top;
    }
    return top;
}

// A sample of one byte, or two with the high byte first, as stored.
template <int BYTES>
ALWAYS_INLINE sample sample_at(const unsigned char* p) {
    // BYTES is known at compile time, so no test is left in the loops. With BYTES 1, p[1] is never
    // read, which keeps the last sample of a row from reaching past its end.
    return BYTES == 1 ? p[0] : (p[0] << 8) | p[1];
}

// Samples keep their stored value and are not scaled to a maxval. __restrict is a promise by the
// caller that out does not overlap bytes; the loop could not be relied on to widen a row in place.
template <int BYTES>
ALWAYS_INLINE void widen_body(const unsigned char* __restrict bytes, size_t count, sample* __restrict out) {
    for (size_t i = 0; i < count; ++i) out[i] = sample_at<BYTES>(bytes + BYTES * i);
}

// Raw pixels of DEPTH samples, grey (1), grey and alpha (2) or colour and
// alpha (4), as colour, with the alpha samples into alpha when ALPHA: a
// loop for each kind and sample size, so that each is a simple pass.
template <int DEPTH, int BYTES, bool ALPHA>
ALWAYS_INLINE void spread_body(const unsigned char* __restrict bytes, int cols, rgb_pixel* __restrict row,
                               sample* __restrict alpha) {
    // Any other depth would fall into the grey branch below: a DEPTH of 3 would copy its first
    // sample to all of r, g and b and take its third as alpha.
    static_assert(DEPTH == 1 || DEPTH == 2 || DEPTH == 4, "grey, grey and alpha, or colour and alpha");
    for (int i = 0; i < cols; ++i) {
        // Widened to size_t before multiplying, as an int product would overflow on very wide
        // rows. With DEPTH 4 and BYTES 2, pixel 5 starts at byte 5 * 4 * 2 = 40.
        const unsigned char* p = bytes + static_cast<size_t>(i) * DEPTH * BYTES;
        const sample first = sample_at<BYTES>(p);
        // DEPTH and ALPHA are template constants, so these tests vanish from each instance and the
        // loop has no branch for a pixel.
        if (DEPTH == 4) {
            row[i].r = first;
            row[i].g = sample_at<BYTES>(p + BYTES);
            row[i].b = sample_at<BYTES>(p + 2 * BYTES);
        } else {
            row[i].r = row[i].g = row[i].b = first;
        }
        // Alpha is the last sample of a pixel: byte 1 for grey and alpha in bytes, byte 6 for
        // colour and alpha in words. Without ALPHA the pointer is never touched, so it may be
        // null.
        if (ALPHA && DEPTH != 1) alpha[i] = sample_at<BYTES>(p + (DEPTH - 1) * BYTES);
    }
}

// Turns the depth and the presence of alpha, known only at run time, into template arguments, once
// a call instead of once a pixel. Depth must be 1, 2 or 4: whatever is not 1 or 2 is read as four
// samples a pixel.
template <int BYTES>
ALWAYS_INLINE void spread_kind(int depth, const unsigned char* __restrict bytes, int cols, rgb_pixel* __restrict row,
                               sample* __restrict alpha) {
    // Tested before alpha is looked at: a grey raster stores no alpha, so a buffer passed with
    // depth 1 is left as it was, and a caller that reads it must fill it itself.
    if (depth == 1)
        spread_body<1, BYTES, false>(bytes, cols, row, alpha);
    else if (depth == 2 && alpha)
        spread_body<2, BYTES, true>(bytes, cols, row, alpha);
    else if (depth == 2)
        spread_body<2, BYTES, false>(bytes, cols, row, alpha);
    else if (alpha)
        spread_body<4, BYTES, true>(bytes, cols, row, alpha);
    else
        spread_body<4, BYTES, false>(bytes, cols, row, alpha);
}

// A raw colour and alpha row split: the colour as stored (three bytes a
// pixel) and the alpha bytes beside it.
ALWAYS_INLINE void split_alpha_body(const unsigned char* __restrict bytes, int cols, unsigned char* __restrict colour,
                                    unsigned char* __restrict alpha) {
    // Reads 4 * cols bytes and writes 3 * cols of colour and cols of alpha: pixel 2 takes bytes 8
    // to 10 into colour 6 to 8, and byte 11 into alpha[2]. join_alpha_body is the exact inverse.
    for (int i = 0; i < cols; ++i) {
        colour[3 * static_cast<size_t>(i)] = bytes[4 * static_cast<size_t>(i)];
        colour[3 * static_cast<size_t>(i) + 1] = bytes[4 * static_cast<size_t>(i) + 1];
        colour[3 * static_cast<size_t>(i) + 2] = bytes[4 * static_cast<size_t>(i) + 2];
        alpha[i] = bytes[4 * static_cast<size_t>(i) + 3];
    }
}

// Only the low 16 bits of v are kept, so callers clamp first. On a little-endian machine the
// swapped word lands in memory high byte first: 0x1234 becomes 0x3412, stored as 12 34.
ALWAYS_INLINE uint16_t big_endian(sample v) {
    const uint16_t word = static_cast<uint16_t>(v);
    // The shifts are done in int, so word << 8 still holds the old high byte above bit 15; the
    // outer cast drops it.
    return static_cast<uint16_t>(word >> 8 | word << 8);
}

// Samples outside 0..maxval are clamped to that range.
ALWAYS_INLINE void narrow_to_bytes(const sample* __restrict samples, size_t count, sample maxval,
                                   unsigned char* __restrict raw) {
    // The clamp must come before the cast, which keeps only the low 8 bits: 256 would turn into 0.
    // With maxval 255, 300 is stored as 255 and -5 as 0. This pass needs a maxval of at most 255.
    for (size_t i = 0; i < count; ++i) raw[i] = static_cast<unsigned char>(clamp_sample(samples[i], maxval));
}

// The two-byte form, for a maxval up to 65535; raw needs 2 * count bytes. Shifts pick out the
// bytes, so the result is the same in any host byte order: 1000 is stored as 3, 232.
ALWAYS_INLINE void narrow_to_words(const sample* __restrict samples, size_t count, sample maxval,
                                   unsigned char* __restrict raw) {
    for (size_t i = 0; i < count; ++i) {
        sample v = clamp_sample(samples[i], maxval);
        raw[2 * i] = static_cast<unsigned char>(v >> 8);
        raw[2 * i + 1] = static_cast<unsigned char>(v);
    }
}

// Colour and alpha, four samples a pixel, clamped to 0..maxval: bytes,
// or 16-bit words with the high byte first.
template <int BYTES>
ALWAYS_INLINE void interleave_body(const rgb_pixel* __restrict row, const sample* __restrict alpha, int cols,
                                   sample maxval, unsigned char* __restrict raw) {
    if (BYTES == 1) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // A pixel as one word, red in its low byte: stores of whole words.
        for (int i = 0; i < cols; ++i) {
            // Clamping to a maxval of at most 255 keeps each sample within its own byte; a larger
            // one would spill into its neighbour. The casts come before the shifts because an
            // alpha of 128 or more, shifted by 24, would reach the sign bit of an int. Samples 1,
            // 2, 3, 4 make 0x04030201, stored as 01 02 03 04.
            const uint32_t word = static_cast<uint32_t>(clamp_sample(row[i].r, maxval)) |
                                  static_cast<uint32_t>(clamp_sample(row[i].g, maxval)) << 8 |
                                  static_cast<uint32_t>(clamp_sample(row[i].b, maxval)) << 16 |
                                  static_cast<uint32_t>(clamp_sample(alpha[i], maxval)) << 24;
            // Copied with memcpy because raw may have any alignment; compilers turn a copy of this
            // fixed size into a plain store.
            std::memcpy(raw + 4 * static_cast<size_t>(i), &word, sizeof word);
        }
#else
        // Elsewhere the word's bytes would land in another order, so each is stored by itself.
        for (int i = 0; i < cols; ++i) {
            raw[4 * static_cast<size_t>(i)] = static_cast<unsigned char>(clamp_sample(row[i].r, maxval));
            raw[4 * static_cast<size_t>(i) + 1] = static_cast<unsigned char>(clamp_sample(row[i].g, maxval));
            raw[4 * static_cast<size_t>(i) + 2] = static_cast<unsigned char>(clamp_sample(row[i].b, maxval));
            raw[4 * static_cast<size_t>(i) + 3] = static_cast<unsigned char>(clamp_sample(alpha[i], maxval));
        }
#endif
    } else {
        for (int i = 0; i < cols; ++i) {
            // Clamped before the swap, since a swapped word can no longer be compared with maxval.
            // The four words are gathered first so that a pixel goes out as one 8-byte copy; pixel
            // 3 starts at byte 24.
            const uint16_t words[4] = {big_endian(clamp_sample(row[i].r, maxval)), big_endian(clamp_sample(row[i].g, maxval)),
                                       big_endian(clamp_sample(row[i].b, maxval)), big_endian(clamp_sample(alpha[i], maxval))};
            std::memcpy(raw + 8 * static_cast<size_t>(i), words, sizeof words);
        }
    }
}

// Colour as stored and its alpha bytes joined into a raw row of four bytes
// a pixel.
ALWAYS_INLINE void join_alpha_body(const unsigned char* __restrict colour, const unsigned char* __restrict alpha,
                                   int cols, unsigned char* __restrict raw) {
    // Bytes are copied as they are, with no clamping, so the colour and alpha must already be
    // within the image's maxval.
    for (int i = 0; i < cols; ++i) {
        raw[4 * static_cast<size_t>(i)] = colour[3 * static_cast<size_t>(i)];
        raw[4 * static_cast<size_t>(i) + 1] = colour[3 * static_cast<size_t>(i) + 1];
        raw[4 * static_cast<size_t>(i) + 2] = colour[3 * static_cast<size_t>(i) + 2];
        raw[4 * static_cast<size_t>(i) + 3] = alpha[i];
    }
}

// One named copy of each pass for each instruction set.
#define ROW_KERNELS(SUFFIX, TARGET)                                                                                  \
    TARGET unsigned max_byte_##SUFFIX(const unsigned char* bytes, size_t count) {                                   \
        return max_byte_body(bytes, count);                                                                          \
    }                                                                                                                \
    TARGET unsigned max_word_##SUFFIX(const unsigned char* bytes, size_t count) {                                   \
        return max_word_body(bytes, count);                                                                          \
    }                                                                                                                \
    TARGET void widen_##SUFFIX(int sample_bytes, const unsigned char* __restrict bytes, size_t count,               \
                               sample* __restrict out) {                                                             \
        if (sample_bytes == 1)                                                                                       \
            widen_body<1>(bytes, count, out);                                                                        \
        else                                                                                                         \
            widen_body<2>(bytes, count, out);                                                                        \
    }                                                                                                                \
    TARGET void spread_##SUFFIX(int depth, int sample_bytes, const unsigned char* __restrict bytes, int cols,       \
                                rgb_pixel* __restrict row, sample* __restrict alpha) {                              \
        if (sample_bytes == 1)                                                                                       \
            spread_kind<1>(depth, bytes, cols, row, alpha);                                                          \
        else                                                                                                         \
            spread_kind<2>(depth, bytes, cols, row, alpha);                                                          \
    }                                                                                                                \
    TARGET void split_alpha_##SUFFIX(const unsigned char* __restrict bytes, int cols,                                \
                                     unsigned char* __restrict colour, unsigned char* __restrict alpha) {            \
        split_alpha_body(bytes, cols, colour, alpha);                                                                \
    }                                                                                                                \
    TARGET void narrow_##SUFFIX(int sample_bytes, const sample* __restrict samples, size_t count, sample maxval,    \
                                unsigned char* __restrict raw) {                                                     \
        if (sample_bytes == 1)                                                                                       \
            narrow_to_bytes(samples, count, maxval, raw);                                                            \
        else                                                                                                         \
            narrow_to_words(samples, count, maxval, raw);                                                            \
    }                                                                                                                \
    TARGET void interleave_##SUFFIX(int sample_bytes, const rgb_pixel* __restrict row,                               \
                                    const sample* __restrict alpha, int cols, sample maxval,                         \
                                    unsigned char* __restrict raw) {                                                 \
        if (sample_bytes == 1)                                                                                       \
            interleave_body<1>(row, alpha, cols, maxval, raw);                                                       \
        else                                                                                                         \
            interleave_body<2>(row, alpha, cols, maxval, raw);                                                       \
    }                                                                                                                \
    TARGET void join_alpha_##SUFFIX(const unsigned char* __restrict colour, const unsigned char* __restrict alpha,   \
                                    int cols, unsigned char* __restrict raw) {                                       \
        join_alpha_body(colour, alpha, cols, raw);                                                                   \
    }

// The portable copy has an empty TARGET, so it is built with the file's own flags and exists on
// every build; the other two need HAS_ISA_COPIES. A pass added to the macro gets all its copies at
// once, but still needs a pm_ function below to be reached from outside the unnamed namespace.
ROW_KERNELS(portable, )
#if HAS_ISA_COPIES
ROW_KERNELS(avx2, __attribute__((target("arch=x86-64-v3"))))
ROW_KERNELS(avx512, __attribute__((target("arch=x86-64-v4"))))
#endif

}  // namespace

// In this and the functions below, isa must name a set the processor has: a copy built for a
// missing one can stop the program on an illegal instruction.
unsigned pm_max_byte(isa_kind isa, const unsigned char* bytes, size_t count) {
    return ISA_COPY(isa, max_byte)(bytes, count);
}

unsigned pm_max_word(isa_kind isa, const unsigned char* bytes, size_t count) {
    return ISA_COPY(isa, max_word)(bytes, count);
}

// A sample_bytes of 1 means bytes and any other value means two-byte words, so callers pass 1 or
// 2. Bytes must hold count * sample_bytes bytes, and out has room for count samples.
void pm_widen_samples(isa_kind isa, int sample_bytes, const unsigned char* bytes, size_t count, sample* out) {
    return ISA_COPY(isa, widen)(sample_bytes, bytes, count, out);
}

// Pass a null alpha to drop the stored alpha samples; the colour comes out the same either way.
void pm_spread_samples(isa_kind isa, int depth, int sample_bytes, const unsigned char* bytes, int cols, rgb_pixel* row,
                       sample* alpha) {
    return ISA_COPY(isa, spread)(depth, sample_bytes, bytes, cols, row, alpha);
}

// For 8-bit samples only, hence no sample_bytes: two-byte rows with alpha go through
// pm_spread_samples instead.
void pm_split_alpha_bytes(isa_kind isa, const unsigned char* bytes, int cols, unsigned char* colour,
                          unsigned char* alpha) {
    return ISA_COPY(isa, split_alpha)(bytes, cols, colour, alpha);
}

// Count is in samples: a colour row of 10 pixels is 30, which the packed layout asserted above
// lets a caller pass as one run. Sample_bytes must suit maxval, as one byte cannot hold values
// above 255.
void pm_narrow_samples(isa_kind isa, int sample_bytes, const sample* samples, size_t count, sample maxval,
                       unsigned char* raw) {
    return ISA_COPY(isa, narrow)(sample_bytes, samples, count, maxval, raw);
}

// Unlike in pm_spread_samples, alpha may not be null here, as one is read for each pixel. Raw
// takes 4 * cols * sample_bytes bytes: 10 pixels of two-byte samples fill 80.
void pm_interleave_alpha(isa_kind isa, int sample_bytes, const rgb_pixel* row, const sample* alpha, int cols,
                         sample maxval, unsigned char* raw) {
    return ISA_COPY(isa, interleave)(sample_bytes, row, alpha, cols, maxval, raw);
}

// Raw must be apart from both inputs. Joined in place over colour, the first pixel's alpha would
// go to byte 3 and destroy the second pixel's red before it was read.
void pm_join_alpha_bytes(isa_kind isa, const unsigned char* colour, const unsigned char* alpha, int cols,
                         unsigned char* raw) {
    return ISA_COPY(isa, join_alpha)(colour, alpha, cols, raw);
}
