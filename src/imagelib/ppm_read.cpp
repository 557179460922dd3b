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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const size_t INPUT_BUFFER_SIZE = 1 << 17;
// Room first taken for a raw row that does not lie whole in the buffer,
// doubled as its bytes come.
const size_t ROW_ROOM_FIRST = 1 << 22;
const int PIPE_BYTES = 1 << 20;

const char* input_name(const ppm_reader* in) {
    return in->name ? in->name : "standard input";
}

// Reads up to size bytes, fewer when that is what the stream has ready;
// 0 at the end of input or on a read error (kept in in->error).
size_t read_some(ppm_reader* in, unsigned char* into, size_t size) {
    int fd = fileno(in->stream);
    if (fd < 0) {  // a stream without a descriptor, such as one in memory
        size_t n = std::fread(into, 1, size, in->stream);
        if (n == 0 && std::ferror(in->stream)) in->error = errno ? errno : EIO;
        return n;
    }
    for (;;) {
        ssize_t n = read(fd, into, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) {
            in->error = errno;
            return 0;
        }
    }
}

bool refill(ppm_reader* in) {
    if (!in->buffer) {
        in->buffer = static_cast<unsigned char*>(pm_allocbuffer(INPUT_BUFFER_SIZE, "input"));
    }
    in->pos = 0;
    in->end = in->error ? 0 : read_some(in, in->buffer, INPUT_BUFFER_SIZE);
    return in->end > 0;
}

// What stopped a read of rows short (the reader's fault): nothing, the end
// of the input or a failed read, a sample above maxval, or in a plain
// raster a byte that is not a sample (fault_sample holds it).
const int FAULT_NONE = 0, FAULT_CUT_SHORT = 1, FAULT_SAMPLE = 2, FAULT_TEXT = 3;

// The next byte of the stream, or EOF.
inline int next_byte(ppm_reader* in) {
    if (in->pos == in->end && !refill(in)) return EOF;
    return in->buffer[in->pos++];
}

// Gives back the byte just read.
inline void put_back(ppm_reader* in) {
    in->pos -= 1;
}

[[noreturn]] void read_failed(ppm_reader* in) {
    pm_errorf("%s: error reading: %s", input_name(in), std::strerror(in->error));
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

[[noreturn]] void header_error(ppm_reader* in, const char* what) {
    pm_errorf("%s: image %ld: %s", input_name(in), in->image, what);
}

[[noreturn]] void raster_error(ppm_reader* in, const char* what) {
    pm_errorf("%s: image %ld, row %d of %d: %s", input_name(in), in->image, in->row + 1,
              in->rows, what);
}

// End of input, or a read error, where more bytes were needed.
[[noreturn]] void header_cut_short(ppm_reader* in, const char* what) {
    if (in->error) read_failed(in);
    char text[128];
    std::snprintf(text, sizeof text, "header cut short: no %s", what);
    header_error(in, text);
}

[[noreturn]] void raster_cut_short(ppm_reader* in) {
    if (in->error) read_failed(in);
    raster_error(in, "raster cut short: unexpected end of input");
}

// Skips the rest of a comment, up to and with the newline that ends it;
// returns that newline, or EOF.
int skip_comment(ppm_reader* in) {
    int c;
    do c = next_byte(in);
    while (c != '\n' && c != EOF);
    return c;
}

// Skips white space and comments; returns the first other byte (or EOF).
int skip_space(ppm_reader* in, const char* what) {
    for (;;) {
        int c = next_byte(in);
        if (c == '#') {
            if (skip_comment(in) == EOF) header_cut_short(in, what);
            continue;
        }
        if (!is_space(c)) return c;
    }
}

[[noreturn]] void not_a_number(ppm_reader* in, const char* what, int c, const char* where) {
    char found[32], text[128];
    describe_byte(c, found, sizeof found);
    std::snprintf(text, sizeof text, "%s is not a number (found %s%s)", what, found, where);
    header_error(in, text);
}

// The digits of a header number from c on (c must be one): their value, at
// most INT_MAX, and in *after the first byte that follows them.
long long read_digits(ppm_reader* in, int c, const char* what, int* after) {
    if (!is_digit(c)) not_a_number(in, what, c, "");
    long long value = 0;
    while (is_digit(c)) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            char text[96];
            std::snprintf(text, sizeof text, "%s is too large (more than %d)", what, INT_MAX);
            header_error(in, text);
        }
        c = next_byte(in);
    }
    *after = c;
    return value;
}

