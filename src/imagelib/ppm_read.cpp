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
// PAM ("P7") has a header of lines instead: "WIDTH n", "HEIGHT n",
// "DEPTH n", "MAXVAL n", optional "TUPLTYPE text" (which may repeat), in
// any order, with "#" comment lines, ended by a line "ENDHDR"; its raster is
// raw, DEPTH samples a pixel. DEPTH decides the layout, whatever TUPLTYPE
// says: 1 grey (GRAYSCALE, or BLACKANDWHITE with maxval 1, 1 being white),
// 2 grey and alpha, 3 RGB, 4 RGB and alpha. Alpha comes back beside the
// colour, for the caller to keep or drop.
//
// Every kind is described by one record, filled by its header reader, that
// the row reader dispatches on.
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

const size_t INPUT_BUFFER_SIZE = 1 << 17;

// What a header says about the raster that follows.
struct format_traits {
    bool raw;          // binary samples, else decimal text
    bool bitmap;       // PBM: one bit (raw) or digit (plain) a pixel, 1 black
    bool grey;         // one colour sample a pixel, else three
    bool alpha;        // a last sample of opacity
    int depth;         // samples a pixel in the raster, alpha included
    int sample_bytes;  // raw: 1 up to maxval 255, else 2
};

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
    format_traits traits;  // of the current image
};

input_state input = {nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, {}};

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

[[noreturn]] void not_a_number(FILE* stream, const char* what, int c, const char* where) {
    char found[32], text[128];
    describe_byte(c, found, sizeof found);
    std::snprintf(text, sizeof text, "%s is not a number (found %s%s)", what, found, where);
    header_error(stream, text);
}

// The digits of a header number from c on (c must be one): their value, at
// most INT_MAX, and in *after the first byte that follows them.
long long read_digits(FILE* stream, int c, const char* what, int* after) {
    if (!is_digit(c)) not_a_number(stream, what, c, "");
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
    *after = c;
    return value;
}

// Reads one header number. For the last number of a raw header, last is
// true and the single white-space byte (or a comment line) after it is
// consumed; otherwise what follows the digits is left in the stream.
int read_header_number(FILE* stream, const char* what, bool last) {
    int c = skip_space(stream, what);
    if (c == EOF) header_cut_short(stream, what);
    long long value = read_digits(stream, c, what, &c);
    if (c == '#') {
        if (!last) {
            put_back();
        } else {
            do c = next_byte(stream);
            while (c != '\n' && c != EOF);
        }
    } else if (c != EOF && !is_space(c)) {
        not_a_number(stream, what, c, " after its digits");
    } else if (c != EOF && !last) {
        put_back();
    }
    return static_cast<int>(value);
}

void check_maxval(FILE* stream, long long maxval) {
    if (maxval < 1 || maxval > PPM_MAXMAXVAL) {
        char text[96];
        std::snprintf(text, sizeof text, "maxval %lld is out of range (1 to %d)", maxval, PPM_MAXMAXVAL);
        header_error(stream, text);
    }
}

// A raw row of width pixels must have a byte count that fits in memory.
void check_row_size(FILE* stream, int width, const format_traits& f) {
    if (f.raw && static_cast<size_t>(width) > SIZE_MAX / (static_cast<size_t>(f.depth) * f.sample_bytes)) {
        char text[96];
        std::snprintf(text, sizeof text, "width %d is too large for a row in memory", width);
        header_error(stream, text);
    }
}

// P1 to P6: width, height and (but for bitmaps) maxval, white-space apart.
void read_pnm_header(FILE* stream, int magic, int* width, int* height, sample* maxval, format_traits* f) {
    f->bitmap = magic == PBM_PLAIN_FORMAT || magic == PBM_RAW_FORMAT;
    f->raw = magic == PBM_RAW_FORMAT || magic == PGM_RAW_FORMAT || magic == PPM_RAW_FORMAT;
    f->grey = !(magic == PPM_RAW_FORMAT || magic == PPM_PLAIN_FORMAT);
    f->alpha = false;
    f->depth = f->grey ? 1 : 3;
    *width = read_header_number(stream, "width", false);
    *height = read_header_number(stream, "height", f->raw && f->bitmap);
    int top = 1;
    if (!f->bitmap) {
        top = read_header_number(stream, "maxval", f->raw);
        check_maxval(stream, top);
    }
    f->sample_bytes = top > 255 ? 2 : 1;
    *maxval = top;
}

// PAM header lines. Values are read to the end of their line.
const int PAM_WIDTH = 0, PAM_HEIGHT = 1, PAM_DEPTH = 2, PAM_MAXVAL = 3, PAM_FIELDS = 4;
const char* const PAM_FIELD_NAMES[PAM_FIELDS] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
const size_t PAM_KEYWORD_MAX = 16;

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Skips to the end of the current line, the line end included.
void skip_line(FILE* stream, const char* what) {
    int c;
    do c = next_byte(stream);
    while (c != '\n' && c != EOF);
    if (c == EOF) header_cut_short(stream, what);
}

