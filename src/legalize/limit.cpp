// Every step is IEEE double arithmetic, each intermediate rounded to double
// and each sum taken left to right as written: the verdicts at the limits
// (pure white's Y + S rounds to exactly 1.0 and so stays legal in NTSC)
// depend on it. The build forbids fused multiply-add for this reason.
#include "limit.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "limit_params.h"

namespace {

// Levels are hundredths of a percent: 10000 is the white level.
const double LEVEL_UNIT = 10000.0;
// The targets lie 0.1 % of white inside the limits (the NTSC upper one
// excepted).
const int32_t TARGET_INSET = 10;

// The verdict on one colour, and the luma, chroma and amplitude it was
// reached with. scale is the sample value of full level.
void judge_levels(const limit_params& p, double r, double g, double b, double* y_out, double* c1_out,
                  double* c2_out, double* s_out, limit_status* status) {
    double y, c1, c2;
    limit_signal(p, r, g, b, &y, &c1, &c2);
    const double s = std::sqrt(c1 * c1 + c2 * c2);
    int above, below;
    double y_new, room;
    limit_verdict(p, y, s, &above, &below, &y_new, &room);
    *status = above ? status_above : below ? status_below : status_legal;
    *y_out = y;
    *c1_out = c1;
    *c2_out = c2;
    *s_out = s;
}

void judge(const limit_params& p, double scale, int32_t R, int32_t G, int32_t B, double* y_out, double* c1_out,
           double* c2_out, double* s_out, limit_status* status) {
    judge_levels(p, R / scale, G / scale, B / scale, y_out, c1_out, c2_out, s_out, status);
}

// The correction of an illegal colour of luma y and amplitude s: its new
// luma, and the chroma scale that puts it on the target (S = 0 divides by
// zero; each caller says what it makes of that).
void correction(const limit_params& p, double y, double s, double* y_new, double* k) {
    int above, below;
    double room;
    limit_verdict(p, y, s, &above, &below, y_new, &room);
    *k = room / s;
}

// Samples are divided by scale on the way in and the results multiplied by
// it on the way out.
void limit_with(const limit_params& p, double scale, int32_t R, int32_t G, int32_t B, int32_t* r_out,
                int32_t* g_out, int32_t* b_out, limit_status* status) {
    double y, c1, c2, s;
    judge(p, scale, R, G, B, &y, &c1, &c2, &s, status);
    if (*status == status_legal) {
        *r_out = R;
        *g_out = G;
        *b_out = B;
        return;
    }
    double y_new, k;
    correction(p, y, s, &y_new, &k);
    // A grey has no chroma to scale: it keeps none, and only luma moves.
    if (s == 0.0) k = 0.0;
    // A corrected luma beyond the target on its own (white under a lowered
    // upper limit) gives a negative k, which would turn the hue to its
    // opposite: the chroma goes neutral instead. Samples above the scale
    // keep the limiter's arithmetic as it stands.
    if (k < 0.0 && R <= scale && G <= scale && B <= scale) k = 0.0;

    double c1_new = c1 * k;
    double c2_new = c2 * k;
    *r_out = to_sample(((y_new + p.r_c1 * c1_new) + p.r_c2 * c2_new) * scale);
    *g_out = to_sample(((y_new + p.g_c1 * c1_new) + p.g_c2 * c2_new) * scale);
    *b_out = to_sample(((y_new + p.b_c1 * c1_new) + p.b_c2 * c2_new) * scale);
}

limit_status verdict_of(const limit_params& p, double scale, rgb_pixel px) {
    double y, c1, c2, s;
    limit_status status;
    judge(p, scale, px.r, px.g, px.b, &y, &c1, &c2, &s, &status);
    return status;
}

// The verdict of every test on a pixel of samples: the composite one on
// the scale, then the ranges on the samples.
limit_status verdict_of(const limit_tests& t, double scale, rgb_pixel px) {
    if (t.composite) {
        const limit_status status = verdict_of(*t.composite, scale, px);
        if (status != status_legal) return status;
    }
    if (!t.rgb && !t.luma) return status_legal;
    double channels[4];
    limit_range_channels(*t.weights, px, channels);
    return limit_range_verdict(t, channels);
}

// v moved t steps toward grey, and no further.
sample toward(sample v, sample grey, sample t) {
    if (v > grey) return v - t > grey ? v - t : grey;
    return v + t < grey ? v + t : grey;
}

void toward_grey(rgb_pixel px, sample grey, sample t, rgb_pixel* out) {
    out->r = toward(px.r, grey, t);
    out->g = toward(px.g, grey, t);
    out->b = toward(px.b, grey, t);
}

// The spread of samples around grey: the steps that make the pixel grey.
sample spread_around(rgb_pixel px, sample grey) {
    sample d = 0;
    for (sample v : {px.r, px.g, px.b}) {
        sample e = v > grey ? v - grey : grey - v;
        d = e > d ? e : d;
    }
    return d;
}

// Steps tried one by one before halving the rest: a correction that the
// truncation to integers left just outside a limit needs one or two.
const sample FIRST_STEPS = 4;

// Reduces chroma toward grey until the pixel passes; false when even the
// grey fails, with *px then that grey.
bool desaturate_pixel(const limit_tests& p, double scale, sample grey, rgb_pixel* px) {
    const rgb_pixel start = *px;
    sample spread = spread_around(start, grey);
    rgb_pixel candidate;
    for (sample t = 1; t <= spread && t <= FIRST_STEPS; ++t) {
        toward_grey(start, grey, t, &candidate);
        if (verdict_of(p, scale, candidate) == status_legal) {
            *px = candidate;
            return true;
        }
    }
    toward_grey(start, grey, spread, &candidate);
    if (verdict_of(p, scale, candidate) != status_legal) {
        *px = candidate;
        return false;
    }
    // Steps lo fail and hi passes: halve the interval between them.
    sample lo = FIRST_STEPS < spread ? FIRST_STEPS : spread - 1, hi = spread;
    while (hi - lo > 1) {
        sample mid = lo + (hi - lo) / 2;
        toward_grey(start, grey, mid, &candidate);
        if (verdict_of(p, scale, candidate) == status_legal)
            hi = mid;
        else
            lo = mid;
    }
    toward_grey(start, grey, hi, px);
    return true;
}

limit_status grey_verdict(const limit_tests& p, double scale, sample v) {
    return verdict_of(p, scale, rgb_pixel{v, v, v});
}

// A grey that fails moves down (above) or up (below) to the nearest level
// that passes, never past it to the other limit.
void move_grey(const limit_tests& p, double scale, sample maxval, rgb_pixel* px) {
    sample v = px->r;
    limit_status failing = grey_verdict(p, scale, v);
    // Greys fail one limit on one side of a level: find it by halving,
    // then step to a level that passes.
    sample lo, hi;
    if (failing == status_above) {
        lo = 0;
        hi = v;  // hi fails, lo does not
        while (hi - lo > 1) {
            sample mid = lo + (hi - lo) / 2;
            (grey_verdict(p, scale, mid) == status_above ? hi : lo) = mid;
        }
        v = lo;
    } else {
        lo = v;
        hi = maxval;  // lo fails, hi does not
        while (hi - lo > 1) {
            sample mid = lo + (hi - lo) / 2;
            (grey_verdict(p, scale, mid) == status_below ? lo : hi) = mid;
        }
        v = hi;
    }
    // Levels where the verdict is not monotone (none are known) are walked.
    // Where no level passes (tests that contradict each other, as a deep
    // image on the fixed scale under a range), the walk swings between two
    // failing levels to its end: it stops there, at the level its last
    // step would reach, rather than take maxval steps for every pixel.
    sample one_back = -1, two_back = -1;
    for (sample step = 0; step <= maxval && grey_verdict(p, scale, v) != status_legal; ++step) {
        if (v == two_back) {
            if ((maxval + 1 - step) % 2 == 1) v = one_back;
            break;
        }
        two_back = one_back;
        one_back = v;
        if (grey_verdict(p, scale, v) == status_above && v > 0)
            v -= 1;
        else if (v < maxval)
            v += 1;
    }
    *px = {v, v, v};
}

}  // namespace

