// Which copies of the passes over rows this processor can run.
#include "pixels.h"

// Asks the processor which copies of the row passes it can run, and builds on that answer both the
// choice of the best copy and the fall back to the portable one.
bool isa_available(isa_kind isa) {
    switch (isa) {
    case isa_portable:
        return true;
#if HAS_ISA_COPIES
    case isa_avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
    case isa_avx512:
        __builtin_cpu_init();
        // Builds on the AVX2 test, so FMA and BMI2 are required here too.
        return isa_available(isa_avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
    default:
        return false;
    }
}

isa_kind isa_chosen() {
    // A function-local static: tested on the first call only, even with several threads.
    static const isa_kind chosen = isa_available(isa_avx512) ? isa_avx512
                                   : isa_available(isa_avx2) ? isa_avx2
                                                             : isa_portable;
    return chosen;
}

isa_kind isa_usable(isa_kind isa) {
    return isa_available(isa) ? isa : isa_portable;
}

const char* isa_name(isa_kind isa) {
    return isa == isa_avx512 ? "avx512" : (isa == isa_avx2 ? "avx2" : "portable");
}