// The next keyword of a PAM header: letters, digits and underscores, after
// white space and comment lines.
void read_pam_keyword(FILE* stream, char* keyword) {
    int c = skip_space(stream, "ENDHDR");
    if (c == EOF) header_cut_short(stream, "ENDHDR");
    size_t n = 0;
    while (c != EOF && !is_space(c) && c != '#') {
        if (n + 1 < PAM_KEYWORD_MAX) keyword[n++] = static_cast<char>(c);
        c = next_byte(stream);
    }
    keyword[n] = '\0';
    if (c != EOF) put_back();
}

// "WIDTH 227": a whole number, then only blanks to the end of the line.
long long read_pam_number(FILE* stream, const char* what) {
    int c;
    do c = next_byte(stream);
    while (is_blank(c));
    if (c == EOF) header_cut_short(stream, what);
    long long value = read_digits(stream, c, what, &c);
    while (is_blank(c)) c = next_byte(stream);
    if (c == EOF) header_cut_short(stream, "ENDHDR");
    if (c != '\n') not_a_number(stream, what, c, " after its digits");
    return value;
}

void read_pam_header(FILE* stream, int* width, int* height, sample* maxval, format_traits* f) {
    int c = next_byte(stream);  // the magic number's line ends here
    if (c != '\n') {
        if (c == EOF) header_cut_short(stream, "ENDHDR");
        header_error(stream, "PAM header: the magic number P7 must stand alone on its line");
    }
    long long field[PAM_FIELDS];
    bool given[PAM_FIELDS] = {false, false, false, false};
    for (;;) {
        char keyword[PAM_KEYWORD_MAX];
        read_pam_keyword(stream, keyword);
        if (std::strcmp(keyword, "ENDHDR") == 0) {
            skip_line(stream, "raster");
            break;
        }
        if (std::strcmp(keyword, "TUPLTYPE") == 0) {  // the layout follows DEPTH
            skip_line(stream, "ENDHDR");
            continue;
        }
        int k = 0;
        while (k < PAM_FIELDS && std::strcmp(keyword, PAM_FIELD_NAMES[k]) != 0) ++k;
        if (k == PAM_FIELDS) {
            char text[96];
            std::snprintf(text, sizeof text, "PAM header: unknown line '%s'", keyword);
            header_error(stream, text);
        }
        if (given[k]) {
            char text[96];
            std::snprintf(text, sizeof text, "PAM header: %s given twice", keyword);
            header_error(stream, text);
        }
        field[k] = read_pam_number(stream, PAM_FIELD_NAMES[k]);
        given[k] = true;
    }
    for (int k = 0; k < PAM_FIELDS; ++k)
        if (!given[k]) {
            char text[96];
            std::snprintf(text, sizeof text, "PAM header: no %s", PAM_FIELD_NAMES[k]);
            header_error(stream, text);
        }
    if (field[PAM_DEPTH] < 1 || field[PAM_DEPTH] > 4) {
        char text[96];
        std::snprintf(text, sizeof text, "depth %lld is not one this reader takes (1 to 4)", field[PAM_DEPTH]);
        header_error(stream, text);
    }
    check_maxval(stream, field[PAM_MAXVAL]);
    f->raw = true;
    f->bitmap = false;
    f->depth = static_cast<int>(field[PAM_DEPTH]);
    f->grey = f->depth <= 2;
    f->alpha = f->depth == 2 || f->depth == 4;
    f->sample_bytes = field[PAM_MAXVAL] > 255 ? 2 : 1;
    *width = static_cast<int>(field[PAM_WIDTH]);
    *height = static_cast<int>(field[PAM_HEIGHT]);
    *maxval = static_cast<sample>(field[PAM_MAXVAL]);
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

// Raw rows: colour (and alpha) samples, one or two bytes each.
void read_raw_row(FILE* stream, const format_traits& f, rgb_pixel* row, sample* alpha, int cols, sample maxval) {
    size_t count = static_cast<size_t>(cols) * f.depth;
    const unsigned char* bytes = raw_bytes(stream, count * f.sample_bytes);
    // A sample cannot exceed the largest value its bytes can hold.
    if (maxval != 255 && maxval != 65535) {
        unsigned top = f.sample_bytes == 1 ? max_byte(bytes, count) : max_word(bytes, count);
        if (top > static_cast<unsigned>(maxval)) sample_too_large(stream, top, maxval);
    }
    if (!f.grey && !f.alpha) {  // the common case, straight into the row
        if (f.sample_bytes == 1)
            widen_bytes(bytes, count, &row[0].r);
        else
            widen_words(bytes, count, &row[0].r);
        return;
    }
    const int colours = f.grey ? 1 : 3;
    for (int i = 0; i < cols; ++i) {
        sample v[4];
        for (int k = 0; k < f.depth; ++k) {
            size_t at = (static_cast<size_t>(i) * f.depth + k) * f.sample_bytes;
            v[k] = f.sample_bytes == 1 ? bytes[at] : (bytes[at] << 8) | bytes[at + 1];
        }
        row[i].r = v[0];
        row[i].g = f.grey ? v[0] : v[1];
        row[i].b = f.grey ? v[0] : v[2];
        if (f.alpha && alpha) alpha[i] = v[colours];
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

void read_plain_row(FILE* stream, const format_traits& f, rgb_pixel* row, int cols, sample maxval) {
    for (int i = 0; i < cols; ++i) {
        if (f.bitmap) {
            int c = skip_raster_space(stream);
            if (c != '0' && c != '1') not_a_sample(stream, c);
            row[i].r = row[i].g = row[i].b = (c == '1') ? 0 : 1;
        } else if (f.grey) {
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
    if (first != 'P' || second < '1' || second > '7') {
        if (second == EOF && input.error) read_failed(stream);
        char a[32], b[32], text[160];
        describe_byte(first, a, sizeof a);
        describe_byte(second, b, sizeof b);
        std::snprintf(text, sizeof text,
                      "not a PPM, PGM, PBM or PAM image: bad magic number (%s, %s; expected P1 to P7)", a, b);
        header_error(stream, text);
    }
    int width, height;
    sample top;
    format_traits traits;
    if (magic == PAM_FORMAT)
        read_pam_header(stream, &width, &height, &top, &traits);
    else
        read_pnm_header(stream, magic, &width, &height, &top, &traits);
    check_row_size(stream, width, traits);
    input.traits = traits;
    input.rows = height;
    *cols = width;
    *rows = height;
    *maxval = top;
    *format = magic | (traits.alpha ? PLIVAN_ALPHA_FLAG : 0) | (magic == PAM_FORMAT && traits.grey ? PLIVAN_GREY_FLAG : 0);
}

bool pm_format_packed(int format, sample maxval) {
    return maxval <= 255 && (format == PPM_RAW_FORMAT || format == PAM_FORMAT);
}

const rgb_bytes* ppm_readrawrow(FILE* stream, int cols, sample maxval, int format) {
    (void)format;
    size_t count = static_cast<size_t>(cols) * 3;
    const unsigned char* bytes = raw_bytes(stream, count);
    if (maxval != 255) {
        unsigned top = max_byte(bytes, count);
        if (top > static_cast<unsigned>(maxval)) sample_too_large(stream, top, maxval);
    }
    input.row += 1;
    return reinterpret_cast<const rgb_bytes*>(bytes);
}

const rgb_bytes* ppm_readrawrows(FILE* stream, int cols, sample maxval, int format, int most, int* got) {
    size_t row_bytes = static_cast<size_t>(cols) * 3;
    size_t ready = input.end - input.pos;
    size_t whole = row_bytes > 0 ? ready / row_bytes : 0;
    int count = whole < static_cast<size_t>(most) ? static_cast<int>(whole) : most;
    if (count <= 1) {
        *got = 1;
        return ppm_readrawrow(stream, cols, maxval, format);
    }
    const unsigned char* bytes = input.buffer + input.pos;
    if (maxval != 255) {
        // A sample too large is reported in its own row.
        for (int r = 0; r < count; ++r) {
            unsigned top = max_byte(bytes + r * row_bytes, row_bytes);
            if (top > static_cast<unsigned>(maxval)) {
                input.row += r;
                sample_too_large(stream, top, maxval);
            }
        }
    }
    input.pos += count * row_bytes;
    input.row += count;
    *got = count;
    return reinterpret_cast<const rgb_bytes*>(bytes);
}

void ppm_readppmrow(FILE* stream, rgb_pixel* row, int cols, sample maxval, int format) {
    pam_readpamrow(stream, row, nullptr, cols, maxval, format);
}

void pam_readpamrow(FILE* stream, rgb_pixel* row, sample* alpha, int cols, sample maxval, int format) {
    (void)format;  // the header's record says it all
    const format_traits& f = input.traits;
    if (f.raw && f.bitmap)
        read_raw_pbm_row(stream, row, cols);
    else if (f.raw)
        read_raw_row(stream, f, row, alpha, cols, maxval);
    else
        read_plain_row(stream, f, row, cols, maxval);
    input.row += 1;
}

bool pm_format_has_alpha(int format) {
    return (format & PLIVAN_ALPHA_FLAG) != 0;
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