void limit_judge_levels(const limit_params& p, double r, double g, double b, limit_status* status, double* y,
                        double* s, double* y_new, double* k) {
    double c1, c2;
    judge_levels(p, r, g, b, y, &c1, &c2, s, status);
    *y_new = *y;
    *k = 1.0;
    if (*status != status_legal) correction(p, *y, *s, y_new, k);
    if (*s == 0.0) *k = 1.0;
    if (*k < 0.0 && r <= 1.0 && g <= 1.0 && b <= 1.0) *k = 0.0;  // as the limiter does
}

void limit_luma_bounds(const limit_tests& t, double* low, double* high) {
    *low = -HUGE_VAL;
    *high = HUGE_VAL;
    if (t.luma) {
        *low = t.luma_low;
        *high = t.luma_high;
    }
    if (t.rgb) {
        *low = t.rgb_low > *low ? t.rgb_low : *low;
        *high = t.rgb_high < *high ? t.rgb_high : *high;
    }
}

double limit_range_scale(const limit_tests& t, const double channels[4], double y) {
    if (!t.rgb) return 1.0;
    if (!(y >= t.rgb_low && y <= t.rgb_high)) return 0.0;
    double k = 1.0;
    for (int i = 0; i < 3; ++i) {
        const double d = channels[i] - channels[3];  // the channel's distance from the luma, at full chroma
        double fits = 1.0;                           // the scale that puts it on the bound it passes
        if (y + d > t.rgb_high)
            fits = (t.rgb_high - y) / d;
        else if (y + d < t.rgb_low)
            fits = (t.rgb_low - y) / d;
        k = fits < k ? fits : k;
    }
    return k < 0.0 ? 0.0 : k;
}