// Reads one header number. For the last number of a raw header, last is
// true and the single white-space byte (or a comment line) after it is
// consumed; otherwise what follows the digits is left in the stream.
int read_header_number(ppm_reader* in, const char* what, bool last) {
    int c = skip_space(in, what);
    if (c == EOF) header_cut_short(in, what);
    long long value = read_digits(in, c, what, &c);
    if (c == '#') {
        if (!last) {
            put_back(in);
        } else {
            skip_comment(in);
        }
    } else if (c != EOF && !is_space(c)) {
        not_a_number(in, what, c, " after its digits");
    } else if (c != EOF && !last) {
        put_back(in);
    }
    return static_cast<int>(value);
}

void check_maxval(ppm_reader* in, long long maxval) {
    if (maxval < 1 || maxval > PPM_MAXMAXVAL) {
        char text[96];
        std::snprintf(text, sizeof text, "maxval %lld is out of range (1 to %d)", maxval, PPM_MAXMAXVAL);
        header_error(in, text);
    }
}

// A raw row of width pixels must have a byte count that fits in memory.
void check_row_size(ppm_reader* in, int width, const pm_format_traits& f) {
    if (f.raw && static_cast<size_t>(width) > SIZE_MAX / (static_cast<size_t>(f.depth) * f.sample_bytes)) {
        char text[96];
        std::snprintf(text, sizeof text, "width %d is too large for a row in memory", width);
        header_error(in, text);
    }
}

