// Points, lines and text on the run's pictures.
#include "picture.h"

#include <cstring>
#include <string>

#include <strings.h>
#ifdef TVLEGAL_ZLIB
#include <zlib.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The font: for each character of GLYPH_CHARACTERS, seven rows of five
// pixels, the leftmost in bit 4.
const char GLYPH_CHARACTERS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ%-.:/()+,=";
// The rows stand in the order of GLYPH_CHARACTERS, because glyph_of uses a character's index there
// as the index here. A new glyph goes at the same place in both.
const unsigned char GLYPHS[][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
};
// The 1 taken off is the string's terminating zero. This checks the number of glyphs, not their
// order.
static_assert(sizeof GLYPHS / sizeof GLYPHS[0] == sizeof GLYPH_CHARACTERS - 1, "a glyph for each character");

// The glyph of a character, or null for a space.
const unsigned char* glyph_of(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // strchr also finds the terminating zero, which would give an index one past the last glyph.
    if (c == '\0') return nullptr;
    const char* at = std::strchr(GLYPH_CHARACTERS, c);
    // A character the font lacks gives null too, so picture_text leaves its cell blank.
    return at ? GLYPHS[at - GLYPH_CHARACTERS] : nullptr;
}

// The brightest and dimmest levels of a point: a single pixel's shows
// clearly on black.
const int DIMMEST_POINT = 120;

// The count must be 1 or more, as its logarithm is taken. With a largest count of 1000, a count of
// 10 lies a third of the way up: 120 + 135 / 3 = 165.
int brightness(uint64_t count, double log_most) {
    // A largest count of 1 has logarithm 0: every point is then drawn at full level, and the
    // division by 0 is avoided.
    if (log_most <= 0.0) return 255;
    const long v = std::lround(DIMMEST_POINT + (255 - DIMMEST_POINT) * (std::log(static_cast<double>(count)) / log_most));
    return v < DIMMEST_POINT ? DIMMEST_POINT : v > 255 ? 255 : static_cast<int>(v);
}

// Whole-number division rounds down: the illegal orange at the dimmest level, 120, becomes (120,
// 60, 0). Blue stays 0 and red above green, which is_illegal_point relies on.
rgb_pixel scaled(rgb_pixel full, int level) {
    return {full.r * level / 255, full.g * level / 255, full.b * level / 255};
}

// True for the orange of an illegal point, at any brightness.
bool is_illegal_point(rgb_pixel c) {
    // Legal greys have three equal channels and black has red equal to green, so neither passes.
    // Changing either point colour means checking this test again.
    return c.b == 0 && c.r > c.g;
}

// A point's square. Its pixels take the brighter of its level and the one
// there, and an illegal point's take the place of legal ones.
// With sides, only its pixels on the side of each line that the point's
// kind keeps to.
void put_square(picture* p, int x, int y, int half, rgb_pixel colour, const picture_sides& sides) {
    const bool illegal = is_illegal_point(colour);
    // The side each line is kept to: a legal point the inside (0 or less),
    // an illegal one the side its place lies on.
    double keep[2] = {-1.0, -1.0};
    // An illegal point whose place is exactly on a line counts as lying on the inside.
    for (int k = 0; k < sides.count; ++k)
        keep[k] = illegal ? (sides.a[k] * x + sides.b[k] * y + sides.c[k] > 0 ? 1.0 : -1.0) : -1.0;
    for (int dy = -half; dy <= half; ++dy)
        for (int dx = -half; dx <= half; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || px >= p->width || py < 0 || py >= p->height) continue;
            bool crosses = false;
            // A pixel exactly on a line gives 0 and is kept. For the line x - 10, a legal point at
            // x = 9 with half 2 fills 7 to 10; at 11 the product is -1, so that column is left
            // out.
            for (int k = 0; k < sides.count; ++k)
                crosses |= (sides.a[k] * px + sides.b[k] * py + sides.c[k]) * keep[k] < 0.0;
            if (crosses) continue;
            rgb_pixel& there = p->pixels[static_cast<size_t>(py) * p->width + px];
            // The sum of the channels serves as brightness. A brighter legal colour would also
            // replace an illegal one here, so the illegal points have to be drawn last.
            if ((illegal && !is_illegal_point(there)) || colour.r + colour.g + colour.b > there.r + there.g + there.b)
                there = colour;
        }
}

}  // namespace