void limit_pixel_tested(const limit_tests& t, double scale, sample maxval, rgb_pixel in, rgb_pixel* out,
                        limit_status* status) {
    limit_status composite = status_legal;
    double y = 0.0, s = 0.0, y_new = 0.0, k_composite = 1.0;
    if (t.composite)
        limit_judge_levels(*t.composite, in.r / scale, in.g / scale, in.b / scale, &composite, &y, &s, &y_new,
                           &k_composite);
    double channels[4];
    limit_range_channels(*t.weights, in, channels);
    const limit_status ranges = limit_range_verdict(t, channels);
    *out = in;
    *status = composite != status_legal ? composite : ranges;
    if (*status == status_legal) return;
    // The luma aimed at, in samples, kept within the ranges' bounds; the
    // chroma scale, the smaller of the two tests' there.
    double low, high;
    limit_luma_bounds(t, &low, &high);
    const double aimed = composite != status_legal ? y_new * scale : channels[3];
    const double target = aimed < low ? low : aimed > high ? high : aimed;
    const double k_range = limit_range_scale(t, channels, target);
    if (composite != status_legal && k_range >= k_composite && target == aimed) {
        // The ranges ask nothing more: the limiter's own correction.
        rgb_pixel corrected;
        limit_status again;
        limit_with(*t.composite, scale, in.r, in.g, in.b, &corrected.r, &corrected.g, &corrected.b, &again);
        *out = {clamp_sample(corrected.r, maxval), clamp_sample(corrected.g, maxval), clamp_sample(corrected.b, maxval)};
        return;
    }
    const double k = composite != status_legal && k_composite < k_range ? k_composite : k_range;
    sample* sides[3] = {&out->r, &out->g, &out->b};
    for (int i = 0; i < 3; ++i) {
        const double v = std::floor((target + k * (channels[i] - channels[3])) + 0.5);
        *sides[i] = v < 0.0 ? 0 : v > maxval ? maxval : static_cast<sample>(v);
    }
}

void limit_default_levels(int pal, limit_levels* levels) {
    levels->pal = pal;
    levels->upper = pal ? 13340 : 10000;
    levels->lower = pal ? -3390 : -2510;
    levels->luma_share = 0.5;
}

void limit_make_params(const limit_levels& levels, limit_params* params) {
    *params = levels.pal ? PAL_PARAMS : NTSC_PARAMS;
    int32_t low = -levels.lower;  // L is kept as a positive number
    // Each limit and target is a whole number of hundredths over 10000: one
    // correctly rounded division gives the double nearest to the decimal.
    params->upper = levels.upper / LEVEL_UNIT;
    params->upper_target = (levels.pal ? levels.upper - TARGET_INSET : levels.upper) / LEVEL_UNIT;
    params->lower = low / LEVEL_UNIT;
    params->lower_target = (low - TARGET_INSET) / LEVEL_UNIT;
    params->luma_share = levels.luma_share;
    // Thousandths for the pre-test, rounded down: a lower H or L is stricter.
    params->upper_milli = levels.upper / 10;
    params->lower_milli = low / 10;
}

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
    limit_with(pal ? PAL_PARAMS : NTSC_PARAMS, static_cast<double>(maxval), in.r, in.g, in.b, &corrected->r,
               &corrected->g, &corrected->b, status);
}

