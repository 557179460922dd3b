// The broadcast colour limiter: is the composite signal of one colour,
// luma plus and minus the chroma amplitude, within the NTSC or PAL limits,
// and if not, what colour pulls it back inside.
#ifndef LIMIT_H
#define LIMIT_H

#include <cstdint>

#include "plivan.h"

enum limit_status {
    status_below = 0,  // the signal went below the lower limit
    status_above = 1,  // the signal went above the upper limit
    status_legal = 2,  // within both limits; the colour is unchanged
};

void limit_ntsc(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
                limit_status* status);
void limit_pal(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
               limit_status* status);

// PAL limits when pal is nonzero, NTSC otherwise.
// Samples are taken on a scale of 0..255 whatever the image's maxval.
void limit_pixel(rgb_pixel in, int pal, rgb_pixel* corrected, limit_status* status);

// The same on the image's own scale: samples are divided by maxval instead
// of 255 and the results turned back with maxval. With maxval 255 it gives
// exactly what limit_pixel gives.
void limit_pixel_scaled(rgb_pixel in, int pal, sample maxval, rgb_pixel* corrected, limit_status* status);

// The row form: for each of the cols pixels of in, the corrected pixel and
// the status (a limit_status value), exactly as limit_pixel gives them when
// scale is 255, and as limit_pixel_scaled gives them with maxval = scale.
// corrected may be in itself, to correct a row in place.
void limit_row(const rgb_pixel* in, int cols, int pal, sample scale, rgb_pixel* corrected,
               unsigned char* status);

#endif
