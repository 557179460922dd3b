// YUV4MPEG2 streams: the header's tags, and frames read whole.
#include "y4m.h"

#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plivan_internal.h"

namespace {

const char MAGIC[] = "YUV4MPEG2 ";
const size_t MAGIC_BYTES = sizeof MAGIC - 1;
const char FRAME_MAGIC[] = "FRAME";
const size_t FRAME_MAGIC_BYTES = sizeof FRAME_MAGIC - 1;
// The planes' memory is first taken this large, and doubled as their bytes
// come: a header may claim frames far larger than the input holds.
const size_t PLANES_ROOM_FIRST = 1 << 22;

struct colour_space {
    const char* name;
    y4m_sampling sampling;
    int depth;
    bool alpha;
};

const colour_space SPACES[] = {
    {"420jpeg", y4m_420, 8, false}, {"420mpeg2", y4m_420, 8, false}, {"420paldv", y4m_420, 8, false},
    {"420", y4m_420, 8, false},     {"422", y4m_422, 8, false},      {"444", y4m_444, 8, false},
    {"444alpha", y4m_444, 8, true}, {"mono", y4m_mono, 8, false},    {"420p10", y4m_420, 10, false},
    {"422p10", y4m_422, 10, false}, {"444p10", y4m_444, 10, false},  {"420p12", y4m_420, 12, false},
    {"422p12", y4m_422, 12, false}, {"444p12", y4m_444, 12, false},  {"420p16", y4m_420, 16, false},
    {"422p16", y4m_422, 16, false}, {"444p16", y4m_444, 16, false},  {"mono16", y4m_mono, 16, false},
};

const char* input_name(const ppm_reader* in) {
    return in->name ? in->name : "standard input";
}

[[noreturn]] void stream_error(ppm_reader* in, const std::string& what) {
    pm_errorf("%s: YUV4MPEG2 stream header: %s", input_name(in), what.c_str());
}


// A header line up to and with its newline into text; false when the input
// ends first (*bytes then says how much came), or when it is longer than
// Y4M_HEADER_MOST (*bytes is then Y4M_HEADER_MOST).
bool read_line(ppm_reader* in, char* text, size_t* bytes) {
    size_t n = 0;
    while (n < Y4M_HEADER_MOST) {
        int c = pm_readbyte_r(in);
        if (c == EOF) break;
        text[n++] = static_cast<char>(c);
        if (c == '\n') {
            *bytes = n;
            return true;
        }
    }
    *bytes = n;
    return false;
}

// A whole number of decimal digits, at most INT_MAX; false otherwise.
bool whole_number(const std::string& text, int* value) {
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

// A ratio N:D of whole numbers; 0:0 says it is not known, and a zero
// denominator is otherwise refused.
bool ratio(const std::string& text, int* num, int* den) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    if (!whole_number(text.substr(0, colon), num) || !whole_number(text.substr(colon + 1), den)) return false;
    return *den != 0 || *num == 0;
}

// A tag as a message shows it: a NUL, which would end the message's text,
// as its escape (the message quotes every other byte).
std::string shown(const std::string& tag) {
    std::string text;
    for (char c : tag) text += c == '\0' ? std::string("\\x00") : std::string(1, c);
    return text;
}

[[noreturn]] void bad_tag(ppm_reader* in, const std::string& tag, const char* why) {
    stream_error(in, "bad tag '" + shown(tag) + "' (" + why + ")");
}

// The tags read, each of which a header gives once (or again alike):
// W, H, C, I, F, A and XCOLORRANGE, in that order.
const char TAGS_READ[] = "WHCIFA";
const int TAGS_KEPT = sizeof TAGS_READ;  // the six letters and XCOLORRANGE

// The tag's place among the tags read, or -1 for another X tag.
int tag_index(const std::string& tag) {
    if (tag[0] == 'X') return tag.compare(1, 11, "COLORRANGE=") == 0 ? TAGS_KEPT - 1 : -1;
    const char* at = std::strchr(TAGS_READ, tag[0]);
    return at && *at ? static_cast<int>(at - TAGS_READ) : -1;
}

void read_tag(ppm_reader* in, const std::string& tag, y4m_header* h, bool* have_cols, bool* have_rows,
              const colour_space** space, std::string seen[TAGS_KEPT]) {
    const int index = tag_index(tag);
    if (index >= 0) {
        // A stream cannot be two sizes, or two colour spaces: the last
        // value would win unseen.
        if (!seen[index].empty() && seen[index] != tag)
            bad_tag(in, tag, ("given before as '" + shown(seen[index]) + "'").c_str());
        seen[index] = tag;
    }
    const std::string value = tag.substr(1);
    switch (tag[0]) {
    case 'W':
        if (!whole_number(value, &h->cols) || h->cols == 0) bad_tag(in, tag, "the width is a whole number from 1");
        *have_cols = true;
        return;
    case 'H':
        if (!whole_number(value, &h->rows) || h->rows == 0) bad_tag(in, tag, "the height is a whole number from 1");
        *have_rows = true;
        return;
    case 'C':
        for (const colour_space& s : SPACES)
            if (value == s.name) {
                *space = &s;
                return;
            }
        bad_tag(in, tag,
                "colour spaces read: 420jpeg, 420mpeg2, 420paldv, 420, 422, 444, 444alpha, mono, 420p10, "
                "422p10, 444p10, 420p12, 422p12, 444p12, 420p16, 422p16, 444p16, mono16");
    case 'I':
        if (value == "m") bad_tag(in, tag, "frames of mixed interlacing are not read");
        if (value != "p" && value != "t" && value != "b" && value != "?")
            bad_tag(in, tag, "interlacing is p, t, b or ?");
        h->interlace = value[0];
        return;
    case 'F':
        if (!ratio(value, &h->rate_num, &h->rate_den)) bad_tag(in, tag, "a frame rate is N:D, or 0:0");
        return;
    case 'A': {
        int num, den;
        if (!ratio(value, &num, &den)) bad_tag(in, tag, "a pixel aspect is N:D, or 0:0");
        return;
    }
    case 'X':
        if (value.compare(0, 11, "COLORRANGE=") == 0) {
            if (value == "COLORRANGE=LIMITED")
                h->range = y4m_range_limited;
            else if (value == "COLORRANGE=FULL")
                h->range = y4m_range_full;
            else
                bad_tag(in, tag, "the colour range is LIMITED or FULL");
        }
        return;  // other extensions are kept in the header, and not read
    default:
        bad_tag(in, tag, "tags are W, H, C, I, F, A and X");
    }
}

// A frame's planes of so many bytes, with room for them: true when the
// size fits memory at all.
bool plane_bytes(uint64_t samples, int sample_bytes, uint64_t* bytes) {
    if (samples > (UINT64_MAX >> 2)) return false;
    *bytes = samples * static_cast<uint64_t>(sample_bytes);
    return true;
}

// Where in the planes a byte offset lies, for a message about a frame cut
// short: the plane's name and the row.
std::string where_in_planes(const y4m_header& h, size_t offset) {
    const char* names[] = {"Y", "Cb", "Cr", "alpha"};
    size_t starts[] = {0, h.luma_bytes, h.luma_bytes + h.chroma_bytes, h.luma_bytes + 2 * h.chroma_bytes};
    int plane = 0;
    for (int p = 1; p < 4; ++p)
        if (offset >= starts[p] && (p < 3 ? h.sampling != y4m_mono : h.alpha)) plane = p;
    if (h.sampling == y4m_mono) plane = 0;
    const bool chroma = plane == 1 || plane == 2;
    const size_t row_bytes = static_cast<size_t>(chroma ? h.chroma_cols : h.cols) * h.sample_bytes;
    const long long row = static_cast<long long>((offset - starts[plane]) / row_bytes) + 1;
    return std::string(names[plane]) + " plane, row " + std::to_string(row) + " of " +
           std::to_string(chroma ? h.chroma_rows : h.rows);
}

// True when a frame's words of 10 or 12 bits hold a value above the
// depth's largest, with *what naming the first such sample: its value
// cannot be said in the stream's depth (0xFFFF in a 10-bit stream would be
// judged as 1023 in one place and as something else in another).
bool beyond_depth(const y4m_header& h, const y4m_frame& f, std::string* what) {
    const uint16_t top = static_cast<uint16_t>((1u << h.depth) - 1);
    const size_t words = h.frame_bytes / 2;
    const uint16_t* w = reinterpret_cast<const uint16_t*>(f.planes);
    // Any word above the top has a bit above the depth: the words' bits
    // together tell (a plain or, which every processor does in vectors).
    uint16_t bits = 0;
    for (size_t i = 0; i < words; ++i) bits |= w[i];
    if (bits <= top) return false;
    size_t i = 0;
    while (w[i] <= top) ++i;
    *what = "sample " + std::to_string(w[i]) + " in the " + where_in_planes(h, 2 * i) + ", is above " +
            std::to_string(top) + ", the largest of " + std::to_string(h.depth) + " bits";
    return true;
}

}  // namespace