void limit_pixel_with(const limit_params& params, sample scale, rgb_pixel in, rgb_pixel* corrected,
                      limit_status* status) {
    limit_with(params, static_cast<double>(scale), in.r, in.g, in.b, &corrected->r, &corrected->g, &corrected->b,
               status);
}

void limit_make_legal(const limit_params& params, sample scale, sample maxval, rgb_pixel* pixel) {
    limit_tests t = {};
    t.composite = &params;
    t.weights = &params;
    limit_make_legal_tested(t, scale, maxval, pixel);
}

void limit_make_legal_tested(const limit_tests& t, sample scale, sample maxval, rgb_pixel* pixel) {
    const double divisor = static_cast<double>(scale);
    rgb_pixel px = {clamp_sample(pixel->r, maxval), clamp_sample(pixel->g, maxval), clamp_sample(pixel->b, maxval)};
    if (verdict_of(t, divisor, px) == status_legal) {
        *pixel = px;
        return;
    }
    // The grey of the same luma, in samples: the weights sum to one, so it
    // lies between the smallest and the largest sample.
    const limit_params& w = *t.weights;
    double luma = (w.y_r * px.r + w.y_g * px.g) + w.y_b * px.b;
    sample grey = clamp_sample(static_cast<sample>(std::floor(luma + 0.5)), maxval);
    if (!desaturate_pixel(t, divisor, grey, &px)) move_grey(t, divisor, maxval, &px);
    *pixel = px;
}

void limit_make_row_legal(const limit_params& params, sample scale, sample maxval, const unsigned char* status,
                          int cols, rgb_pixel* corrected) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) limit_make_legal(params, scale, maxval, &corrected[i]);
}

void limit_fixes_init(limit_fixes* fixes) {
    std::memset(fixes->entries, 0, sizeof fixes->entries);
}

void limit_make_row_legal_packed(const limit_params& params, sample scale, sample maxval, const unsigned char* status,
                                 int cols, rgb_bytes* corrected, limit_fixes* fixes) {
    for (int i = 0; i < cols; ++i)
        if (status[i] != status_legal) {
            const rgb_bytes c = corrected[i];
            const uint32_t key = colour_key(c);
            uint64_t& entry = fixes->entries[entry_of(key)];
            if (static_cast<uint32_t>(entry) != key) {
                rgb_pixel px = {c.r, c.g, c.b};
                limit_make_legal(params, scale, maxval, &px);  // stays within 0..maxval
                const uint32_t fixed = static_cast<uint32_t>(px.r) | (static_cast<uint32_t>(px.g) << 8) |
                                       (static_cast<uint32_t>(px.b) << 16);
                entry = key | static_cast<uint64_t>(fixed) << 32;
            }
            const uint32_t fixed = static_cast<uint32_t>(entry >> 32);
            corrected[i] = {static_cast<unsigned char>(fixed), static_cast<unsigned char>(fixed >> 8),
                            static_cast<unsigned char>(fixed >> 16)};
        }
}

double limit_knee_c(double knee, double top, double most) {
    const double m = (most - knee) / (top - knee);
    return m > 1.0 ? m - 1.0 : 0.0;
}

double limit_knee_curve(double x, double knee, double top, double c) {
    if (!(x > knee)) return x;
    const double d = top - knee;
    const double u = (x - knee) / d;
    // The root g of u = g + c g^2, written so that it stays exact as c
    // goes to 0.
    const double g = (2.0 * u) / (1.0 + std::sqrt(1.0 + (4.0 * c) * u));
    const double v = knee + d * g;
    return v < top ? v : top;
}

void limit_make_knee(const limit_params& p, int32_t width, double most_high, double most_deep, limit_knee* knee) {
    *knee = limit_knee{};
    // From the limits' whole hundredths, as the limits themselves are made.
    knee->upper = (std::lround(p.upper * LEVEL_UNIT) - width) / LEVEL_UNIT;
    knee->lower = (std::lround(p.lower * LEVEL_UNIT) - width) / LEVEL_UNIT;
    knee->upper_c = limit_knee_c(knee->upper, p.upper_target, most_high);
    knee->lower_c = limit_knee_c(knee->lower, p.lower_target, most_deep);
}

