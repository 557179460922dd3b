// The pictures of a run (the arrowhead and the diamond): a raster of RGB
// pixels with points, lines and labels drawn on it in a small bitmap font of
// our own, and counts of the legal and illegal pixels at each place.
#ifndef PICTURE_H
#define PICTURE_H

#include <cstdint>
#include <string>

#include "pixels.h"
#include "plivan.h"
#include "side_files.h"

struct picture {
    int width, height;
    rgb_pixel* pixels;  // rows top first, black at first
};
void picture_make(int width, int height, picture* p);
void picture_free(picture* p);

// A pixel, where it lies inside the picture.
void picture_put(picture* p, int x, int y, rgb_pixel colour);
// A straight line from one end to the other, both drawn.
void picture_line(picture* p, int x0, int y0, int x1, int y1, rgb_pixel colour);
// The same dashed: dash pixels drawn, dash left out, along the line (solid
// where dash is 0).
void picture_dashed_line(picture* p, int x0, int y0, int x1, int y1, int dash, rgb_pixel colour);

// Text in the font: glyphs 5 x 7 on a cell of 6 x 8, each font pixel
// scale x scale; x and y are the top left of its first cell. Letters, digits
// and % - . : / ( ) + , = and space; lower case is drawn as upper case, and
// anything else as a space.
const int GLYPH_WIDTH = 6, GLYPH_HEIGHT = 8;
void picture_text(picture* p, int x, int y, int scale, const char* text, rgb_pixel colour);
int picture_text_width(const char* text, int scale);

// The place nearest v, halves away from zero, as std::lround gives it,
// without a call for every point plotted: v must lie well within int's
// range (the pictures clamp first). v - trunc(v) is exact.
inline int picture_round(double v) {
    const int whole = static_cast<int>(v);
    const double rest = v - whole;
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

// Counts of the pixels of the run at each place of a picture.
struct picture_counts {
    int width, height;
    uint64_t* legal;
    uint64_t* illegal;
};
void picture_counts_make(int width, int height, const char* what, picture_counts* c);
void picture_counts_free(picture_counts* c);
// Adds the counts of from, of the same size, to those of into.
void picture_counts_add(const picture_counts& from, picture_counts* into);

// The counts as points: legal ones grey, illegal ones orange (drawn over
// the legal), each a square of 2 half + 1 pixels, brighter with the count
// on a logarithmic scale from a level that shows clearly on black for one
// pixel to full for the picture's largest count.
const rgb_pixel LEGAL_POINT = {230, 230, 230};
const rgb_pixel ILLEGAL_POINT = {255, 128, 0};
void picture_points(const picture_counts& c, int half, picture* p);
// Lines a point's square keeps to one side of, so that its mark does not
// cross a line its place does not: a x + b y + c for a pixel (x, y), legal
// points keeping to where each is 0 or less, illegal ones to the side
// their place lies on.
struct picture_sides {
    int count;
    double a[2], b[2], c[2];
};
void picture_points_within(const picture_counts& c, int half, const picture_sides& sides, picture* p);

// Checks that a picture's file can be written (so that a bad path fails
// before any input is read) and is none of the files apart; option names
// the picture's option in the refusal.
void picture_check_file(const char* path, const char* option, const side_files& apart, pm_whole_file* file);

// What the pictures say of the run beside their counts: the input's name,
// the span of its images (by timecode, or by number), and for the
// arrowhead its worst excursion and where it is; each may be empty.
struct picture_caption {
    std::string input, span, worst;
};
// The input and the span at the top right, in small text.
void picture_caption_draw(picture* p, const picture_caption& caption, rgb_pixel colour);
// A count with thousands separators, and its share of total: "12,992
// PIXELS (3.76 %)".
std::string picture_count_text(uint64_t count, uint64_t total);

// The legend's two lines from y on: a legal point's swatch and its text,
// then an illegal point's and its.
void picture_legend(picture* p, int y, int scale, const char* legal, const char* illegal, rgb_pixel colour);

// The picture as the bytes of a PNG file (8-bit RGB, zlib's deflate);
// built without zlib, the run ends saying so. picture_png_built says which.
void picture_png(const picture& p, std::string* png);
bool picture_png_built();

// The picture written whole to the file the run checked at its start: as
// PNG where its name ends in ".png" (any case), else as a raw PPM.
void picture_write(const picture& p, pm_whole_file* file);

#endif
