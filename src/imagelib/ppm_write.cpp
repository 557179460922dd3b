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

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const size_t OUTPUT_BUFFER_SIZE = 1 << 17;

// Writers open now, so that a failing run can still hand on what they hold.
ppm_writer* open_writers = nullptr;

// The writer of the stream forms: the last stream they wrote to.
ppm_writer shared_writer = {};

[[noreturn]] void write_failed(FILE* out) {
    int saved = errno;
    if (out == stdout) pm_errorf("error writing standard output: %s", std::strerror(saved));
    pm_errorf("error writing '%s': %s", pm_output_name(out), std::strerror(saved));
}

// Hands bytes to the stream at once. The writer keeps its own buffer, so
// they go straight to the descriptor, in one call where it takes them all,
// after anything the stream itself holds; a stream without a descriptor
// (one in memory) takes them through the C library.
void write_bytes(ppm_writer* w, const unsigned char* bytes, size_t count) {
    if (std::fflush(w->out) != 0) write_failed(w->out);
    const int fd = fileno(w->out);
    if (fd < 0) {
        if (count > 0 && std::fwrite(bytes, 1, count, w->out) != count) write_failed(w->out);
        if (std::fflush(w->out) != 0) write_failed(w->out);
        return;
    }
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            write_failed(w->out);
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void flush_buffer(ppm_writer* w) {
    size_t used = w->used;
    w->used = 0;
    write_bytes(w, w->buffer, used);
}

ppm_writer* writer_of(FILE* out) {
    if (shared_writer.out != out) {
        if (shared_writer.out) ppm_writer_close(&shared_writer);
        ppm_writer_open(&shared_writer, out);
    }
    return &shared_writer;
}

// Room for bytes more at the end of the buffer.
unsigned char* reserve(ppm_writer* w, size_t bytes) {
    if (w->used + bytes > w->size) {
        if (w->used > 0) flush_buffer(w);
        if (bytes > w->size) {
            size_t size = bytes > OUTPUT_BUFFER_SIZE ? bytes : OUTPUT_BUFFER_SIZE;
            void* grown = w->buffer ? std::realloc(w->buffer, size) : pm_allocbuffer(size, "output");
            if (!grown) pm_nomemory(size, "output");
            w->buffer = static_cast<unsigned char*>(grown);
            w->size = size;
        }
    }
    return w->buffer + w->used;
}

// After each row: an image whose last row is in goes out whole.
void end_of_row(ppm_writer* w) {
    if (w->rows_left > 0) w->rows_left -= 1;
    if (w->rows_left == 0) flush_buffer(w);
}

// The same after count rows at once: all but the last are counted here,
// and the last passes the image on when it completes it.
void end_of_rows(ppm_writer* w, int count) {
    if (count > 1) w->rows_left = w->rows_left > count - 1 ? w->rows_left - (count - 1) : 1;
    end_of_row(w);
}


}  // namespace

void ppm_writer_open(ppm_writer* w, FILE* out) {
    *w = ppm_writer{};
    w->out = out;
    w->next_open = open_writers;
    open_writers = w;
}

void ppm_writer_close(ppm_writer* w) {
    // Out of the list first: should the last write fail, the failure must
    // not write the same bytes again.
    for (ppm_writer** at = &open_writers; *at; at = &(*at)->next_open)
        if (*at == w) {
            *at = w->next_open;
            break;
        }
    if (w->used > 0) flush_buffer(w);
    std::free(w->buffer);
    *w = ppm_writer{};
}

void pm_flush_output_quietly() {
    for (ppm_writer* w = open_writers; w; w = w->next_open) {
        size_t used = w->used;
        w->used = 0;
        if (used > 0) std::fwrite(w->buffer, 1, used, w->out);
    }
}

void pm_flush_output(FILE* out) {
    if (shared_writer.out == out && shared_writer.used > 0) flush_buffer(&shared_writer);
}

void ppm_writeppminit_r(ppm_writer* w, int cols, int rows, sample maxval) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%d %d\n%d\n", cols, rows, maxval);
    std::memcpy(reserve(w, length), header, length);
    w->used += length;
    // An image without pixels is complete with its header.
    w->rows_left = cols > 0 ? rows : 0;
    if (w->rows_left == 0) flush_buffer(w);
}

rgb_bytes* ppm_rawrowspace_r(ppm_writer* w, int cols) {
    return reinterpret_cast<rgb_bytes*>(reserve(w, static_cast<size_t>(cols) * 3));
}

