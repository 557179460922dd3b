// What the image library and the limiter both work with: the pixel types,
// and the copies of the passes over rows compiled for several instruction
// sets, with the choice of one written once.
#ifndef PIXELS_H
#define PIXELS_H

#include <cstdint>

// One colour component, 0..maxval as read (maxval is at most 65535).
typedef int32_t sample;

struct rgb_pixel {
    sample r;
    sample g;
    sample b;
};

// A pixel of a raw 8-bit row as it is stored: three bytes, red first.
struct rgb_bytes {
    unsigned char r;
    unsigned char g;
    unsigned char b;
};
static_assert(sizeof(rgb_bytes) == 3, "rgb_bytes must be three packed bytes");

// A sample clamped to 0..maxval, as the writer writes it (in two steps, a
// maximum and a minimum, which vectorise).
inline __attribute__((always_inline)) sample clamp_sample(sample v, sample maxval) {
    v = v < 0 ? 0 : v;
    return v > maxval ? maxval : v;
}

// The passes over whole rows are compiled once for each of several
// instruction sets, as named copies (NAME_portable, NAME_avx2,
// NAME_avx512); the best one the processor has is used. Defining
// NO_ISA_COPIES builds only the portable copy (to test it).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(NO_ISA_COPIES)
#define HAS_ISA_COPIES 1
#else
#define HAS_ISA_COPIES 0
#endif

enum isa_kind {
    isa_portable = 0,  // plain x86-64, or any other processor
    isa_avx2 = 1,      // x86-64-v3
    isa_avx512 = 2,    // x86-64-v4
};
// True when this build has the copies and this processor can run them.
bool isa_available(isa_kind isa);
// The best available one, chosen once.
isa_kind isa_chosen();
// The one asked for where the processor has it, otherwise the portable one.
isa_kind isa_usable(isa_kind isa);
// Its name: "portable", "avx2" or "avx512".
const char* isa_name(isa_kind isa);

// The copy of NAME for isa (the portable one where isa is not available),
// to be called: ISA_COPY(isa, max_byte)(bytes, count).
#if HAS_ISA_COPIES
#define ISA_COPY(isa, NAME)                                                        \
    (isa_usable(isa) == isa_avx512 ? NAME##_avx512                                 \
     : isa_usable(isa) == isa_avx2 ? NAME##_avx2                                   \
                                   : NAME##_portable)
#else
#define ISA_COPY(isa, NAME) ((void)(isa), NAME##_portable)
#endif

#endif