void picture_make(int width, int height, picture* p) {
    p->width = width;
    p->height = height;
    p->pixels = static_cast<rgb_pixel*>(pm_alloc(static_cast<size_t>(width) * height, sizeof(rgb_pixel), "a picture"));
    // The black matters beyond looks: put_square compares each new point with the pixel already
    // there.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) p->pixels[i] = {0, 0, 0};
}

void picture_free(picture* p) {
    pm_free(p->pixels);
    p->pixels = nullptr;
}

void picture_put(picture* p, int x, int y, rgb_pixel colour) {
    // Clipping here lets the lines, text and swatches run past the edges without checks of their
    // own.
    if (x >= 0 && x < p->width && y >= 0 && y < p->height) p->pixels[static_cast<size_t>(y) * p->width + x] = colour;
}

void picture_line(picture* p, int x0, int y0, int x1, int y1, rgb_pixel colour) {
    picture_dashed_line(p, x0, y0, x1, y1, 0, colour);
}

// Bresenham's line, in whole numbers: err tracks the distance from the true line, with dy held
// negative so that one loop serves all directions. From (0, 0) to (3, 1) it draws (0, 0), (1, 0),
// (2, 1) and (3, 1).
void picture_dashed_line(picture* p, int x0, int y0, int x1, int y1, int dash, rgb_pixel colour) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int n = 0;; ++n) {
        // The test for 0 comes first, since n / dash would divide by it. With a dash of 3, pixels
        // 0 to 2 are drawn, 3 to 5 left out, and so on.
        if (dash == 0 || n / dash % 2 == 0) picture_put(p, x0, y0, colour);
        // Tested after drawing, so the far end is drawn too, and a line whose ends coincide is one
        // pixel.
        if (x0 == x1 && y0 == y1) return;
        // Taken once, before err changes, so that both tests judge the same position; a diagonal
        // step passes both.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void picture_text(picture* p, int x, int y, int scale, const char* text, rgb_pixel colour) {
    for (int i = 0; text[i]; ++i) {
        const unsigned char* glyph = glyph_of(text[i]);
        if (!glyph) continue;
        // The place comes from the index in the text, so characters without a glyph still take up
        // a cell and the text agrees with picture_text_width.
        const int left = x + i * GLYPH_WIDTH * scale;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph[row] & (0x10 >> col))
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            picture_put(p, left + col * scale + sx, y + row * scale + sy, colour);
    }
}

int picture_text_width(const char* text, int scale) {
    const int n = static_cast<int>(std::strlen(text));
    // The blank column at the right of the last cell is not counted: two characters at scale 1 are
    // 2 * 6 - 1 = 11 pixels wide.
    return n > 0 ? (n * GLYPH_WIDTH - 1) * scale : 0;
}

void picture_counts_make(int width, int height, const char* what, picture_counts* c) {
    c->width = width;
    c->height = height;
    const size_t cells = static_cast<size_t>(width) * height;
    // calloc sets the counts to 0, as both adding and drawing expect.
    c->legal = static_cast<uint64_t*>(std::calloc(cells, sizeof(uint64_t)));
    c->illegal = static_cast<uint64_t*>(std::calloc(cells, sizeof(uint64_t)));
    if (!c->legal || !c->illegal) pm_nomemory(2 * cells * sizeof(uint64_t), what);
}

void picture_counts_free(picture_counts* c) {
    std::free(c->legal);
    std::free(c->illegal);
    // With both null, freeing the counts a second time does nothing.
    c->legal = c->illegal = nullptr;
}

