// Writing raw PPM: "P6", width, height, maxval, each followed by one
// white-space byte, then the raster: three samples a pixel, one byte each up
// to maxval 255, two bytes (most significant first) above it. Images with
// alpha are written as PAM: "P7" and the header lines WIDTH, HEIGHT,
// DEPTH 4, MAXVAL, TUPLTYPE RGB_ALPHA and ENDHDR, then four samples a pixel
// in the same widths.
//
// Rows are encoded straight into the writer's own buffer, which goes to the
// stream when it fills and at the end of every image, so that a reader
// downstream gets each image whole as soon as it is done.
#include "plivan.h"
#include "plivan_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const size_t OUTPUT_BUFFER_SIZE = 1 << 17;

struct output_state {
    FILE* out;  // the stream the buffered bytes are for
    unsigned char* buffer;
    size_t size, used;
    int rows_left;  // rows still to come of the current image
};

output_state output = {nullptr, nullptr, 0, 0, 0};

[[noreturn]] void write_failed(FILE* out) {
    int saved = errno;
    if (out == stdout) pm_errorf("error writing standard output: %s", std::strerror(saved));
    pm_errorf("error writing '%s': %s", pm_output_name(out), std::strerror(saved));
}

void flush_buffer() {
    size_t used = output.used;
    output.used = 0;
    if (used > 0 && std::fwrite(output.buffer, 1, used, output.out) != used) write_failed(output.out);
    if (std::fflush(output.out) != 0) write_failed(output.out);
}

// Room for bytes more at the end of the buffer, for the stream out.
unsigned char* reserve(FILE* out, size_t bytes) {
    if (out != output.out) {
        if (output.out && output.used > 0) flush_buffer();
        output.out = out;
    }
    if (output.used + bytes > output.size) {
        if (output.used > 0) flush_buffer();
        if (bytes > output.size) {
            size_t size = bytes > OUTPUT_BUFFER_SIZE ? bytes : OUTPUT_BUFFER_SIZE;
            void* grown = std::realloc(output.buffer, size);
            if (!grown) pm_errorf("cannot allocate %zu bytes for output: out of memory", size);
            output.buffer = static_cast<unsigned char*>(grown);
            output.size = size;
        }
    }
    return output.buffer + output.used;
}

// After each row: an image whose last row is in goes out whole.
void end_of_row() {
    if (output.rows_left > 0) output.rows_left -= 1;
    if (output.rows_left == 0) flush_buffer();
}

// The samples of a row, one after another: an rgb_pixel is three samples
// with nothing between them.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(sample), "rgb_pixel must be three packed samples");

inline sample clamp(sample v, sample maxval) {
    v = v < 0 ? 0 : v;
    return v > maxval ? maxval : v;
}

// Samples outside 0..maxval are clamped to that range.
PLIVAN_ROW_KERNEL void narrow_to_bytes(const sample* __restrict samples, size_t count, sample maxval,
                                       unsigned char* __restrict raw) {
    for (size_t i = 0; i < count; ++i) raw[i] = static_cast<unsigned char>(clamp(samples[i], maxval));
}

PLIVAN_ROW_KERNEL void narrow_to_words(const sample* __restrict samples, size_t count, sample maxval,
                                       unsigned char* __restrict raw) {
    for (size_t i = 0; i < count; ++i) {
        sample v = clamp(samples[i], maxval);
        raw[2 * i] = static_cast<unsigned char>(v >> 8);
        raw[2 * i + 1] = static_cast<unsigned char>(v);
    }
}

}  // namespace

void pm_flush_output_quietly() {
    if (!output.out) return;
    size_t used = output.used;
    output.used = 0;
    if (used > 0) std::fwrite(output.buffer, 1, used, output.out);
}

void pm_flush_output(FILE* out) {
    if (out == output.out && output.used > 0) flush_buffer();
}

void ppm_writeppminit(FILE* out, int cols, int rows, sample maxval, int plain) {
    if (plain) pm_error("plain PPM output is not supported");
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%d %d\n%d\n", cols, rows, maxval);
    std::memcpy(reserve(out, length), header, length);
    output.used += length;
    // An image without pixels is complete with its header.
    output.rows_left = cols > 0 ? rows : 0;
    if (output.rows_left == 0) flush_buffer();
}

rgb_bytes* ppm_rawrowspace(FILE* out, int cols) {
    return reinterpret_cast<rgb_bytes*>(reserve(out, static_cast<size_t>(cols) * 3));
}

void ppm_commitrawrow(FILE* out, int cols) {
    ppm_commitrawrows(out, cols, 1);
}

void ppm_commitrawrows(FILE* out, int cols, int count) {
    (void)out;
    output.used += static_cast<size_t>(cols) * 3 * count;
    // The rows left of the image, all but the last counted here; the last
    // one passes the image on when it completes it.
    if (count > 1) output.rows_left = output.rows_left > count - 1 ? output.rows_left - (count - 1) : 1;
    end_of_row();
}

void pam_writepaminit(FILE* out, int cols, int rows, sample maxval) {
    char header[128];
    int length = std::snprintf(header, sizeof header,
                               "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n", cols, rows,
                               maxval);
    std::memcpy(reserve(out, length), header, length);
    output.used += length;
    output.rows_left = cols > 0 ? rows : 0;
    if (output.rows_left == 0) flush_buffer();
}

void pam_writepamrow(FILE* out, const rgb_pixel* row, const sample* alpha, int cols, sample maxval) {
    size_t width = maxval > 255 ? 2 : 1;
    size_t bytes = static_cast<size_t>(cols) * 4 * width;
    unsigned char* raw = reserve(out, bytes);
    for (int i = 0; i < cols; ++i) {
        const sample v[4] = {clamp(row[i].r, maxval), clamp(row[i].g, maxval), clamp(row[i].b, maxval),
                             clamp(alpha[i], maxval)};
        for (int k = 0; k < 4; ++k) {
            if (width == 2) *raw++ = static_cast<unsigned char>(v[k] >> 8);
            *raw++ = static_cast<unsigned char>(v[k]);
        }
    }
    output.used += bytes;
    end_of_row();
}

void ppm_writeppmrow(FILE* out, const rgb_pixel* row, int cols, sample maxval, int plain) {
    if (plain) pm_error("plain PPM output is not supported");
    size_t count = static_cast<size_t>(cols) * 3;
    size_t bytes = maxval > 255 ? 2 * count : count;
    unsigned char* raw = reserve(out, bytes);
    if (maxval > 255)
        narrow_to_words(&row[0].r, count, maxval, raw);
    else
        narrow_to_bytes(&row[0].r, count, maxval, raw);
    output.used += bytes;
    end_of_row();
}