bool y4m_next_is_stream(ppm_reader* reader) {
    return pm_peekbyte_r(reader) == 'Y';
}

void y4m_readheader_r(ppm_reader* in, y4m_header* h) {
    *h = y4m_header{};
    h->interlace = '?';
    size_t bytes;
    const bool whole = read_line(in, h->text, &bytes);
    if (bytes < MAGIC_BYTES || std::memcmp(h->text, MAGIC, MAGIC_BYTES) != 0) {
        if (bytes == 0) stream_error(in, "empty input, no stream");
        stream_error(in, "not a YUV4MPEG2 stream: it does not begin with \"YUV4MPEG2 \"");
    }
    if (!whole) {
        if (bytes == Y4M_HEADER_MOST)
            stream_error(in, "longer than " + std::to_string(Y4M_HEADER_MOST) + " bytes");
        stream_error(in, "cut short: the input ends before its newline");
    }
    h->text_bytes = bytes;
    const std::string line(h->text + MAGIC_BYTES, bytes - MAGIC_BYTES - 1);
    bool have_cols = false, have_rows = false;
    const colour_space* space = &SPACES[0];  // 420jpeg when no C tag says otherwise
    std::string seen[TAGS_KEPT];
    size_t at = 0;
    while (at <= line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) read_tag(in, line.substr(at, end - at), h, &have_cols, &have_rows, &space, seen);
        at = end + 1;
    }
    if (!have_cols) stream_error(in, "no W tag (the width)");
    if (!have_rows) stream_error(in, "no H tag (the height)");
    h->space = space->name;
    h->sampling = space->sampling;
    h->depth = space->depth;
    h->alpha = space->alpha;
    h->sample_bytes = h->depth > 8 ? 2 : 1;
    h->chroma_cols = h->sampling == y4m_444 ? h->cols : h->sampling == y4m_mono ? 0 : h->cols / 2 + (h->cols & 1);
    h->chroma_rows = h->sampling == y4m_444 || h->sampling == y4m_422 ? h->rows
                     : h->sampling == y4m_mono                        ? 0
                                                                      : h->rows / 2 + (h->rows & 1);
    const uint64_t pixels = static_cast<uint64_t>(h->cols) * static_cast<uint64_t>(h->rows);
    const uint64_t chroma = static_cast<uint64_t>(h->chroma_cols) * static_cast<uint64_t>(h->chroma_rows);
    uint64_t luma_bytes = 0, chroma_bytes = 0;
    bool fits =
        plane_bytes(pixels, h->sample_bytes, &luma_bytes) && plane_bytes(chroma, h->sample_bytes, &chroma_bytes);
    const uint64_t total = luma_bytes * (h->alpha ? 2 : 1) + 2 * chroma_bytes;
    if (!fits || total > static_cast<uint64_t>(PTRDIFF_MAX) / 2)
        stream_error(in, "a frame of " + std::to_string(h->cols) + " x " + std::to_string(h->rows) + " " +
                             h->space + " is too large to hold in memory (its size overflows)");
    h->luma_bytes = static_cast<size_t>(luma_bytes);
    h->chroma_bytes = static_cast<size_t>(chroma_bytes);
    h->frame_bytes = static_cast<size_t>(total);
}

