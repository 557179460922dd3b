// Reading the PPM family as colour rows.
//
// A stream holds images back to back. Each begins with a header:
//   magic      "P1".."P6": P1/P4 bitmap (PBM), P2/P5 greymap (PGM),
//              P3/P6 pixmap (PPM); the first three plain (decimal text),
//              the last three raw (binary)
//   width      decimal, then height, then (not for PBM) maxval 1..65535
// separated by white space (space, tab, CR, LF, VT, FF), where "#" starts a
// comment that runs to the end of the line. A raw header ends with exactly
// one white-space byte after its last number; the raster follows.
//
// Raw samples are one byte each up to maxval 255 and two bytes, most
// significant first, above it. A raw PBM row packs 8 pixels a byte, first
// pixel in the top bit, padded to a whole byte. Plain samples are decimal
// numbers separated by white space; plain PBM digits need no separator.
// PBM 1 is black; bitmaps come back with maxval 1, greys g as (g, g, g).
//
// The reader keeps its own buffer over the stream's descriptor, so a raw row
// is converted straight from it, and a read returns what a pipe has ready
// rather than waiting for a full buffer.
#include "plivan.h"
#include "plivan_internal.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const size_t INPUT_BUFFER_SIZE = 1 << 18;

struct input_state {
    FILE* stream;
    const char* name;  // set by pm_openr; standard input otherwise
    long image;        // 1 for the first image of the stream
    int row;           // rows read of the current image
    int rows;
    unsigned char* buffer;  // bytes read from the stream and not yet used
    size_t pos, end;
    int error;           // errno of a failed read, or 0
    unsigned char* raw;  // a raw row that did not lie whole in the buffer
    size_t raw_size;
};

input_state input = {nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0};

const char* input_name(FILE* stream) {
    return (input.name && stream == input.stream) ? input.name : "standard input";
}

// Image numbers and the buffer belong to one stream at a time.
void track_stream(FILE* stream) {
    if (stream == input.stream) return;
    input.stream = stream;
    input.name = nullptr;
    input.image = 0;
    input.pos = input.end = 0;
    input.error = 0;
}

// Reads up to size bytes, fewer when that is what the stream has ready;
// 0 at the end of input or on a read error (kept in input.error).
size_t read_some(FILE* stream, unsigned char* into, size_t size) {
    int fd = fileno(stream);
    if (fd < 0) {  // a stream without a descriptor, such as one in memory
        size_t n = std::fread(into, 1, size, stream);
        if (n == 0 && std::ferror(stream)) input.error = errno ? errno : EIO;
        return n;
    }
    for (;;) {
        ssize_t n = read(fd, into, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) {
            input.error = errno;
            return 0;
        }
    }
}

bool refill(FILE* stream) {
    if (!input.buffer) {
        input.buffer = static_cast<unsigned char*>(std::malloc(INPUT_BUFFER_SIZE));
        if (!input.buffer) pm_errorf("cannot allocate %zu bytes for input: out of memory", INPUT_BUFFER_SIZE);
    }
    input.pos = 0;
    input.end = input.error ? 0 : read_some(stream, input.buffer, INPUT_BUFFER_SIZE);
    return input.end > 0;
}

// The next byte of the stream, or EOF.
inline int next_byte(FILE* stream) {
    if (input.pos == input.end && !refill(stream)) return EOF;
    return input.buffer[input.pos++];
}

// Gives back the byte just read.
inline void put_back() {
    input.pos -= 1;
}

