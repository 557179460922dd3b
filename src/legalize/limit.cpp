// Every step is IEEE double arithmetic, each intermediate rounded to double
// and each sum taken left to right as written: the verdicts at the limits
// (pure white's Y + S rounds to exactly 1.0 and so stays legal in NTSC)
// depend on it. The build forbids fused multiply-add for this reason.
#include "limit.h"

#include <cmath>

namespace {

struct limit_params {
    // Y, C1 and C2 from r, g, b.
    double y_r, y_g, y_b;
    double c1_r, c1_g, c1_b;
    double c2_r, c2_g, c2_b;
    double upper;         // H
    bool upper_inclusive; // Y + S == H counts as above
    double upper_target;  // Th
    double lower;         // L: below when Y - S <= -L
    double lower_target;  // Tl
    // R, G and B from Y', C1', C2' (the weight of Y' is 1).
    double r_c1, r_c2;
    double g_c1, g_c2;
    double b_c1, b_c2;
};

// NTSC: Y, I, Q.
const limit_params NTSC = {
    0.299, 0.587, 0.114,
    0.596, -0.274, -0.322,
    0.211, -0.523, 0.312,
    1.0, false, 1.0,
    0.251, 0.25,
    0.9562, 0.6214,
    -0.2727, -0.6468,
    -1.1037, 1.7006,
};

// PAL: Y, U, V.
const limit_params PAL = {
    0.299, 0.587, 0.114,
    -0.147, -0.289, 0.437,
    0.615, -0.515, -0.1,
    1.334, true, 1.333,
    0.339, 0.338,
    0.0, 1.1398,
    -0.3938, -0.5805,
    2.0279, 0.0,
};

// The divisor that turns samples into signal levels, whatever the maxval.
const double SAMPLE_SCALE = 255.0;

// Truncation toward zero, saturating where the value has no int32 form.
int32_t to_sample(double v) {
    if (!(v > -2147483649.0)) return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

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
    limit_with(NTSC, SAMPLE_SCALE, r, g, b, r_out, g_out, b_out, status);
}

void limit_pal(int32_t r, int32_t g, int32_t b, int32_t* r_out, int32_t* g_out, int32_t* b_out,
               limit_status* status) {
    limit_with(PAL, SAMPLE_SCALE, r, g, b, r_out, g_out, b_out, status);
}

void limit_pixel(rgb_pixel in, int pal, rgb_pixel* corrected, limit_status* status) {
    if (pal)
        limit_pal(in.r, in.g, in.b, &corrected->r, &corrected->g, &corrected->b, status);
    else
        limit_ntsc(in.r, in.g, in.b, &corrected->r, &corrected->g, &corrected->b, status);
}

void limit_pixel_scaled(rgb_pixel in, int pal, sample maxval, rgb_pixel* corrected, limit_status* status) {
    limit_with(pal ? PAL : NTSC, static_cast<double>(maxval), in.r, in.g, in.b, &corrected->r, &corrected->g,
               &corrected->b, status);
}