namespace {

// Reads the next frame into f: 1, or 0 at the end of the input, or -1 with
// *fault the message of what is wrong (the input's name and the frame's
// number before it).
int read_frame(ppm_reader* in, const y4m_header& h, y4m_frame* f, bool check_depth, std::string* fault) {
    if (pm_peekbyte_r(in) == EOF) {
        pm_note_frame(nullptr, 0);
        return 0;
    }
    f->number += 1;
    // Memory taken for the frame (its planes, the pass's rows) is named
    // with it when it runs short.
    pm_note_frame(in->name, f->number);
    f->input = in->name;
    const std::string where = std::string(input_name(in)) + ": frame " + std::to_string(f->number) + ": ";
    size_t bytes;
    const bool whole = read_line(in, f->text, &bytes);
    const bool magic = bytes >= FRAME_MAGIC_BYTES + 1 && std::memcmp(f->text, FRAME_MAGIC, FRAME_MAGIC_BYTES) == 0 &&
                       (f->text[FRAME_MAGIC_BYTES] == ' ' || f->text[FRAME_MAGIC_BYTES] == '\n');
    if (!magic) {
        if (!whole && bytes < FRAME_MAGIC_BYTES + 1 && std::memcmp(f->text, FRAME_MAGIC, bytes) == 0)
            *fault = where + "frame header cut short: the input ends before its newline";
        else
            *fault = where + "frame header is not FRAME (the input is not a whole YUV4MPEG2 frame here)";
        return -1;
    }
    if (!whole) {
        if (bytes == Y4M_HEADER_MOST)
            *fault = where + "frame header longer than " + std::to_string(Y4M_HEADER_MOST) + " bytes";
        else
            *fault = where + "frame header cut short: the input ends before its newline";
        return -1;
    }
    f->text_bytes = bytes;
    size_t have = 0;
    while (have < h.frame_bytes) {
        if (f->room < h.frame_bytes && have == f->room) {
            size_t grown = f->room == 0 ? PLANES_ROOM_FIRST : 2 * f->room;
            if (grown > h.frame_bytes) grown = h.frame_bytes;
            void* planes = std::realloc(f->planes, grown);
            if (!planes) {
                *fault = where + "cannot allocate " + std::to_string(grown) + " bytes for the frame: out of memory";
                return -1;
            }
            f->planes = static_cast<unsigned char*>(planes);
            f->room = grown;
        }
        const size_t want = (f->room < h.frame_bytes ? f->room : h.frame_bytes) - have;
        const size_t got = pm_readbytes_r(in, f->planes + have, want);
        have += got;
        if (got < want) {
            *fault = where + "frame cut short in the " + where_in_planes(h, have) + ": unexpected end of input (" +
                     std::to_string(have) + " of its " + std::to_string(h.frame_bytes) + " bytes)";
            return -1;
        }
    }
    if (check_depth && h.depth > 8 && h.depth < 16 && beyond_depth(h, *f, fault)) {
        *fault = where + *fault;
        return -1;
    }
    return 1;
}

}  // namespace