[[noreturn]] void read_failed(FILE* stream) {
    pm_errorf("%s: error reading: %s", input_name(stream), std::strerror(input.error));
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Shows one input byte in a message: 'x' when printable, else its code.
void describe_byte(int c, char* text, size_t size) {
    if (c == EOF)
        std::snprintf(text, size, "end of input");
    else if (c > ' ' && c < 127 && c != '\'')
        std::snprintf(text, size, "'%c'", c);
    else
        std::snprintf(text, size, "byte 0x%02x", static_cast<unsigned>(c));
}

[[noreturn]] void header_error(FILE* stream, const char* what) {
    pm_errorf("%s: image %ld: %s", input_name(stream), input.image, what);
}

[[noreturn]] void raster_error(FILE* stream, const char* what) {
    pm_errorf("%s: image %ld, row %d of %d: %s", input_name(stream), input.image, input.row + 1,
              input.rows, what);
}

// End of input, or a read error, where more bytes were needed.
[[noreturn]] void header_cut_short(FILE* stream, const char* what) {
    if (input.error) read_failed(stream);
    char text[128];
    std::snprintf(text, sizeof text, "header cut short: no %s", what);
    header_error(stream, text);
}

[[noreturn]] void raster_cut_short(FILE* stream) {
    if (input.error) read_failed(stream);
    raster_error(stream, "raster cut short: unexpected end of input");
}

// Skips white space and comments; returns the first other byte (or EOF).
int skip_space(FILE* stream, const char* what) {
    for (;;) {
        int c = next_byte(stream);
        if (c == '#') {
            do c = next_byte(stream);
            while (c != '\n' && c != EOF);
            if (c == EOF) header_cut_short(stream, what);
            continue;
        }
        if (!is_space(c)) return c;
    }
}

// Reads one header number. For the last number of a raw header, last is
// true and the single white-space byte (or a comment line) after it is
// consumed; otherwise what follows the digits is left in the stream.
int read_header_number(FILE* stream, const char* what, bool last) {
    int c = skip_space(stream, what);
    if (c == EOF) header_cut_short(stream, what);
    if (!is_digit(c)) {
        char found[32], text[96];
        describe_byte(c, found, sizeof found);
        std::snprintf(text, sizeof text, "%s is not a number (found %s)", what, found);
        header_error(stream, text);
    }
    long long value = 0;
    while (is_digit(c)) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            char text[96];
            std::snprintf(text, sizeof text, "%s is too large (more than %d)", what, INT_MAX);
            header_error(stream, text);
        }
        c = next_byte(stream);
    }
    if (c == '#') {
        if (!last) {
            put_back();
        } else {
            do c = next_byte(stream);
            while (c != '\n' && c != EOF);
        }
    } else if (c != EOF && !is_space(c)) {
        char found[32], text[96];
        describe_byte(c, found, sizeof found);
        std::snprintf(text, sizeof text, "%s is not a number (found %s after its digits)", what, found);
        header_error(stream, text);
    } else if (c != EOF && !last) {
        put_back();
    }
    return static_cast<int>(value);
}

bool is_bitmap(int format) {
    return format == PBM_PLAIN_FORMAT || format == PBM_RAW_FORMAT;
}

bool is_raw(int format) {
    return format == PBM_RAW_FORMAT || format == PGM_RAW_FORMAT || format == PPM_RAW_FORMAT;
}

unsigned char* raw_buffer(size_t bytes) {
    if (bytes > input.raw_size) {
        void* grown = std::realloc(input.raw, bytes);
        if (!grown) pm_errorf("cannot allocate %zu bytes for an input row: out of memory", bytes);
        input.raw = static_cast<unsigned char*>(grown);
        input.raw_size = bytes;
    }
    return input.raw;
}

// The next count raster bytes: in place in the buffer when they lie there
// whole, otherwise gathered into the row buffer.
const unsigned char* raw_bytes(FILE* stream, size_t count) {
    size_t ready = input.end - input.pos;
    if (ready >= count) {
        const unsigned char* bytes = input.buffer + input.pos;
        input.pos += count;
        return bytes;
    }
    unsigned char* bytes = raw_buffer(count);
    if (ready > 0) std::memcpy(bytes, input.buffer + input.pos, ready);
    input.pos = input.end;
    size_t have = ready;
    while (have < count) {
        if (count - have < INPUT_BUFFER_SIZE) {  // the rest comes through the buffer
            if (!refill(stream)) raster_cut_short(stream);
            size_t take = input.end < count - have ? input.end : count - have;
            std::memcpy(bytes + have, input.buffer, take);
            input.pos = take;
            have += take;
        } else {
            size_t n = input.error ? 0 : read_some(stream, bytes + have, count - have);
            if (n == 0) raster_cut_short(stream);
            have += n;
        }
    }
    return bytes;
}