void limit_most_excursions(const limit_params& p, double top, double* high, double* deep) {
    *high = -HUGE_VAL;
    *deep = -HUGE_VAL;
    for (int corner = 0; corner < 8; ++corner) {
        double y, c1, c2, s;
        limit_status status;
        judge_levels(p, corner & 1 ? top : 0.0, corner & 2 ? top : 0.0, corner & 4 ? top : 0.0, &y, &c1, &c2, &s,
                     &status);
        *high = y + s > *high ? y + s : *high;
        *deep = s - y > *deep ? s - y : *deep;
    }
}

void limit_knee_params(const limit_params& p, const limit_knee& knee, limit_params* out) {
    *out = p;
    out->upper = knee.upper;
    out->upper_inclusive = false;
    out->lower = knee.lower;
    // Thousandths rounded toward the stricter side, as for the limits.
    out->upper_milli = static_cast<int32_t>(std::floor(knee.upper * 1000.0));
    out->lower_milli = static_cast<int32_t>(std::floor(knee.lower * 1000.0));
}

void limit_knee_correction(const limit_params& p, const limit_knee& knee, limit_status verdict, double y, double s,
                           limit_status* side, double* y_new, double* k) {
    // Each side's compressed excursion: a side is past its knee where its
    // curve moves it (nothing moves where no input reaches the target).
    const double high = y + s, deep = s - y;
    const double up = high > knee.upper ? limit_knee_curve(high, knee.upper, p.upper_target, knee.upper_c) : high;
    const double down = deep > knee.lower ? limit_knee_curve(deep, knee.lower, p.lower_target, knee.lower_c) : deep;
    *side = verdict != status_legal ? verdict
            : up < high             ? status_above
            : down < deep           ? status_below
                                    : status_legal;
    *y_new = y;
    *k = 1.0;
    if (*side == status_legal) return;
    // The most the other side may reach once the luma has moved: its own
    // knee, or where it lay past it, its compressed excursion.
    const double up_most = high > knee.upper ? up : knee.upper;
    const double down_most = deep > knee.lower ? down : knee.lower;
    double f, other_most;
    if (*side == status_above) {
        f = up;
        other_most = down_most;
        *y_new = y - (high - f) * p.luma_share;
        *k = (f - *y_new) / s;
    } else {
        f = down;
        other_most = up_most;
        *y_new = y + (deep - f) * p.luma_share;
        *k = (*y_new + f) / s;
    }
    if (s == 0.0 || !(*k >= 0.0)) {
        *k = 0.0;
        *y_new = *side == status_above ? f : -f;
        return;
    }
    // Where the luma's move would carry the other side past that, both
    // sides take their curves: Y' + k S and Y' - k S are both set.
    const double other = *side == status_above ? *k * s - *y_new : *y_new + *k * s;
    if (other > other_most) {
        const double top = *side == status_above ? f : other_most, bottom = *side == status_above ? other_most : f;
        *y_new = (top - bottom) * 0.5;
        *k = (top + bottom) / (2.0 * s);
    }
}

namespace {

// A range's curve on either side: below the low knee, mirrored.
double range_curve(double x, double low_knee, double low, double low_c, double high_knee, double high,
                   double high_c) {
    if (x > high_knee) return limit_knee_curve(x, high_knee, high, high_c);
    if (x < low_knee) return -limit_knee_curve(-x, -low_knee, -low, low_c);
    return x;
}

}  // namespace

void limit_range_knee(const limit_tests& t, const limit_knee& knee, const double channels[4], double aimed,
                      bool* moved, double* target, double* k) {
    // A channel or the luma is past a knee where its curve moves it.
    *moved = false;
    double luma = aimed;
    if (t.luma || t.rgb) {
        const double own = range_curve(channels[3], knee.luma_low, knee.luma_bottom, knee.luma_low_c, knee.luma_high,
                                       knee.luma_top, knee.luma_high_c);
        *moved = own != channels[3];
        luma = range_curve(luma, knee.luma_low, knee.luma_bottom, knee.luma_low_c, knee.luma_high, knee.luma_top,
                           knee.luma_high_c);
    }
    *k = 1.0;
    if (t.rgb) {
        for (int i = 0; i < 3; ++i) {
            const double v = channels[i];
            const double f = range_curve(v, knee.rgb_low, t.rgb_low, knee.rgb_low_c, knee.rgb_high, t.rgb_high,
                                         knee.rgb_high_c);
            if (f == v) continue;
            *moved = true;
            const double d = v - channels[3];
            if (d == 0.0) continue;  // a grey: its luma's curve is its channels'
            const double fits = (f - luma) / d;
            *k = fits < *k ? fits : *k;
        }
        *k = *k >= 0.0 ? *k : 0.0;
    }
    *target = luma;
}