// P1 to P6: width, height and (but for bitmaps) maxval, white-space apart.
void read_pnm_header(ppm_reader* in, int magic, int* width, int* height, sample* maxval, pm_format_traits* f) {
    f->bitmap = magic == PBM_PLAIN_FORMAT || magic == PBM_RAW_FORMAT;
    f->raw = magic == PBM_RAW_FORMAT || magic == PGM_RAW_FORMAT || magic == PPM_RAW_FORMAT;
    f->grey = !(magic == PPM_RAW_FORMAT || magic == PPM_PLAIN_FORMAT);
    f->alpha = false;
    f->depth = f->grey ? 1 : 3;
    *width = read_header_number(in, "width", false);
    *height = read_header_number(in, "height", f->raw && f->bitmap);
    int top = 1;
    if (!f->bitmap) {
        top = read_header_number(in, "maxval", f->raw);
        check_maxval(in, top);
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
void skip_line(ppm_reader* in, const char* what) {
    if (skip_comment(in) == EOF) header_cut_short(in, what);
}

// The next keyword of a PAM header: letters, digits and underscores, after
// white space and comment lines.
void read_pam_keyword(ppm_reader* in, char* keyword) {
    int c = skip_space(in, "ENDHDR");
    if (c == EOF) header_cut_short(in, "ENDHDR");
    size_t n = 0;
    while (c != EOF && !is_space(c) && c != '#') {
        // A NUL, which no keyword has, is kept as its escape: the keyword
        // is a string, and a message quotes it whole.
        const char* bytes = c == '\0' ? "\\x00" : nullptr;
        const size_t count = bytes ? 4 : 1;
        if (n + count < PAM_KEYWORD_MAX) {
            if (bytes)
                std::memcpy(keyword + n, bytes, count);
            else
                keyword[n] = static_cast<char>(c);
            n += count;
        }
        c = next_byte(in);
    }
    keyword[n] = '\0';
    if (c != EOF) put_back(in);
}

// "WIDTH 227": a whole number, then only blanks to the end of the line.
long long read_pam_number(ppm_reader* in, const char* what) {
    int c;
    do c = next_byte(in);
    while (is_blank(c));
    if (c == EOF) header_cut_short(in, what);
    long long value = read_digits(in, c, what, &c);
    while (is_blank(c)) c = next_byte(in);
    if (c == EOF) header_cut_short(in, "ENDHDR");
    if (c != '\n') not_a_number(in, what, c, " after its digits");
    return value;
}

void read_pam_header(ppm_reader* in, int* width, int* height, sample* maxval, pm_format_traits* f) {
    // The magic number's line ends here; blanks before its end (a CR of a
    // CR LF among them) are allowed, as on every line of the header.
    int c = next_byte(in);
    while (is_blank(c)) c = next_byte(in);
    if (c != '\n') {
        if (c == EOF) header_cut_short(in, "ENDHDR");
        header_error(in, "PAM header: the magic number P7 must stand alone on its line");
    }
    long long field[PAM_FIELDS];
    bool given[PAM_FIELDS] = {false, false, false, false};
    for (;;) {
        char keyword[PAM_KEYWORD_MAX];
        read_pam_keyword(in, keyword);
        if (std::strcmp(keyword, "ENDHDR") == 0) {
            skip_line(in, "raster");
            break;
        }
        if (std::strcmp(keyword, "TUPLTYPE") == 0) {  // the layout follows DEPTH
            skip_line(in, "ENDHDR");
            continue;
        }
        int k = 0;
        while (k < PAM_FIELDS && std::strcmp(keyword, PAM_FIELD_NAMES[k]) != 0) ++k;
        if (k == PAM_FIELDS) {
            char text[96];
            std::snprintf(text, sizeof text, "PAM header: unknown line '%s'", keyword);
            header_error(in, text);
        }
        if (given[k]) {
            char text[96];
            std::snprintf(text, sizeof text, "PAM header: %s given twice", keyword);
            header_error(in, text);
        }
        field[k] = read_pam_number(in, PAM_FIELD_NAMES[k]);
        given[k] = true;
    }
    for (int k = 0; k < PAM_FIELDS; ++k)
        if (!given[k]) {
            char text[96];
            std::snprintf(text, sizeof text, "PAM header: no %s", PAM_FIELD_NAMES[k]);
            header_error(in, text);
        }
    if (field[PAM_DEPTH] < 1 || field[PAM_DEPTH] > 4) {
        char text[96];
        std::snprintf(text, sizeof text, "depth %lld is not one this reader takes (1 to 4)", field[PAM_DEPTH]);
        header_error(in, text);
    }
    check_maxval(in, field[PAM_MAXVAL]);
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

unsigned char* raw_buffer(ppm_reader* in, size_t bytes) {
    if (bytes > in->raw_size) {
        void* grown = std::realloc(in->raw, bytes);
        if (!grown) pm_nomemory(bytes, "an input row");
        in->raw = static_cast<unsigned char*>(grown);
        in->raw_size = bytes;
    }
    return in->raw;
}

// The next raw row of row_bytes, in place in the buffer when it lies there
// whole, otherwise gathered as the stream gives it; null when the input
// ends or fails first (the fault is noted, and the bytes read of the row
// are lost).
const unsigned char* raw_row_upto(ppm_reader* in, size_t row_bytes) {
    const size_t ready = in->end - in->pos;
    if (ready >= row_bytes) {
        const unsigned char* bytes = in->buffer + in->pos;
        in->pos += row_bytes;
        return bytes;
    }
    // The room grows with the bytes that come: a header may claim a row of
    // gigabytes that the input does not hold, and the memory for it is
    // asked for only as far as the input goes.
    unsigned char* gathered = raw_buffer(in, row_bytes < ROW_ROOM_FIRST ? row_bytes : ROW_ROOM_FIRST);
    if (ready > 0) std::memcpy(gathered, in->buffer + in->pos, ready);
    in->pos = in->end;
    size_t have = ready;
    while (have < row_bytes) {
        size_t n = 0;
        if (row_bytes - have < INPUT_BUFFER_SIZE) {  // the rest comes through the buffer
            if (refill(in)) {
                n = in->end < row_bytes - have ? in->end : row_bytes - have;
                gathered = raw_buffer(in, have + n);
                std::memcpy(gathered + have, in->buffer, n);
                in->pos = n;
            }
        } else {
            if (have == in->raw_size) gathered = raw_buffer(in, have > row_bytes - have ? row_bytes : 2 * have);
            const size_t room = (in->raw_size < row_bytes ? in->raw_size : row_bytes) - have;
            n = in->error ? 0 : read_some(in, gathered + have, room);
        }
        if (n == 0) {
            in->fault = FAULT_CUT_SHORT;
            return nullptr;
        }
        have += n;
    }
    return gathered;
}

// The same where the input must hold the row: a fault ends the run.
const unsigned char* raw_bytes(ppm_reader* in, size_t count) {
    const unsigned char* bytes = raw_row_upto(in, count);
    if (!bytes) raster_cut_short(in);
    return bytes;
}

[[noreturn]] void sample_too_large(ppm_reader* in, long value, sample maxval) {
    char text[96];
    if (value > PPM_MAXMAXVAL)  // a plain sample of more digits than any maxval has
        std::snprintf(text, sizeof text, "sample larger than %d exceeds maxval %d", PPM_MAXMAXVAL, maxval);
    else
        std::snprintf(text, sizeof text, "sample %ld exceeds maxval %d", value, maxval);
    raster_error(in, text);
}

// The first of count raw rows that holds a sample above maxval (count when
// none does), and in *top its largest sample.
int first_row_above(const unsigned char* bytes, size_t row_bytes, int count, sample maxval, unsigned* top) {
    for (int r = 0; r < count; ++r) {
        *top = pm_max_byte(isa_chosen(), bytes + r * row_bytes, row_bytes);
        if (*top > static_cast<unsigned>(maxval)) return r;
    }
    return count;
}

// The bytes of a raw row: a bit a pixel for bitmaps, else its samples.
size_t raw_row_bytes(const pm_format_traits& f, int cols) {
    if (f.bitmap) return (static_cast<size_t>(cols) + 7) / 8;
    return static_cast<size_t>(cols) * f.depth * f.sample_bytes;
}

// The largest sample of a raw row of samples, when one could exceed maxval
// (a sample cannot exceed the largest value its bytes can hold); else 0.
unsigned top_sample(const pm_format_traits& f, const unsigned char* bytes, int cols, sample maxval) {
    if (maxval == 255 || maxval == 65535) return 0;
    const size_t count = static_cast<size_t>(cols) * f.depth;
    return f.sample_bytes == 1 ? pm_max_byte(isa_chosen(), bytes, count)
                               : pm_max_word(isa_chosen(), bytes, count);
}

// The first of count raw rows of the image that holds a sample above
// maxval (count when none does), and in *top its largest sample.
int first_raw_row_above(const pm_format_traits& f, const unsigned char* bytes, int cols, int count, sample maxval,
                        unsigned* top) {
    if (f.bitmap) return count;
    const size_t row_bytes = raw_row_bytes(f, cols);
    for (int r = 0; r < count; ++r) {
        *top = top_sample(f, bytes + r * row_bytes, cols, maxval);
        if (*top > static_cast<unsigned>(maxval)) return r;
    }
    return count;
}

// A raw row's bytes as colour, and alpha when the image has it and alpha
// is not null.
void raw_to_samples(const pm_format_traits& f, const unsigned char* bytes, rgb_pixel* row, sample* alpha, int cols) {
    if (f.bitmap) {
        for (int i = 0; i < cols; ++i) {
            sample v = ((bytes[i >> 3] >> (7 - (i & 7))) & 1) ? 0 : 1;
            row[i].r = v;
            row[i].g = v;
            row[i].b = v;
        }
        return;
    }
    const size_t count = static_cast<size_t>(cols) * f.depth;
    if (!f.grey && !f.alpha) {  // the common case, straight into the row
        pm_widen_samples(isa_chosen(), f.sample_bytes, bytes, count, &row[0].r);
        return;
    }
    // Grey (depth 1), grey and alpha (2), colour and alpha (4).
    pm_spread_samples(isa_chosen(), f.depth, f.sample_bytes, bytes, cols, row, alpha);
}


// Skips white space and comments inside a plain raster; the first other
// byte, or EOF.
int skip_raster_space(ppm_reader* in) {
    for (;;) {
        int c = next_byte(in);
        if (c == '#') c = skip_comment(in);
        if (c == EOF || !is_space(c)) return c;
    }
}

[[noreturn]] void not_a_sample(ppm_reader* in, int c) {
    char found[32], text[96];
    describe_byte(c, found, sizeof found);
    std::snprintf(text, sizeof text, "expected a sample, found %s", found);
    raster_error(in, text);
}

// Faults are noted in the reader, so that the rows before them can be
// written first; each of these returns false.
bool text_fault(ppm_reader* in, int c) {
    in->fault = c == EOF ? FAULT_CUT_SHORT : FAULT_TEXT;
    in->fault_sample = c;
    return false;
}

bool sample_fault(ppm_reader* in, long value, sample maxval) {
    in->fault = FAULT_SAMPLE;
    in->fault_sample = value;
    in->fault_maxval = maxval;
    return false;
}

bool plain_sample(ppm_reader* in, sample maxval, sample* sample_read) {
    int c = skip_raster_space(in);
    if (!is_digit(c)) return text_fault(in, c);
    long value = 0;
    while (is_digit(c)) {  // stops growing once past every maxval
        if (value <= PPM_MAXMAXVAL) value = value * 10 + (c - '0');
        c = next_byte(in);
    }
    if (c != EOF && !is_space(c) && c != '#') return text_fault(in, c);
    if (c != EOF) put_back(in);
    if (value > maxval) return sample_fault(in, value, maxval);
    *sample_read = static_cast<sample>(value);
    return true;
}

// A row of a plain raster; false at a fault.
bool plain_row(ppm_reader* in, const pm_format_traits& f, rgb_pixel* row, int cols, sample maxval) {
    for (int i = 0; i < cols; ++i) {
        if (f.bitmap) {
            int c = skip_raster_space(in);
            if (c != '0' && c != '1') return text_fault(in, c);
            row[i].r = row[i].g = row[i].b = (c == '1') ? 0 : 1;
        } else if (f.grey) {
            if (!plain_sample(in, maxval, &row[i].r)) return false;
            row[i].g = row[i].b = row[i].r;
        } else if (!plain_sample(in, maxval, &row[i].r) || !plain_sample(in, maxval, &row[i].g) ||
                   !plain_sample(in, maxval, &row[i].b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The reader of the stream forms: the last stream they read from.
ppm_reader shared_reader = {};

ppm_reader* reader_of(FILE* stream) {
    if (shared_reader.stream != stream) {
        ppm_reader_close(&shared_reader);
        ppm_reader_open(&shared_reader, stream, nullptr);
    }
    return &shared_reader;
}

void ppm_reader_open(ppm_reader* in, FILE* stream, const char* name) {
    *in = ppm_reader{};
    in->stream = stream;
    in->name = name;
#ifdef F_SETPIPE_SZ
    // A pipe holds 64 KiB by default: the program before it in a pipeline
    // then stops and starts for every few rows. Asked for more, the kernel
    // gives what it allows; refused, the pipe stays as it is.
    int fd = fileno(stream);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
#endif
}

void ppm_reader_close(ppm_reader* in) {
    if (in->image > 0) pm_note_image(nullptr, 0);
    std::free(in->raw);
    std::free(in->buffer);
    *in = ppm_reader{};
}

void pm_input_named(FILE* stream, const char* path) {
    reader_of(stream)->name = path;
}

void pm_input_forget(FILE* stream) {
    if (shared_reader.stream == stream) ppm_reader_close(&shared_reader);
}

void ppm_readppminit_r(ppm_reader* in, int* cols, int* rows, sample* maxval, int* format) {
    in->image += 1;
    pm_note_image(in->name, in->image);
    in->row = 0;
    in->rows = 0;
    int first = next_byte(in);
    if (first == EOF) {
        if (in->error) read_failed(in);
        if (in->image == 1) pm_errorf("%s: empty input, no image", input_name(in));
        header_cut_short(in, "magic number");
    }
    int second = next_byte(in);
    int magic = (first << 8) | second;
    if (first != 'P' || second < '1' || second > '7') {
        if (second == EOF && in->error) read_failed(in);
        char a[32], b[32], text[160];
        describe_byte(first, a, sizeof a);
        describe_byte(second, b, sizeof b);
        std::snprintf(text, sizeof text,
                      "not a PPM, PGM, PBM or PAM image: bad magic number (%s, %s; expected P1 to P7)", a, b);
        header_error(in, text);
    }
    int width, height;
    sample top;
    pm_format_traits traits;
    if (magic == PAM_FORMAT)
        read_pam_header(in, &width, &height, &top, &traits);
    else
        read_pnm_header(in, magic, &width, &height, &top, &traits);
    check_row_size(in, width, traits);
    in->traits = traits;
    in->rows = height;
    *cols = width;
    *rows = height;
    *maxval = top;
    *format = magic | (traits.alpha ? PLIVAN_ALPHA_FLAG : 0) | (magic == PAM_FORMAT && traits.grey ? PLIVAN_GREY_FLAG : 0);
}

bool pm_format_packed(int format, sample maxval) {
    return maxval <= 255 && (format == PPM_RAW_FORMAT || format == PAM_FORMAT);
}

const rgb_bytes* ppm_readrawrow_r(ppm_reader* in, int cols, sample maxval) {
    size_t count = static_cast<size_t>(cols) * 3;
    const unsigned char* bytes = raw_bytes(in, count);
    if (maxval != 255) {
        unsigned top = pm_max_byte(isa_chosen(), bytes, count);
        if (top > static_cast<unsigned>(maxval)) sample_too_large(in, top, maxval);
    }
    in->row += 1;
    return reinterpret_cast<const rgb_bytes*>(bytes);
}

const rgb_bytes* ppm_readrawrows_r(ppm_reader* in, int cols, sample maxval, int most, int* got) {
    size_t row_bytes = static_cast<size_t>(cols) * 3;
    size_t ready = in->end - in->pos;
    size_t whole = row_bytes > 0 ? ready / row_bytes : 0;
    int count = whole < static_cast<size_t>(most) ? static_cast<int>(whole) : most;
    if (count <= 1) {
        *got = 1;
        return ppm_readrawrow_r(in, cols, maxval);
    }
    const unsigned char* bytes = in->buffer + in->pos;
    if (maxval != 255) {
        // A sample too large is reported in its own row, once the rows
        // before it have been taken.
        unsigned top;
        count = first_row_above(bytes, row_bytes, count, maxval, &top);
        if (count == 0) sample_too_large(in, top, maxval);
    }
    in->pos += count * row_bytes;
    in->row += count;
    *got = count;
    return reinterpret_cast<const rgb_bytes*>(bytes);
}


int pam_readrawbytesupto_r(ppm_reader* in, int cols, sample maxval, int count, unsigned char* bytes) {
    const size_t row_bytes = raw_row_bytes(in->traits, cols);
    const size_t total = row_bytes * count;
    in->fault = FAULT_NONE;
    // What the buffer holds first, then straight from the stream.
    size_t ready = in->end - in->pos;
    size_t have = ready < total ? ready : total;
    if (have > 0) std::memcpy(bytes, in->buffer + in->pos, have);
    in->pos += have;
    while (have < total) {
        size_t n = in->error ? 0 : read_some(in, bytes + have, total - have);
        if (n == 0) {
            in->fault = FAULT_CUT_SHORT;
            break;
        }
        have += n;
    }
    int got = row_bytes > 0 ? static_cast<int>(have / row_bytes) : count;
    unsigned top;
    const int sound = first_raw_row_above(in->traits, bytes, cols, got, maxval, &top);
    if (sound < got) {
        sample_fault(in, top, maxval);
        got = sound;
    }
    in->row += got;
    return got;
}

int ppm_readrawrowsupto_r(ppm_reader* in, int cols, sample maxval, int count, rgb_bytes* into) {
    return pam_readrawbytesupto_r(in, cols, maxval, count, reinterpret_cast<unsigned char*>(into));
}

bool pm_format_raw(int format) {
    const int kind = format & 0xffff;
    return kind == PBM_RAW_FORMAT || kind == PGM_RAW_FORMAT || kind == PPM_RAW_FORMAT || kind == PAM_FORMAT;
}

bool pm_format_packed_alpha(int format, sample maxval) {
    return maxval <= 255 && format == (PAM_FORMAT | PLIVAN_ALPHA_FLAG);
}

namespace {

// True when a raw row's largest sample is above maxval, noted as the fault.
bool above_maxval(ppm_reader* in, unsigned top, sample maxval) {
    if (top <= static_cast<unsigned>(maxval)) return false;
    sample_fault(in, top, maxval);
    return true;
}

}  // namespace

int pam_readrawalpharowsupto_r(ppm_reader* in, int cols, sample maxval, int count, rgb_bytes* colour,
                               unsigned char* alpha) {
    const size_t row_bytes = static_cast<size_t>(cols) * 4;
    in->fault = FAULT_NONE;
    int got = 0;
    for (; got < count; ++got) {
        const unsigned char* bytes = raw_row_upto(in, row_bytes);
        if (!bytes) break;
        if (maxval != 255 && above_maxval(in, pm_max_byte(isa_chosen(), bytes, row_bytes), maxval)) break;
        const size_t at = static_cast<size_t>(got) * cols;
        pm_split_alpha_bytes(isa_chosen(), bytes, cols, reinterpret_cast<unsigned char*>(colour + at), alpha + at);
        in->row += 1;
    }
    return got;
}

int pam_readpamrowsupto_r(ppm_reader* in, rgb_pixel* rows, sample* alpha, int cols, sample maxval, int count) {
    const pm_format_traits& f = in->traits;
    in->fault = FAULT_NONE;
    int got = 0;
    for (; got < count; ++got) {
        const size_t at = static_cast<size_t>(got) * cols;
        if (!f.raw) {
            if (!plain_row(in, f, rows + at, cols, maxval)) break;
        } else {
            const unsigned char* bytes = raw_row_upto(in, raw_row_bytes(f, cols));
            if (!bytes) break;
            if (!f.bitmap && above_maxval(in, top_sample(f, bytes, cols, maxval), maxval)) break;
            raw_to_samples(f, bytes, rows + at, alpha ? alpha + at : nullptr, cols);
        }
        in->row += 1;
    }
    return got;
}

void pam_splitalpharows(const unsigned char* bytes, int cols, int count, rgb_bytes* colour, unsigned char* alpha) {
    for (int r = 0; r < count; ++r) {
        const size_t at = static_cast<size_t>(r) * cols;
        pm_split_alpha_bytes(isa_chosen(), bytes + 4 * at, cols, reinterpret_cast<unsigned char*>(colour + at),
                             alpha + at);
    }
}

void ppm_readfault_r(ppm_reader* in) {
    if (in->fault == FAULT_SAMPLE) sample_too_large(in, in->fault_sample, in->fault_maxval);
    if (in->fault == FAULT_TEXT) not_a_sample(in, static_cast<int>(in->fault_sample));
    raster_cut_short(in);
}

size_t pam_rawrowbytes_r(const ppm_reader* in, int cols) {
    return raw_row_bytes(in->traits, cols);
}

void pam_decoderawrows_r(const ppm_reader* in, const unsigned char* bytes, int cols, int count, rgb_pixel* rows,
                         sample* alpha) {
    const size_t row_bytes = raw_row_bytes(in->traits, cols);
    for (int r = 0; r < count; ++r) {
        const size_t at = static_cast<size_t>(r) * cols;
        raw_to_samples(in->traits, bytes + r * row_bytes, rows + at, alpha ? alpha + at : nullptr, cols);
    }
}

void ppm_readppmrow_r(ppm_reader* in, rgb_pixel* row, int cols, sample maxval) {
    pam_readpamrow_r(in, row, nullptr, cols, maxval);
}

void pam_readpamrow_r(ppm_reader* in, rgb_pixel* row, sample* alpha, int cols, sample maxval) {
    if (pam_readpamrowsupto_r(in, row, alpha, cols, maxval, 1) < 1) ppm_readfault_r(in);
}

bool pm_format_has_alpha(int format) {
    return (format & PLIVAN_ALPHA_FLAG) != 0;
}

int pm_peekbyte_r(ppm_reader* in) {
    int c = next_byte(in);
    if (c == EOF) {
        if (in->error) read_failed(in);
        return EOF;
    }
    put_back(in);
    return c;
}

int pm_readbyte_r(ppm_reader* in) {
    int c = next_byte(in);
    if (c == EOF && in->error) read_failed(in);
    return c;
}

size_t pm_readbytes_r(ppm_reader* in, unsigned char* into, size_t count) {
    size_t have = in->end - in->pos < count ? in->end - in->pos : count;
    if (have > 0) std::memcpy(into, in->buffer + in->pos, have);
    in->pos += have;
    while (have < count) {
        size_t n;
        if (count - have < INPUT_BUFFER_SIZE) {  // the rest comes through the buffer
            if (!refill(in)) break;
            n = in->end < count - have ? in->end : count - have;
            std::memcpy(into + have, in->buffer, n);
            in->pos = n;
        } else {
            n = in->error ? 0 : read_some(in, into + have, count - have);
            if (n == 0) break;
        }
        have += n;
    }
    if (have < count && in->error) read_failed(in);
    return have;
}

void ppm_nextimage_r(ppm_reader* in, int* eof) {
    int c;
    do c = next_byte(in);
    while (is_space(c));
    if (c == EOF) {
        if (in->error) read_failed(in);
        *eof = 1;
        pm_note_image(nullptr, 0);
        return;
    }
    put_back(in);
    *eof = 0;
}

// The stream forms.

void ppm_readppminit(FILE* stream, int* cols, int* rows, sample* maxval, int* format) {
    ppm_readppminit_r(reader_of(stream), cols, rows, maxval, format);
}

// The format code is taken back as the caller was given it; the reader's
// record of the header already says all it holds.
void ppm_readppmrow(FILE* stream, rgb_pixel* row, int cols, sample maxval, int format) {
    (void)format;
    ppm_readppmrow_r(reader_of(stream), row, cols, maxval);
}

void ppm_nextimage(FILE* stream, int* eof) {
    ppm_nextimage_r(reader_of(stream), eof);
}