void picture_counts_add(const picture_counts& from, picture_counts* into) {
    // The size is taken from into alone, so from must have at least as many cells, and the same
    // width for its places to match.
    const size_t cells = static_cast<size_t>(into->width) * into->height;
    for (size_t i = 0; i < cells; ++i) {
        into->legal[i] += from.legal[i];
        into->illegal[i] += from.illegal[i];
    }
}

void picture_points(const picture_counts& c, int half, picture* p) {
    // The empty braces set the number of lines to 0, so no pixel of a square is held back.
    picture_points_within(c, half, picture_sides{}, p);
}

void picture_points_within(const picture_counts& c, int half, const picture_sides& sides, picture* p) {
    const size_t cells = static_cast<size_t>(c.width) * c.height;
    // One largest count serves both kinds, so that equal counts of legal and illegal pixels get
    // the same level.
    uint64_t most = 0;
    for (size_t i = 0; i < cells; ++i) {
        most = c.legal[i] > most ? c.legal[i] : most;
        most = c.illegal[i] > most ? c.illegal[i] : most;
    }
    const double log_most = most > 0 ? std::log(static_cast<double>(most)) : 0.0;
    // Legal first, because put_square lets the brighter colour win: even the dimmest grey, 3 * 108
    // = 324, sums to more than the dimmest orange, 120 + 60 = 180, and would cover it if drawn
    // later.
    for (const uint64_t* counts : {c.legal, c.illegal}) {
        const rgb_pixel full = counts == c.legal ? LEGAL_POINT : ILLEGAL_POINT;
        // Cells run row by row: with a width of 10, cell 25 is x = 5, y = 2. Empty cells are
        // skipped, which also keeps 0 out of brightness's logarithm.
        for (size_t i = 0; i < cells; ++i)
            if (counts[i] > 0)
                put_square(p, static_cast<int>(i % c.width), static_cast<int>(i / c.width), half,
                           scaled(full, brightness(counts[i], log_most)), sides);
    }
}

void picture_check_file(const char* path, const char* option, const side_files& apart, pm_whole_file* file) {
    int same;
    pm_whole_file_check(path, apart.id, apart.count, &same, file);
    // A value of 0 or more is the index of the file that path coincides with, so the ids and
    // descriptions in apart must be in the same order.
    if (same >= 0) refuse_side_file(option, path, apart.what[same]);
}

void picture_caption_draw(picture* p, const picture_caption& caption, rgb_pixel colour) {
    int y = 4;
    for (const std::string* line : {&caption.input, &caption.span}) {
        // As much of the line's end as fits in half the width.
        std::string text = *line;
        // In a picture 640 wide that is 640 / 2 / 6 = 53 characters.
        const size_t room = static_cast<size_t>(p->width / 2 / GLYPH_WIDTH);
        if (text.size() > room) text = text.substr(text.size() - room);
        // Each line is set against the right margin of 4 pixels by its own width. An empty one
        // draws nothing but still takes its row, so the span stays in the second.
        picture_text(p, p->width - 4 - picture_text_width(text.c_str(), 1), y, 1, text.c_str(), colour);
        y += GLYPH_HEIGHT + 1;
    }
}

std::string picture_count_text(uint64_t count, uint64_t total) {
    std::string digits = std::to_string(count), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in 12992 before the third
        // digit. The test on i keeps one from leading a number such as 123456.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    char share[32];
    // A total of 0 gives a share of 0.00 instead of a division by 0.
    std::snprintf(share, sizeof share, " PIXELS (%.2f %%)", total ? 100.0 * static_cast<double>(count) / total : 0.0);
    return text + share;
}

void picture_legend(picture* p, int y, int scale, const char* legal, const char* illegal, rgb_pixel colour) {
    const int line_height = (GLYPH_HEIGHT * scale) + 4;
    for (int line = 0; line < 2; ++line, y += line_height) {
        const rgb_pixel swatch = line == 0 ? LEGAL_POINT : ILLEGAL_POINT;
        // The swatch is as tall as a glyph, 7 font pixels, and the text starts 10 font pixels from
        // its left edge, which leaves a gap of 3.
        for (int dy = 0; dy < 7 * scale; ++dy)
            for (int dx = 0; dx < 7 * scale; ++dx) picture_put(p, 4 + dx, y + dy, swatch);
        picture_text(p, 4 + 10 * scale, y, scale, line == 0 ? legal : illegal, colour);
    }
}