[[noreturn]] void sample_too_large(FILE* stream, long value, sample maxval) {
    char text[96];
    std::snprintf(text, sizeof text, "sample %ld exceeds maxval %d", value, maxval);
    raster_error(stream, text);
}

// The largest of count samples, to check them against maxval at once.
PLIVAN_ROW_KERNEL unsigned max_byte(const unsigned char* bytes, size_t count) {
    unsigned char top = 0;
    for (size_t i = 0; i < count; ++i) top = bytes[i] > top ? bytes[i] : top;
    return top;
}

PLIVAN_ROW_KERNEL unsigned max_word(const unsigned char* bytes, size_t count) {
    unsigned top = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned v = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
        top = v > top ? v : top;
    }
    return top;
}

// The samples of a row, one after another: an rgb_pixel is three samples
// with nothing between them.
static_assert(sizeof(rgb_pixel) == 3 * sizeof(sample), "rgb_pixel must be three packed samples");

PLIVAN_ROW_KERNEL void widen_bytes(const unsigned char* __restrict bytes, size_t count, sample* __restrict out) {
    for (size_t i = 0; i < count; ++i) out[i] = bytes[i];
}

PLIVAN_ROW_KERNEL void widen_words(const unsigned char* __restrict bytes, size_t count, sample* __restrict out) {
    for (size_t i = 0; i < count; ++i) out[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
}

void read_raw_pbm_row(FILE* stream, rgb_pixel* row, int cols) {
    size_t count = (static_cast<size_t>(cols) + 7) / 8;
    const unsigned char* bytes = raw_bytes(stream, count);
    for (int i = 0; i < cols; ++i) {
        sample v = ((bytes[i >> 3] >> (7 - (i & 7))) & 1) ? 0 : 1;
        row[i].r = v;
        row[i].g = v;
        row[i].b = v;
    }
}

void read_raw_row(FILE* stream, rgb_pixel* row, int cols, sample maxval, int channels) {
    size_t count = static_cast<size_t>(cols) * channels;
    size_t width = maxval > 255 ? 2 : 1;
    const unsigned char* bytes = raw_bytes(stream, count * width);
    // A sample cannot exceed the largest value its bytes can hold.
    if (maxval != 255 && maxval != 65535) {
        unsigned top = width == 1 ? max_byte(bytes, count) : max_word(bytes, count);
        if (top > static_cast<unsigned>(maxval)) sample_too_large(stream, top, maxval);
    }
    if (channels == 3 && width == 1) {
        widen_bytes(bytes, count, &row[0].r);
    } else if (channels == 3) {
        widen_words(bytes, count, &row[0].r);
    } else if (width == 1) {
        for (int i = 0; i < cols; ++i) row[i].r = row[i].g = row[i].b = bytes[i];
    } else {
        for (int i = 0; i < cols; ++i) row[i].r = row[i].g = row[i].b = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    }
}

// Skips white space and comments inside a plain raster.
int skip_raster_space(FILE* stream) {
    for (;;) {
        int c = next_byte(stream);
        if (c == '#') {
            do c = next_byte(stream);
            while (c != '\n' && c != EOF);
        }
        if (c == EOF) raster_cut_short(stream);
        if (!is_space(c)) return c;
    }
}

[[noreturn]] void not_a_sample(FILE* stream, int c) {
    char found[32], text[96];
    describe_byte(c, found, sizeof found);
    std::snprintf(text, sizeof text, "expected a sample, found %s", found);
    raster_error(stream, text);
}

sample read_plain_sample(FILE* stream, sample maxval) {
    int c = skip_raster_space(stream);
    if (!is_digit(c)) not_a_sample(stream, c);
    long value = 0;
    while (is_digit(c)) {
        if (value <= PPM_MAXMAXVAL) value = value * 10 + (c - '0');
        c = next_byte(stream);
    }
    if (c != EOF && !is_space(c) && c != '#') not_a_sample(stream, c);
    if (c != EOF) put_back();
    if (value > maxval) sample_too_large(stream, value, maxval);
    return static_cast<sample>(value);
}

void read_plain_row(FILE* stream, rgb_pixel* row, int cols, sample maxval, int format) {
    for (int i = 0; i < cols; ++i) {
        if (format == PBM_PLAIN_FORMAT) {
            int c = skip_raster_space(stream);
            if (c != '0' && c != '1') not_a_sample(stream, c);
            row[i].r = row[i].g = row[i].b = (c == '1') ? 0 : 1;
        } else if (format == PGM_PLAIN_FORMAT) {
            row[i].r = row[i].g = row[i].b = read_plain_sample(stream, maxval);
        } else {
            row[i].r = read_plain_sample(stream, maxval);
            row[i].g = read_plain_sample(stream, maxval);
            row[i].b = read_plain_sample(stream, maxval);
        }
    }
}

}  // namespace