void ppm_commitrawrows_r(ppm_writer* w, int cols, int count) {
    w->used += static_cast<size_t>(cols) * 3 * count;
    end_of_rows(w, count);
}

void ppm_writerawbytes_r(ppm_writer* w, const unsigned char* rows, size_t row_bytes, int count) {
    const size_t bytes = row_bytes * count;
    if (bytes > 0 && w->used + bytes <= w->size) {
        std::memcpy(w->buffer + w->used, rows, bytes);
        w->used += bytes;
    } else if (bytes > 0) {
        // Too large for the buffer: what it holds goes first, then the rows
        // straight from where they are.
        flush_buffer(w);
        write_bytes(w, rows, bytes);
    }
    end_of_rows(w, count);
}

void ppm_writerawrows_r(ppm_writer* w, const rgb_bytes* rows, int cols, int count) {
    ppm_writerawbytes_r(w, reinterpret_cast<const unsigned char*>(rows), static_cast<size_t>(cols) * 3, count);
}

size_t pam_encodedrowbytes(int cols, sample maxval, bool alpha) {
    return static_cast<size_t>(cols) * (alpha ? 4 : 3) * (maxval > 255 ? 2 : 1);
}

void pam_encoderows(const rgb_pixel* rows, const sample* alpha, int cols, int count, sample maxval,
                    unsigned char* out) {
    const size_t pixels = static_cast<size_t>(cols) * count;
    const int sample_bytes = maxval > 255 ? 2 : 1;
    if (alpha)
        pm_interleave_alpha(isa_chosen(), sample_bytes, rows, alpha, static_cast<int>(pixels), maxval, out);
    else
        pm_narrow_samples(isa_chosen(), sample_bytes, &rows[0].r, pixels * 3, maxval, out);
}

void pam_joinalpharows(const rgb_bytes* colour, const unsigned char* alpha, int cols, int count, unsigned char* out) {
    const size_t pixels = static_cast<size_t>(cols) * count;
    pm_join_alpha_bytes(isa_chosen(), reinterpret_cast<const unsigned char*>(colour), alpha,
                        static_cast<int>(pixels), out);
}

void pam_writepaminit_r(ppm_writer* w, int cols, int rows, sample maxval) {
    char header[128];
    int length = std::snprintf(header, sizeof header,
                               "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n", cols, rows,
                               maxval);
    std::memcpy(reserve(w, length), header, length);
    w->used += length;
    w->rows_left = cols > 0 ? rows : 0;
    if (w->rows_left == 0) flush_buffer(w);
}

void pam_writepamrow_r(ppm_writer* w, const rgb_pixel* row, const sample* alpha, int cols, sample maxval) {
    const int width = maxval > 255 ? 2 : 1;
    const size_t bytes = static_cast<size_t>(cols) * 4 * width;
    unsigned char* raw = reserve(w, bytes);
    pm_interleave_alpha(isa_chosen(), width, row, alpha, cols, maxval, raw);
    w->used += bytes;
    end_of_row(w);
}

void pam_writerawalpharows_r(ppm_writer* w, const rgb_bytes* colour, const unsigned char* alpha, int cols, int count) {
    const size_t row_bytes = static_cast<size_t>(cols) * 4;
    for (int r = 0; r < count; ++r) {
        const size_t at = static_cast<size_t>(r) * cols;
        unsigned char* raw = reserve(w, row_bytes);
        pm_join_alpha_bytes(isa_chosen(), reinterpret_cast<const unsigned char*>(colour + at), alpha + at, cols,
                            raw);
        w->used += row_bytes;
        end_of_row(w);
    }
}

void ppm_writeppmrow_r(ppm_writer* w, const rgb_pixel* row, int cols, sample maxval) {
    size_t count = static_cast<size_t>(cols) * 3;
    size_t bytes = maxval > 255 ? 2 * count : count;
    unsigned char* raw = reserve(w, bytes);
    pm_narrow_samples(isa_chosen(), maxval > 255 ? 2 : 1, &row[0].r, count, maxval, raw);
    w->used += bytes;
    end_of_row(w);
}

// The stream forms.

void ppm_writeppminit(FILE* out, int cols, int rows, sample maxval, int plain) {
    if (plain) pm_error("plain PPM output is not supported");
    ppm_writeppminit_r(writer_of(out), cols, rows, maxval);
}

void ppm_writeppmrow(FILE* out, const rgb_pixel* row, int cols, sample maxval, int plain) {
    if (plain) pm_error("plain PPM output is not supported");
    ppm_writeppmrow_r(writer_of(out), row, cols, maxval);
}