#ifdef TVLEGAL_ZLIB
namespace {

// PNG's numbers have the highest byte first: 258 is written as 0, 0, 1, 2.
void put_word(uint32_t v, std::string* out) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift & 0xff));
}

// A chunk: its length, type and data, and the CRC of type and data.
void put_chunk(const char* type, const std::string& data, std::string* out) {
    // The length counts the data alone, while the CRC below also covers the four letters of the
    // type.
    put_word(static_cast<uint32_t>(data.size()), out);
    const std::string body = std::string(type, 4) + data;
    out->append(body);
    put_word(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))),
             out);
}

}  // namespace

bool picture_png_built() {
    return true;
}

void picture_png(const picture& p, std::string* png) {
    // Each row a filter byte (none) and its samples.
    const size_t row_bytes = 1 + 3 * static_cast<size_t>(p.width);
    // Filling with zeros already sets each row's filter byte to 0, so the loop writes only the
    // samples.
    std::string raw(row_bytes * static_cast<size_t>(p.height), '\0');
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const rgb_pixel& c = p.pixels[static_cast<size_t>(y) * p.width + x];
            // The 1 steps over the filter byte. In a picture 2 wide a row has 7 bytes, so pixel
            // (1, 1) starts at 7 + 1 + 3 = 11.
            char* at = &raw[y * row_bytes + 1 + 3 * static_cast<size_t>(x)];
            at[0] = static_cast<char>(c.r);
            at[1] = static_cast<char>(c.g);
            at[2] = static_cast<char>(c.b);
        }
    // The bound is enough for any outcome, so compress2 cannot run out of room; it then replaces
    // packed_size with the length it used.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK)
        pm_nomemory(packed.size(), "a picture's PNG");
    // Without the cut the IDAT chunk would carry the unused zeros of the buffer.
    packed.resize(packed_size);
    *png = std::string("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_word(static_cast<uint32_t>(p.width), &header);
    put_word(static_cast<uint32_t>(p.height), &header);
    // The length is given because the bytes include zeros, at which a plain literal would end.
    // With the two sizes the header has the 13 bytes IHDR needs.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
    put_chunk("IHDR", header, png);
    put_chunk("IDAT", packed, png);
    put_chunk("IEND", "", png);
}
#else
bool picture_png_built() {
    return false;
}

void picture_png(const picture&, std::string*) {
    pm_error("PNG pictures need zlib, and this tvlegal was built without it: give a name that does not end in "
             ".png for a PPM picture");
}
#endif

void picture_write(const picture& p, pm_whole_file* whole) {
    const size_t length = std::strlen(whole->path);
    // The length is tested first, so that the pointer never falls before the start of a short
    // path.
    if (length >= 4 && strcasecmp(whole->path + length - 4, ".png") == 0) {
        std::string png;
        // The PNG is made complete in memory before the file is opened, so a failure to compress
        // comes before any output.
        picture_png(p, &png);
        FILE* file = pm_whole_file_open(whole);
        std::fwrite(png.data(), 1, png.size(), file);
        pm_whole_file_close(whole);
        return;
    }
    FILE* file = pm_whole_file_open(whole);
    ppm_writer writer;
    ppm_writer_open(&writer, file);
    ppm_writeppminit_r(&writer, p.width, p.height, 255);
    for (int row = 0; row < p.height; ++row)
        ppm_writeppmrow_r(&writer, p.pixels + static_cast<size_t>(row) * p.width, p.width, 255);
    // The writer is closed before the file it writes to.
    ppm_writer_close(&writer);
    pm_whole_file_close(whole);
}
