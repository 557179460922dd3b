// Writing raw PPM: "P6", width, height, maxval, each followed by one
// white-space byte, then the raster: three samples a pixel, one byte each up
// to maxval 255, two bytes (most significant first) above it.
#include "plivan.h"
#include "plivan_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct output_state {
    unsigned char* raw;  // one raw row
    size_t raw_size;
};

output_state output = {nullptr, 0};

[[noreturn]] void write_failed(FILE* out) {
    pm_errorf("error writing %s: %s", out == stdout ? "standard output" : "output",
              std::strerror(errno));
}

unsigned char* raw_buffer(size_t bytes) {
    if (bytes > output.raw_size) {
        void* grown = std::realloc(output.raw, bytes);
        if (!grown) pm_errorf("cannot allocate %zu bytes for an output row: out of memory", bytes);
        output.raw = static_cast<unsigned char*>(grown);
        output.raw_size = bytes;
    }
    return output.raw;
}

sample clamp(sample v, sample maxval) {
    v = v < 0 ? 0 : v;
    return v > maxval ? maxval : v;
}

}  // namespace

void ppm_writeppminit(FILE* out, int cols, int rows, sample maxval, int plain) {
    if (plain) pm_error("plain PPM output is not supported");
    if (std::fprintf(out, "P6\n%d %d\n%d\n", cols, rows, maxval) < 0) write_failed(out);
}

void ppm_writeppmrow(FILE* out, const rgb_pixel* row, int cols, sample maxval, int plain) {
    if (plain) pm_error("plain PPM output is not supported");
    size_t count = static_cast<size_t>(cols) * 3;
    size_t bytes = maxval > 255 ? 2 * count : count;
    unsigned char* raw = raw_buffer(bytes);
    if (maxval > 255) {
        for (int i = 0; i < cols; ++i) {
            unsigned char* p = raw + 6 * i;
            sample r = clamp(row[i].r, maxval), g = clamp(row[i].g, maxval), b = clamp(row[i].b, maxval);
            p[0] = static_cast<unsigned char>(r >> 8);
            p[1] = static_cast<unsigned char>(r);
            p[2] = static_cast<unsigned char>(g >> 8);
            p[3] = static_cast<unsigned char>(g);
            p[4] = static_cast<unsigned char>(b >> 8);
            p[5] = static_cast<unsigned char>(b);
        }
    } else {
        for (int i = 0; i < cols; ++i) {
            raw[3 * i] = static_cast<unsigned char>(clamp(row[i].r, maxval));
            raw[3 * i + 1] = static_cast<unsigned char>(clamp(row[i].g, maxval));
            raw[3 * i + 2] = static_cast<unsigned char>(clamp(row[i].b, maxval));
        }
    }
    if (bytes > 0 && std::fwrite(raw, 1, bytes, out) != bytes) write_failed(out);
}
