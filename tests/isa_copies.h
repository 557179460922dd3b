// The instruction-set copies this build has and this processor runs, for
// the tests that prove every copy.
#ifndef ISA_COPIES_H
#define ISA_COPIES_H

#include <vector>

#include "pixels.h"

inline std::vector<isa_kind> available_isas() {
    std::vector<isa_kind> isas;
    for (isa_kind isa : {isa_portable, isa_avx2, isa_avx512})
        if (isa_available(isa)) isas.push_back(isa);
    return isas;
}

#endif