bool y4m_readframe_r(ppm_reader* in, const y4m_header& h, y4m_frame* f) {
    std::string fault;
    const int got = read_frame(in, h, f, true, &fault);
    if (got < 0) pm_error(fault.c_str());
    return got > 0;
}

bool y4m_readframe_held_r(ppm_reader* in, const y4m_header& h, y4m_frame* f, bool* faulty) {
    std::string fault;
    const int got = read_frame(in, h, f, false, &fault);
    *faulty = got < 0;
    if (got < 0) std::snprintf(f->fault, sizeof f->fault, "%s", fault.c_str());
    return got > 0;
}

bool y4m_frame_check_depth(const y4m_header& h, y4m_frame* f) {
    std::string what;
    if (!(h.depth > 8 && h.depth < 16 && beyond_depth(h, *f, &what))) return true;
    std::snprintf(f->fault, sizeof f->fault, "%s: frame %ld: %s", f->input ? f->input : "standard input", f->number,
                  what.c_str());
    return false;
}

void y4m_frame_free(y4m_frame* f) {
    std::free(f->planes);
    f->planes = nullptr;
    f->room = 0;
}

void y4m_writeheader_r(ppm_writer* w, const y4m_header& h) {
    ppm_writerawbytes_r(w, reinterpret_cast<const unsigned char*>(h.text), h.text_bytes, 1);
}

void y4m_writeframe_r(ppm_writer* w, const y4m_header& h, const y4m_frame& f) {
    ppm_writerawbytes_r(w, reinterpret_cast<const unsigned char*>(f.text), f.text_bytes, 1);
    ppm_writerawbytes_r(w, f.planes, h.frame_bytes, 1);
}
