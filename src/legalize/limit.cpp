// Every step is IEEE double arithmetic, each intermediate rounded to double
// and each sum taken left to right as written: the verdicts at the limits
// (pure white's Y + S rounds to exactly 1.0 and so stays legal in NTSC)
// depend on it. The build forbids fused multiply-add for this reason.
#include "limit.h"

#include <cmath>

#include "limit_params.h"

namespace {

// scale is the sample value of full level: samples are divided by it on the
// way in and the results multiplied by it on the way out.
void limit_with(const limit_params& p, double scale, int32_t R, int32_t G, int32_t B, int32_t* r_out,
                int32_t* g_out, int32_t* b_out, limit_status* status) {
    double r = R / scale;
    double g = G / scale;
    double b = B / scale;
    double y = (p.y_r * r + p.y_g * g) + p.y_b * b;
    double c1 = (p.c1_r * r + p.c1_g * g) + p.c1_b * b;
    double c2 = (p.c2_r * r + p.c2_g * g) + p.c2_b * b;
    double s = std::sqrt(c1 * c1 + c2 * c2);

    double y_new, k;
    double high = y + s;
    if (p.upper_inclusive ? high >= p.upper : high > p.upper) {
        *status = status_above;
        y_new = y - (high - p.upper) * 0.5;
        k = (p.upper_target - y_new) / s;
    } else if (y - s <= -p.lower) {
        *status = status_below;
        y_new = y + ((s - y) - p.lower) * 0.5;
        k = (y_new + p.lower_target) / s;
    } else {
        *status = status_legal;
        *r_out = R;
        *g_out = G;
        *b_out = B;
        return;
    }
    // A grey has no chroma to scale: it keeps none, and only luma moves.
    if (s == 0.0) k = 0.0;

    double c1_new = c1 * k;
    double c2_new = c2 * k;
    *r_out = to_sample(((y_new + p.r_c1 * c1_new) + p.r_c2 * c2_new) * scale);
    *g_out = to_sample(((y_new + p.g_c1 * c1_new) + p.g_c2 * c2_new) * scale);
    *b_out = to_sample(((y_new + p.b_c1 * c1_new) + p.b_c2 * c2_new) * scale);
}

}  // namespace

void limit_ntsc(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
                limit_status* status) {
    limit_with(NTSC_PARAMS, SAMPLE_SCALE, r, g, b, r_out, g_out, b_out, status);
}

void limit_pal(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
               limit_status* status) {
    limit_with(PAL_PARAMS, SAMPLE_SCALE, r, g, b, r_out, g_out, b_out, status);
}

void limit_pixel(rgb_pixel in, int pal, rgb_pixel* corrected, limit_status* status) {
    if (pal)
        limit_pal(in.r, in.g, in.b, &corrected->r, &corrected->g, &corrected->b, status);
    else
        limit_ntsc(in.r, in.g, in.b, &corrected->r, &corrected->g, &corrected->b, status);
}

void limit_pixel_scaled(rgb_pixel in, int pal, sample maxval, rgb_pixel* corrected, limit_status* status) {
    limit_with(pal ? PAL_PARAMS : NTSC_PARAMS, static_cast<double>(maxval), in.r, in.g, in.b, &corrected->r, &corrected->g,
               &corrected->b, status);
}