void pm_input_named(FILE* stream, const char* path) {
    track_stream(stream);
    input.name = path;
}

void pm_input_forget(FILE* stream) {
    if (stream == input.stream) {
        input.stream = nullptr;
        input.name = nullptr;
        input.image = 0;
        input.pos = input.end = 0;
        input.error = 0;
    }
    std::free(input.raw);
    input.raw = nullptr;
    input.raw_size = 0;
    std::free(input.buffer);
    input.buffer = nullptr;
}

void ppm_readppminit(FILE* stream, int* cols, int* rows, sample* maxval, int* format) {
    track_stream(stream);
    input.image += 1;
    input.row = 0;
    input.rows = 0;
    int first = next_byte(stream);
    if (first == EOF) {
        if (input.error) read_failed(stream);
        if (input.image == 1) pm_errorf("%s: empty input, no image", input_name(stream));
        header_cut_short(stream, "magic number");
    }
    int second = next_byte(stream);
    int magic = (first << 8) | second;
    if (first != 'P' || second < '1' || second > '6') {
        if (second == EOF && input.error) read_failed(stream);
        char a[32], b[32], text[160];
        describe_byte(first, a, sizeof a);
        describe_byte(second, b, sizeof b);
        std::snprintf(text, sizeof text,
                      "not a PPM, PGM or PBM image: bad magic number (%s, %s; expected P1 to P6)", a, b);
        header_error(stream, text);
    }
    bool bitmap = is_bitmap(magic);
    bool raw = is_raw(magic);
    int width = read_header_number(stream, "width", false);
    int height = read_header_number(stream, "height", raw && bitmap);
    int top = 1;
    if (!bitmap) {
        top = read_header_number(stream, "maxval", raw);
        if (top < 1 || top > PPM_MAXMAXVAL) {
            char text[96];
            std::snprintf(text, sizeof text, "maxval %d is out of range (1 to %d)", top, PPM_MAXMAXVAL);
            header_error(stream, text);
        }
    }
    size_t sample_bytes = top > 255 ? 2 : 1;
    size_t channels = (magic == PPM_RAW_FORMAT || magic == PPM_PLAIN_FORMAT) ? 3 : 1;
    if (raw && static_cast<size_t>(width) > SIZE_MAX / (channels * sample_bytes)) {
        char text[96];
        std::snprintf(text, sizeof text, "width %d is too large for a row in memory", width);
        header_error(stream, text);
    }
    input.rows = height;
    *cols = width;
    *rows = height;
    *maxval = top;
    *format = magic;
}

void ppm_readppmrow(FILE* stream, rgb_pixel* row, int cols, sample maxval, int format) {
    if (format == PPM_RAW_FORMAT)
        read_raw_row(stream, row, cols, maxval, 3);
    else if (format == PGM_RAW_FORMAT)
        read_raw_row(stream, row, cols, maxval, 1);
    else if (format == PBM_RAW_FORMAT)
        read_raw_pbm_row(stream, row, cols);
    else
        read_plain_row(stream, row, cols, maxval, format);
    input.row += 1;
}

void ppm_nextimage(FILE* stream, int* eof) {
    int c;
    do c = next_byte(stream);
    while (is_space(c));
    if (c == EOF) {
        if (input.error) read_failed(stream);
        *eof = 1;
        return;
    }
    put_back();
    *eof = 0;
}