void limit_pixel_kneed(const limit_tests& t, const limit_knee& knee, double scale, sample maxval, rgb_pixel in,
                       rgb_pixel* out, limit_status* status, limit_status* composite_status) {
    limit_status composite = status_legal, side = status_legal;
    double y = 0.0, c1 = 0.0, c2 = 0.0, s = 0.0, y_new = 0.0, k_composite = 1.0;
    if (t.composite) {
        judge(*t.composite, scale, in.r, in.g, in.b, &y, &c1, &c2, &s, &composite);
        limit_knee_correction(*t.composite, knee, composite, y, s, &side, &y_new, &k_composite);
    }
    double channels[4];
    limit_range_channels(*t.weights, in, channels);
    const limit_status ranges = t.rgb || t.luma ? limit_range_verdict(t, channels) : status_legal;
    const bool kneed = side != status_legal;
    const double aimed = kneed ? y_new * scale : channels[3];
    bool range_moved = false;
    double target = aimed, k_range = 1.0;
    if (t.rgb || t.luma) limit_range_knee(t, knee, channels, aimed, &range_moved, &target, &k_range);
    *out = in;
    *composite_status = composite;
    *status = composite != status_legal ? composite
              : ranges != status_legal  ? ranges
              : kneed || range_moved    ? status_knee
                                        : status_legal;
    if (*status == status_legal) return;
    if (kneed && k_range >= k_composite && target == aimed) {
        // The ranges ask nothing more: the limiter's arithmetic, rounded to
        // nearest: truncated, a pixel just past the knee would fall by up
        // to a step below one just inside it.
        const limit_params& p = *t.composite;
        const double c1_new = c1 * k_composite, c2_new = c2 * k_composite;
        const double r = ((y_new + p.r_c1 * c1_new) + p.r_c2 * c2_new) * scale;
        const double g = ((y_new + p.g_c1 * c1_new) + p.g_c2 * c2_new) * scale;
        const double b = ((y_new + p.b_c1 * c1_new) + p.b_c2 * c2_new) * scale;
        *out = {clamp_sample(to_sample(std::floor(r + 0.5)), maxval), clamp_sample(to_sample(std::floor(g + 0.5)), maxval),
                clamp_sample(to_sample(std::floor(b + 0.5)), maxval)};
        return;
    }
    const double k = kneed && k_composite < k_range ? k_composite : k_range;
    sample* sides[3] = {&out->r, &out->g, &out->b};
    for (int i = 0; i < 3; ++i) {
        const double v = std::floor((target + k * (channels[i] - channels[3])) + 0.5);
        *sides[i] = v < 0.0 ? 0 : v > maxval ? maxval : static_cast<sample>(v);
    }
}

void limit_make_range_knee(const limit_tests& t, double width, double rgb_lowest, double rgb_highest,
                           double luma_lowest, double luma_highest, limit_knee* knee) {
    knee->rgb_low = t.rgb_low + width;
    knee->rgb_high = t.rgb_high - width;
    knee->rgb_high_c = limit_knee_c(knee->rgb_high, t.rgb_high, rgb_highest);
    knee->rgb_low_c = limit_knee_c(-knee->rgb_low, -t.rgb_low, -rgb_lowest);
    limit_luma_bounds(t, &knee->luma_bottom, &knee->luma_top);
    knee->luma_low = knee->luma_bottom + width;
    knee->luma_high = knee->luma_top - width;
    knee->luma_high_c = limit_knee_c(knee->luma_high, knee->luma_top, luma_highest);
    knee->luma_low_c = limit_knee_c(-knee->luma_low, -knee->luma_bottom, -luma_lowest);
}
