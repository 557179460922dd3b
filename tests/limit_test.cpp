#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "limit.h"

namespace {

// One colour on the fixed 255 scale with its expected result. out is unclamped, hence entries such
// as -178, and why is the text shown when the case fails.
struct limit_case {
    const char* why;
    int pal;
    rgb_pixel in;
    rgb_pixel out;
    limit_status status;
};

// The two dark blues bracket the NTSC lower limit of -0.251. Y - S is -0.3344 at full blue, so (0,
// 0, 191) gives -0.2504 and stays legal, while (0, 0, 192) gives -0.2518 and goes below.
const limit_case CASES[] = {
    {"white: Y + S rounds to exactly 1.0, legal under the strict test", 0, {255, 255, 255}, {255, 255, 255}, status_legal},
    {"white in PAL", 1, {255, 255, 255}, {255, 255, 255}, status_legal},
    {"black", 0, {0, 0, 0}, {0, 0, 0}, status_legal},
    {"black in PAL", 1, {0, 0, 0}, {0, 0, 0}, status_legal},
    {"mid grey", 0, {128, 128, 128}, {128, 128, 128}, status_legal},
    {"mid grey in PAL", 1, {128, 128, 128}, {128, 128, 128}, status_legal},
    {"red goes below", 0, {255, 0, 0}, {253, 15, 15}, status_below},
    {"blue goes below", 0, {0, 0, 255}, {13, 13, 244}, status_below},
    {"just below the lower limit", 0, {0, 0, 192}, {0, 0, 191}, status_below},
    {"just inside the lower limit", 0, {0, 0, 191}, {0, 0, 191}, status_legal},
    {"yellow goes above", 0, {255, 255, 0}, {201, 201, 41}, status_above},
    {"cyan goes above", 0, {0, 255, 255}, {4, 192, 192}, status_above},
    {"green goes above", 0, {0, 255, 0}, {0, 216, 0}, status_above},
    {"magenta goes above", 0, {255, 0, 255}, {254, 0, 254}, status_above},
    {"cyan, the largest PAL Y + S, is legal", 1, {0, 255, 255}, {0, 255, 255}, status_legal},
    {"blue, the smallest PAL Y - S, is legal", 1, {0, 0, 255}, {0, 0, 255}, status_legal},
    {"PAL above with samples over 255", 1, {400, 400, 0}, {278, 278, 95}, status_above},
    {"PAL below with samples over 255", 1, {0, 0, 400}, {29, 29, 376}, status_below},
    {"grey over 255 without chroma: only luma moves", 0, {257, 257, 257}, {256, 256, 256}, status_above},
    {"another chroma-free grey over 255", 0, {263, 263, 263}, {259, 259, 259}, status_above},
    {"negative k reverses the hue", 0, {300, 300, 300}, {302, 262, 286}, status_above},
    {"negative corrected samples", 0, {0, 1000, 0}, {-2, 216, -2}, status_above},
    {"negative corrected samples, red", 0, {1000, 0, 0}, {286, -178, -178}, status_above},
};

TEST(Limiter, ExampleColours) {
    for (const limit_case& c : CASES) {
        rgb_pixel out;
        limit_status status;
        limit_pixel(c.in, c.pal, &out, &status);
        SCOPED_TRACE(c.why);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.r, c.out.r);
        EXPECT_EQ(out.g, c.out.g);
        EXPECT_EQ(out.b, c.out.b);
    }
}

TEST(Limiter, NtscAndPalEntryPointsAgreeWithLimitPixel) {
    rgb_pixel in = {0, 255, 255}, via_pixel;
    limit_status s1, s2;
    int32_t r, g, b;
    limit_pixel(in, 0, &via_pixel, &s1);
    limit_ntsc(in.r, in.g, in.b, &r, &g, &b, &s2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(via_pixel.r, r);
    EXPECT_EQ(via_pixel.g, g);
    EXPECT_EQ(via_pixel.b, b);
    in = {0, 0, 400};
    limit_pixel(in, 1, &via_pixel, &s1);
    limit_pal(in.r, in.g, in.b, &r, &g, &b, &s2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(via_pixel.r, r);
    EXPECT_EQ(via_pixel.b, b);
}

// Greys never go below, and go above from one level on: beyond 255 in NTSC,
// where Y alone passes 1.0; from 340 in PAL, whose U weights sum to 0.001,
// so that greys there carry a little chroma.
TEST(Limiter, GreysGoAboveFromOneLevelOn) {
    for (int pal = 0; pal <= 1; ++pal) {
        int32_t first_above = -1;
        for (int32_t v = 0; v <= 65535; ++v) {
            rgb_pixel out;
            limit_status status;
            limit_pixel({v, v, v}, pal, &out, &status);
            ASSERT_NE(status, status_below) << v;
            if (status == status_above && first_above < 0) first_above = v;
            if (first_above >= 0) {
                ASSERT_EQ(status, status_above) << "pal " << pal << " grey " << v;
            }
        }
        // In PAL, 340 / 255 gives Y = 1.3333 and S = 0.0013, and their sum of 1.3347 reaches
        // 1.334; grey 339 gets only to 1.3307.
        EXPECT_EQ(first_above, pal ? 340 : 256);
    }
}

// The three counts add up to the 16777216 colours of a sweep. The flags start true and are only
// ever cleared, so one bad pixel settles them.
struct sweep_totals {
    long legal, above, below;
    bool in_range;        // every corrected sample within 0..255
    bool illegal_changed; // every illegal pixel changed in some sample
    bool legal_unchanged;
};

void sweep(int pal, sweep_totals* totals) {
    *totals = {0, 0, 0, true, true, true};
    for (int32_t r = 0; r < 256; ++r)
        for (int32_t g = 0; g < 256; ++g)
            for (int32_t b = 0; b < 256; ++b) {
                rgb_pixel in = {r, g, b}, out;
                limit_status status;
                limit_pixel(in, pal, &out, &status);
                bool same = out.r == r && out.g == g && out.b == b;
                if (out.r < 0 || out.r > 255 || out.g < 0 || out.g > 255 || out.b < 0 || out.b > 255)
                    totals->in_range = false;
                if (status == status_legal) {
                    totals->legal += 1;
                    if (!same) totals->legal_unchanged = false;
                } else {
                    (status == status_above ? totals->above : totals->below) += 1;
                    // An illegal colour that came back unchanged would mean truncation had undone
                    // the correction, leaving a pixel that still fails.
                    if (same) totals->illegal_changed = false;
                }
            }
}

TEST(Limiter, SweepOfEveryEightBitColourNtsc) {
    sweep_totals t;
    sweep(0, &t);
    // Exact counts catch a change that moves even one colour across a limit, such as a strict
    // comparison turned inclusive, which would make white illegal.
    EXPECT_EQ(t.legal, 14332607);
    EXPECT_EQ(t.above, 2414604);
    EXPECT_EQ(t.below, 30005);
    EXPECT_TRUE(t.in_range);
    EXPECT_TRUE(t.illegal_changed);
    EXPECT_TRUE(t.legal_unchanged);
}

TEST(Limiter, SweepOfEveryEightBitColourPalIsAllLegal) {
    sweep_totals t;
    sweep(1, &t);
    // Y + S and S - Y are convex in the samples, so their largest values lie at corners of the
    // colour cube. Cyan gets to 0.7010 + 0.6326 = 1.3336, under 1.334, and blue to 0.1140 - 0.4483
    // = -0.3343, above -0.339, so no 8-bit colour is illegal.
    EXPECT_EQ(t.legal, 16777216);
    EXPECT_EQ(t.above, 0);
    EXPECT_EQ(t.below, 0);
    EXPECT_TRUE(t.legal_unchanged);
}

}  // namespace

namespace {

sample clamp_sample(sample v, sample maxval) {
    return v < 0 ? 0 : (v > maxval ? maxval : v);
}

// On its own scale, maxval 255 is exactly the fixed divisor.
TEST(ScaledLimiter, MaxvalTwoFiftyFiveChangesNothing) {
    long differences = 0;
    for (int pal = 0; pal <= 1; ++pal)
        for (int32_t r = 0; r < 256; ++r)
            for (int32_t g = 0; g < 256; ++g)
                for (int32_t b = 0; b < 256; ++b) {
                    rgb_pixel fixed, scaled;
                    limit_status s1, s2;
                    limit_pixel({r, g, b}, pal, &fixed, &s1);
                    limit_pixel_scaled({r, g, b}, pal, 255, &scaled, &s2);
                    if (s1 != s2 || fixed.r != scaled.r || fixed.g != scaled.g || fixed.b != scaled.b)
                        differences += 1;
                }
    EXPECT_EQ(differences, 0);
}

// Every 8-bit colour, widened to 16 bits by 257 (so 255 becomes 65535),
// gets the same verdict on the 16-bit scale. The corrected samples differ
// from 257 times the 8-bit ones by less than 257 (trunc(x * 65535) against
// 257 * trunc(x * 255)), and once clamped to 0..65535 as the writer does,
// dividing them by 257 gives back the 8-bit results exactly.
TEST(ScaledLimiter, SixteenBitCopiesOfEightBitColoursAgree) {
    for (int pal = 0; pal <= 1; ++pal) {
        long verdicts = 0, far = 0, scaled_back = 0, table_checked = 0;
        for (int32_t r = 0; r < 256; ++r)
            for (int32_t g = 0; g < 256; ++g)
                for (int32_t b = 0; b < 256; ++b) {
                    rgb_pixel o8, o16;
                    limit_status s8, s16;
                    limit_pixel({r, g, b}, pal, &o8, &s8);
                    // r * 257 / 65535 is the same fraction as r / 255, so a correctly rounded
                    // division gives the same double on both scales. This is why the verdicts can
                    // be required to match without exception.
                    limit_pixel_scaled({r * 257, g * 257, b * 257}, pal, 65535, &o16, &s16);
                    if (s8 != s16) verdicts += 1;
                    const sample pairs[3][2] = {{o8.r, o16.r}, {o8.g, o16.g}, {o8.b, o16.b}};
                    for (const auto& p : pairs) {
                        // Half of white shows the gap: 0.5 truncates to 127 on one scale and 32767
                        // on the other, so d is 32767 - 32639 = 128. Truncation goes towards zero,
                        // so negative samples can make d negative and both sides need a bound.
                        int d = p[1] - 257 * p[0];
                        if (d <= -257 || d >= 257) far += 1;
                        if (clamp_sample(p[1], 65535) / 257 != p[0]) scaled_back += 1;
                    }
                }
        for (const limit_case& c : CASES) {
            // A case over 255 has no 16-bit copy, since 256 * 257 is already past 65535.
            if (c.pal != pal || c.in.r > 255 || c.in.g > 255 || c.in.b > 255) continue;
            rgb_pixel o16;
            limit_status s16;
            limit_pixel_scaled({c.in.r * 257, c.in.g * 257, c.in.b * 257}, pal, 65535, &o16, &s16);
            EXPECT_EQ(s16, c.status) << c.why;
            EXPECT_EQ(clamp_sample(o16.g, 65535) / 257, c.out.g) << c.why;
            table_checked += 1;
        }
        EXPECT_EQ(verdicts, 0) << "pal " << pal;
        EXPECT_EQ(far, 0) << "pal " << pal;
        EXPECT_EQ(scaled_back, 0) << "pal " << pal;
        // Guards against a filter that skips the whole table: PAL has just five cases within 255,
        // the fewer of the two systems.
        EXPECT_GT(table_checked, 4);
    }
}

}  // namespace

// Limits set by the user, against a second implementation of the formulas
// written from their description: the limits are read from decimal text
// (the double nearest to each), the weights are the literal constants.
namespace {

// The settings as formula_limit uses them, in units of white. lower and lower_target are stored
// with the sign turned: -2510 becomes 0.251 and is compared as -lower.
struct formula_levels {
    int pal;
    double upper, upper_target, lower, lower_target, share;
};

// "1.1000" for 11000 hundredths of a percent: the level in units of white.
double level_from_text(int32_t hundredths) {
    // The sign is written apart because the whole part can lose it: -10 must become "-0.0010", yet
    // -10 / 10000 is 0. That input does occur, for the lower target when the lower limit is 0.
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%04d", hundredths < 0 ? "-" : "", std::abs(hundredths) / 10000,
                  std::abs(hundredths) % 10000);
    return std::strtod(text, nullptr);
}

void formula_for(const limit_levels& levels, formula_levels* f) {
    f->pal = levels.pal;
    f->upper = level_from_text(levels.upper);
    // The step of 10 is taken in integers before conversion, so 13330 turns into the double
    // nearest 1.333. Subtracting 0.001 from 1.334 could round to a neighbour and break the
    // bit-exact comparison.
    f->upper_target = level_from_text(levels.pal ? levels.upper - 10 : levels.upper);
    f->lower = level_from_text(-levels.lower);
    f->lower_target = level_from_text(-levels.lower - 10);
    f->share = levels.luma_share;
}

void formula_limit(const formula_levels& f, double scale, rgb_pixel in, rgb_pixel* out, limit_status* status) {
    // Works in units of white: luma and chroma first, then the limit test, then a new luma y2 and
    // a chroma factor k, and back to samples. The sums keep a fixed grouping because the results
    // are compared for equality.
    double r = in.r / scale, g = in.g / scale, b = in.b / scale;
    double y = (0.299 * r + 0.587 * g) + 0.114 * b;
    double c1, c2;
    if (f.pal) {
        c1 = (-0.147 * r - 0.289 * g) + 0.437 * b;
        c2 = (0.615 * r - 0.515 * g) - 0.1 * b;
    } else {
        c1 = (0.596 * r - 0.274 * g) - 0.322 * b;
        c2 = (0.211 * r - 0.523 * g) + 0.312 * b;
    }
    double s = std::sqrt(c1 * c1 + c2 * c2);
    // PAL's upper test includes the limit and NTSC's does not, which keeps NTSC white at exactly
    // 1.0 legal. It runs before the lower test, so a colour past both limits counts as above: with
    // NTSC limits of 0.5 and 0, full blue has Y + S = 0.562 and Y - S = -0.334.
    bool above = f.pal ? y + s >= f.upper : y + s > f.upper;
    double y2, k;
    if (above) {
        *status = status_above;
        // k is chosen so that y2 + k * S lands on the target. NTSC yellow (255, 255, 0) has Y =
        // 0.886 and S = 0.4484, an excess of 0.3344; at share 0.5 half of it comes off luma, y2 is
        // 0.7188, and k is 0.2812 / 0.4484 = 0.627.
        y2 = y - ((y + s) - f.upper) * f.share;
        k = (f.upper_target - y2) / s;
    } else if (y - s <= -f.lower) {
        *status = status_below;
        // The mirror image, with luma raised. NTSC red has Y - S = 0.2990 - 0.6322 = -0.3332,
        // which is 0.0822 past the limit; at share 0.5, y2 becomes 0.3401 and k is 0.5901 / 0.6322
        // = 0.933.
        y2 = y + ((s - y) - f.lower) * f.share;
        k = (y2 + f.lower_target) / s;
    } else {
        *status = status_legal;
        *out = in;
        // Legal pixels leave before the conversion back, whose rounded weights and truncation
        // could change them.
        return;
    }
    // With S at 0 the division above gave an infinity or NaN, and multiplying zero chroma by it
    // would put NaN into the samples. A factor of 0 leaves the luma correction to act alone.
    if (s == 0.0) k = 0.0;
    // No reversed hue for samples on the scale: chroma goes neutral.
    if (k < 0.0 && in.r <= scale && in.g <= scale && in.b <= scale) k = 0.0;
    // One factor for both components changes saturation and keeps the hue. A negative k, which
    // from here on needs a sample over the scale, turns the hue round.
    double a = c1 * k, c = c2 * k;
    double rr, gg, bb;
    if (f.pal) {
        rr = (y2 + 0.0 * a) + 1.1398 * c;
        gg = (y2 - 0.3938 * a) - 0.5805 * c;
        bb = (y2 + 2.0279 * a) + 0.0 * c;
    } else {
        rr = (y2 + 0.9562 * a) + 0.6214 * c;
        gg = (y2 - 0.2727 * a) - 0.6468 * c;
        bb = (y2 - 1.1037 * a) + 1.7006 * c;
    }
    *out = {static_cast<sample>(rr * scale), static_cast<sample>(gg * scale), static_cast<sample>(bb * scale)};
}

TEST(SettableLimits, DefaultLevelsAreTheSystemsConstants) {
    for (int pal = 0; pal <= 1; ++pal) {
        limit_levels levels;
        limit_params p;
        limit_default_levels(pal, &levels);
        limit_make_params(levels, &p);
        EXPECT_EQ(p.upper, pal ? 1.334 : 1.0);
        // A target lies 0.001 inside its limit where hitting the limit counts as illegal: both
        // lower limits and PAL's upper one. NTSC's upper test is strict, so it can aim at the
        // limit itself.
        EXPECT_EQ(p.upper_target, pal ? 1.333 : 1.0);
        EXPECT_EQ(p.lower, pal ? 0.339 : 0.251);
        EXPECT_EQ(p.lower_target, pal ? 0.338 : 0.25);
        EXPECT_EQ(p.luma_share, 0.5);
        EXPECT_EQ(p.upper_inclusive, pal != 0);
        EXPECT_EQ(p.upper_milli, pal ? 1334 : 1000);
        EXPECT_EQ(p.lower_milli, pal ? 339 : 251);
    }
}

TEST(SettableLimits, RandomSettingsFollowTheFormulas) {
    std::mt19937 random(161226);
    std::uniform_int_distribution<int32_t> upper(5000, 20000), lower(-10000, 0), any_sample(0, 65535);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    long differences = 0, illegal = 0, greys = 0;
    for (int k = 0; k < 2000; ++k) {
        // The range of share leaves out 1.0, so the full share is set by hand below. It wins over
        // the zero share when k divides by both 7 and 11.
        limit_levels levels = {k & 1, upper(random), lower(random), (k % 7 == 0) ? 0.0 : share(random)};
        if (k % 11 == 0) levels.luma_share = 1.0;
        limit_params params;
        limit_make_params(levels, &params);
        formula_levels f;
        formula_for(levels, &f);
        sample scale = (k % 3 == 0) ? 65535 : 255;
        for (int i = 0; i < 500; ++i) {
            // Deep samples on the 255 scale reach 257 times white, which takes the comparison far
            // beyond the range of ordinary pictures.
            int32_t top = (i % 2) ? 255 : 65535;
            rgb_pixel in = {any_sample(random) % (top + 1), any_sample(random) % (top + 1), any_sample(random) % (top + 1)};
            if (i % 50 == 0) in.g = in.b = in.r;  // greys: S is 0 in NTSC
            rgb_pixel got, want;
            limit_status got_status, want_status;
            limit_pixel_with(params, scale, in, &got, &got_status);
            formula_limit(f, static_cast<double>(scale), in, &want, &want_status);
            bool same = got_status == want_status && got.r == want.r && got.g == want.g && got.b == want.b;
            if (!same && differences < 5)
                ADD_FAILURE() << "levels " << levels.pal << " " << levels.upper << " " << levels.lower << " "
                              << levels.luma_share << " scale " << scale << ": (" << in.r << ", " << in.g << ", "
                              << in.b << ") gives " << got_status << " (" << got.r << ", " << got.g << ", " << got.b
                              << "), formulas " << want_status << " (" << want.r << ", " << want.g << ", " << want.b
                              << ")";
            differences += !same;
            illegal += want_status != status_legal;
            greys += want_status == status_above && in.r == in.g && in.g == in.b && !levels.pal;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(illegal, 100000);  // the comparison covered corrections, not only legal colours
    EXPECT_GT(greys, 100);
}

// The luma share moves the split between luma and chroma: a saturated
// yellow in NTSC, with shares 0, 0.5 and 1.
TEST(SettableLimits, LumaShareOnYellow) {
    struct share_case {
        double share;
        rgb_pixel out;
    };
    const share_case cases[] = {
        {0.0, {233, 233, 168}},  // luma kept, saturation reduced
        {0.5, {201, 201, 41}},   // the default
        {1.0, {169, 169, -85}},  // luma takes the whole excess, chroma kept: blue goes below 0
    };
    for (const share_case& c : cases) {
        // At share 1, y2 is 0.886 - 0.3344 = 0.5516 and k is 0.4484 / 0.4484 = 1, so chroma stays
        // whole and blue ends at -0.3343, or -85. At share 0, y2 stays 0.886 and k falls to 0.114
        // / 0.4484 = 0.254.
        limit_levels levels = {0, 10000, -2510, c.share};
        limit_params p;
        limit_make_params(levels, &p);
        rgb_pixel out;
        limit_status status;
        limit_pixel_with(p, 255, {255, 255, 0}, &out, &status);
        EXPECT_EQ(status, status_above);
        EXPECT_EQ(out.r, c.out.r) << c.share;
        EXPECT_EQ(out.g, c.out.g) << c.share;
        EXPECT_EQ(out.b, c.out.b) << c.share;
    }
}

// A lowered upper limit can put a bright colour's corrected luma beyond
// the target on its own: its chroma then goes neutral, never reversed.
TEST(SettableLimits, LoweredLimitsNeverReverseTheHue) {
    struct lowered_case {
        const char* why;
        limit_levels levels;
        rgb_pixel in, out;
    };
    // White at 0.9 sheds half its excess of 0.1, so y2 is 0.95, past the target, and k would be
    // negative; with k at 0 the result is grey, 0.95 * 255 = 242. Full yellow carries enough
    // chroma that y2 falls to 0.669, below 0.9, and k stays positive.
    const lowered_case cases[] = {
        {"white at 90: grey, above by the half of the excess left", {0, 9000, -2510, 0.5}, {255, 255, 255}, {242, 242, 242}},
        {"white at 90 in PAL", {1, 9000, -3390, 0.5}, {255, 255, 255}, {242, 242, 242}},
        {"pale yellow at 90", {0, 9000, -2510, 0.5}, {255, 255, 231}, {235, 235, 235}},
        {"yellow at 90 keeps its hue, as before", {0, 9000, -2510, 0.5}, {255, 255, 0}, {185, 185, 54}},
        {"samples over the scale keep the arithmetic", {0, 10000, -2510, 0.5}, {300, 300, 300}, {302, 262, 286}},
    };
    for (const lowered_case& c : cases) {
        SCOPED_TRACE(c.why);
        limit_params p;
        limit_make_params(c.levels, &p);
        rgb_pixel out;
        limit_status status;
        limit_pixel_with(p, 255, c.in, &out, &status);
        EXPECT_EQ(status, status_above);
        EXPECT_EQ(out.r, c.out.r);
        EXPECT_EQ(out.g, c.out.g);
        EXPECT_EQ(out.b, c.out.b);
    }
    // Every colour, at limits down to half of white and luma shares of 0
    // and 0.5: a corrected colour's chroma points the way its input's did
    // (beyond the truncation to whole samples), and a grey stays grey.
    for (const limit_levels& levels : {limit_levels{0, 9000, -2510, 0.5}, limit_levels{0, 5000, -2510, 0.5},
                                       limit_levels{0, 9000, -2510, 0.0}, limit_levels{1, 5000, -3390, 0.0}}) {
        // The trace is a single number: 5001 stands for PAL at 5000.
        SCOPED_TRACE(levels.upper + levels.pal);
        limit_params p;
        limit_make_params(levels, &p);
        std::vector<rgb_pixel> row(4096), out(4096);
        std::vector<unsigned char> status(4096);
        long reversed = 0, coloured_greys = 0, corrected = 0;
        for (int hi = 0; hi < 4096; ++hi) {
            for (int lo = 0; lo < 4096; ++lo) {
                const int v = hi * 4096 + lo;
                row[lo] = {v >> 16, (v >> 8) & 255, v & 255};
            }
            limit_row(p, row.data(), 4096, 255, out.data(), status.data());
            for (int i = 0; i < 4096; ++i) {
                if (status[i] == status_legal) continue;
                corrected += 1;
                const rgb_pixel a = row[i], b = out[i];
                if (a.r == a.g && a.g == a.b) coloured_greys += !(b.r == b.g && b.g == b.b);
                // Chroma is computed from raw samples, not divided by 255, so its length is in
                // sample steps.
                const double a1 = (p.c1_r * a.r + p.c1_g * a.g) + p.c1_b * a.b, a2 = (p.c2_r * a.r + p.c2_g * a.g) + p.c2_b * a.b;
                const double b1 = (p.c1_r * b.r + p.c1_g * b.g) + p.c1_b * b.b, b2 = (p.c2_r * b.r + p.c2_g * b.g) + p.c2_b * b.b;
                // A negative dot product means the hue turned by more than a right angle.
                // Corrected chroma no longer than 2 steps is passed over, as truncating each
                // sample can swing so short a vector round.
                reversed += a1 * b1 + a2 * b2 < 0.0 && std::sqrt(b1 * b1 + b2 * b2) > 2.0;
            }
        }
        EXPECT_GT(corrected, 100000);
        EXPECT_EQ(reversed, 0);
        EXPECT_EQ(coloured_greys, 0);
    }
}

}  // namespace

namespace {

struct ensure_totals {
    long still_illegal_plain;  // plain corrections that fail once written
    long still_illegal;        // after limit_make_legal
    long moved;                // pixels limit_make_legal changed
    int largest_step;          // the largest change of one sample
};

// maxval is the range of the written samples, not the divisor: samples up to 65535 may be judged
// on the 255 scale.
sample clamp_written(sample v, sample maxval) {
    return v < 0 ? 0 : (v > maxval ? maxval : v);
}

// Corrects every colour of pixels, makes it legal, and re-judges what would
// be written.
void ensure_over(const limit_levels& levels, sample scale, sample maxval, const std::vector<rgb_pixel>& pixels,
                 ensure_totals* t) {
    *t = {0, 0, 0, 0};
    limit_params p;
    limit_make_params(levels, &p);
    for (const rgb_pixel& in : pixels) {
        rgb_pixel plain, again;
        limit_status status, verdict;
        limit_pixel_with(p, scale, in, &plain, &status);
        if (status == status_legal) continue;
        // Clamping comes before the second judgement because it shifts Y and S itself: raising a
        // yellow's blue from -85 to 0 adds luma and takes away chroma.
        plain = {clamp_written(plain.r, maxval), clamp_written(plain.g, maxval), clamp_written(plain.b, maxval)};
        limit_pixel_with(p, scale, plain, &again, &verdict);
        t->still_illegal_plain += verdict != status_legal;
        // limit_make_legal works in place, so it gets a copy and plain stays available for
        // measuring the step.
        rgb_pixel ensured = plain;
        limit_make_legal(p, scale, maxval, &ensured);
        limit_pixel_with(p, scale, ensured, &again, &verdict);
        t->still_illegal += verdict != status_legal;
        bool in_range = ensured.r >= 0 && ensured.r <= maxval && ensured.g >= 0 && ensured.g <= maxval &&
                        ensured.b >= 0 && ensured.b <= maxval;
        // A sample out of range counts as illegal too. One pixel may then count twice, which does
        // not matter to tests that ask for zero.
        if (!in_range) t->still_illegal += 1;
        int step = std::max({std::abs(ensured.r - plain.r), std::abs(ensured.g - plain.g), std::abs(ensured.b - plain.b)});
        t->moved += step > 0;
        t->largest_step = std::max(t->largest_step, step);
    }
}

TEST(EnsureLegal, EveryEightBitColourPassesItsTestOnceWritten) {
    std::vector<rgb_pixel> all;
    all.reserve(1 << 24);
    for (int32_t v = 0; v < (1 << 24); ++v) all.push_back({v >> 16, (v >> 8) & 255, v & 255});
    const limit_levels settings[] = {
        {0, 10000, -2510, 0.5}, {1, 13286, -3286, 0.5}, {0, 11000, -2000, 0.5}, {0, 12000, -4000, 0.0},
        {0, 10000, -2000, 1.0}, {1, 10000, -2000, 0.25}, {0, 5000, 0, 0.5},
    };
    for (const limit_levels& levels : settings) {
        ensure_totals t;
        ensure_over(levels, 255, 255, all, &t);
        SCOPED_TRACE(std::to_string(levels.pal) + " " + std::to_string(levels.upper) + " " +
                     std::to_string(levels.lower) + " " + std::to_string(levels.luma_share));
        EXPECT_EQ(t.still_illegal, 0);
        // Only the truncation is mended at the limits broadcasters deliver to;
        // at the far end of the ranges (a lower limit at 0, which only
        // black and colours without headroom reach) samples clamped at 0
        // move colours further.
        if (levels.upper >= 10000 && levels.lower <= -2000) {
            EXPECT_LE(t.largest_step, 2);
        }
        // The number of plain failures and the number moved are for reading only; no bound is set
        // on them.
        std::printf("levels %d %d/%d share %.2f: %ld plain corrections fail once written, %ld moved, "
                    "largest step %d\n",
                    levels.pal, levels.upper, levels.lower, levels.luma_share, t.still_illegal_plain, t.moved,
                    t.largest_step);
    }
}

TEST(EnsureLegal, DeepColoursOnEitherScale) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<int32_t> any_sample(0, 65535), upper(5000, 20000), lower(-10000, 0);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (int k = 0; k < 40; ++k) {
        limit_levels levels = {k & 1, upper(random), lower(random), share(random)};
        // The first two rounds replace the drawn settings with each system's defaults. The draws
        // have been made by then, so later rounds get the same numbers either way.
        if (k < 2) limit_default_levels(k, &levels);
        std::vector<rgb_pixel> pixels;
        for (int i = 0; i < 20000; ++i) pixels.push_back({any_sample(random), any_sample(random), any_sample(random)});
        // Adds 16 greys, from 0 to 61485, since random draws seldom give three equal samples.
        for (int32_t v = 0; v <= 65535; v += 4099) pixels.push_back({v, v, v});
        // ensure_over resets the totals at its start, so one t serves both runs.
        ensure_totals t;
        ensure_over(levels, 65535, 65535, pixels, &t);  // --scale
        EXPECT_EQ(t.still_illegal, 0) << k;
        ensure_over(levels, 255, 65535, pixels, &t);  // the fixed scale, where corrections go far astray
        EXPECT_EQ(t.still_illegal, 0) << k;
    }
}

// The knee's curve: the identity up to the knee, slope 1 there, rising
// throughout, the largest excursion onto the target and nothing past it.
TEST(Knee, CurveMeetsTheKneeAndEndsOnTheTarget) {
    struct curve_case {
        double knee, top, most;
    };
    const curve_case cases[] = {
        {0.9, 1.0, 2.1}, {0.8, 0.9, 1.334}, {0.151, 0.25, 1.2}, {1.234, 1.333, 1.8}, {0.5, 1.0, 1.0}, {0.9, 1.0, 0.95},
    };
    for (const curve_case& cc : cases) {
        SCOPED_TRACE(std::to_string(cc.knee) + " " + std::to_string(cc.top) + " " + std::to_string(cc.most));
        const double c = limit_knee_c(cc.knee, cc.top, cc.most);
        EXPECT_EQ(limit_knee_curve(cc.knee, cc.knee, cc.top, c), cc.knee);
        EXPECT_EQ(limit_knee_curve(cc.knee - 0.01, cc.knee, cc.top, c), cc.knee - 0.01);
        const double h = 1e-8;
        EXPECT_NEAR((limit_knee_curve(cc.knee + h, cc.knee, cc.top, c) - cc.knee) / h, 1.0, 1e-5);
        if (cc.most > cc.top) {
            EXPECT_NEAR(limit_knee_curve(cc.most, cc.knee, cc.top, c), cc.top, 1e-12);
        }
        double last = cc.knee;
        const double end = std::max(cc.most, cc.top) + 0.5;
        for (double x = cc.knee + 1e-4; x <= end; x += 1e-4) {
            const double v = limit_knee_curve(x, cc.knee, cc.top, c);
            EXPECT_LE(v, cc.top);
            EXPECT_LE(v, x);
            if (x <= cc.most) {
                ASSERT_GT(v, last) << x;  // strictly rising within the inputs' reach
            } else {
                ASSERT_GE(v, last) << x;
            }
            last = v;
        }
    }
}

// Every 8-bit colour with the knee at 80 % under an upper limit of 90 %
// (NTSC, so greys cross it): the verdicts are the limits', colours within
// both knees come out as read, the knee's correction aims inside the
// limit, and each colour moved is legal once written (with the limits' own
// make-legal).
TEST(Knee, EveryEightBitColourWithTheKnee) {
    limit_levels levels;
    limit_default_levels(0, &levels);
    levels.upper = 9000;
    limit_params p;
    limit_make_params(levels, &p);
    double high, deep;
    limit_most_excursions(p, 1.0, &high, &deep);
    EXPECT_NEAR(high, 1.334, 0.001);  // yellow's Y + S
    limit_knee knee;
    limit_make_knee(p, 1000, high, deep, &knee);
    EXPECT_EQ(knee.upper, 0.8);
    EXPECT_EQ(knee.lower, 0.151);
    limit_tests t = {};
    t.composite = &p;
    t.weights = &p;
    int64_t moved = 0, kneed = 0;
    for (int32_t v = 0; v < (1 << 24); ++v) {
        const rgb_pixel in = {v >> 16, (v >> 8) & 255, v & 255};
        rgb_pixel out, hard;
        limit_status status, composite, hard_status;
        limit_pixel_kneed(t, knee, 255.0, 255, in, &out, &status, &composite);
        limit_pixel_tested(t, 255.0, 255, in, &hard, &hard_status);
        ASSERT_EQ(composite, hard_status) << v;
        limit_status side;
        double y_new, k;
        double y, s, y_hard, k_hard;
        limit_status verdict;
        limit_judge_levels(p, in.r / 255.0, in.g / 255.0, in.b / 255.0, &verdict, &y, &s, &y_hard, &k_hard);
        limit_knee_correction(p, knee, verdict, y, s, &side, &y_new, &k);
        if (side == status_legal) {
            ASSERT_EQ(status, status_legal) << v;
            ASSERT_TRUE(out.r == in.r && out.g == in.g && out.b == in.b) << v;
            continue;
        }
        ASSERT_EQ(status, hard_status == status_legal ? status_knee : hard_status) << v;
        moved += 1;
        kneed += status == status_knee;
        // The knee's target lies inside the limit; k and Y' put the
        // colour on it.
        const double target = side == status_above ? y_new + k * s : y_new - k * s;
        if (side == status_above) {
            ASSERT_LE(target, p.upper_target + 1e-12) << v;
        } else {
            ASSERT_GE(target, -p.lower_target - 1e-12) << v;
        }
        limit_make_legal(p, 255, 255, &out);
        limit_status again;
        rgb_pixel unused;
        limit_pixel_with(p, 255, out, &unused, &again);
        ASSERT_EQ(again, status_legal) << v;
    }
    EXPECT_GT(kneed, 0);
    std::printf("%ld colours past a knee, %ld of them within both limits\n", static_cast<long>(moved),
                static_cast<long>(kneed));
}

// A grey has no chroma to carry the luma share's rest: its luma goes to
// the compressed excursion itself, on either side.
TEST(Knee, GreysTakeTheCurveInLuma) {
    limit_levels levels;
    limit_default_levels(0, &levels);
    limit_params p;
    limit_make_params(levels, &p);
    limit_knee knee;
    limit_make_knee(p, 1000, 2.1, 1.2, &knee);
    for (double y : {0.95, 1.0, 1.05, 1.09}) {
        limit_status side;
        double y_new, k;
        limit_knee_correction(p, knee, y > p.upper ? status_above : status_legal, y, 0.0, &side, &y_new, &k);
        EXPECT_EQ(side, status_above);
        EXPECT_EQ(k, 0.0);
        EXPECT_EQ(y_new, limit_knee_curve(y, knee.upper, p.upper_target, knee.upper_c));
        EXPECT_LT(y_new, y);
    }
    limit_status side;
    double y_new, k;
    limit_knee_correction(p, knee, status_below, -0.2, 0.0, &side, &y_new, &k);
    EXPECT_EQ(side, status_below);
    EXPECT_EQ(y_new, -limit_knee_curve(0.2, knee.lower, p.lower_target, knee.lower_c));
    EXPECT_GT(y_new, -0.2);
}

}  // namespace

// Tests that no grey passes (the composite test on the fixed scale of 255
// under a range that asks for more than 255): a grey's walk toward the
// limits swings between the last level under the composite limit and the
// one above it, maxval + 1 steps from where halving found the limit, and
// ends on the level its last step reaches (the walk is cut short once it
// swings, so this is the end it must still give).
TEST(MakeLegal, GreysUnderContradictoryTestsEndWhereTheWalkEnds) {
    limit_levels levels;
    limit_default_levels(0, &levels);
    limit_params p;
    limit_make_params(levels, &p);
    limit_tests t = {};
    t.composite = &p;
    t.weights = &p;
    t.rgb = true;
    t.rgb_low = 500;
    const struct {
        sample maxval, grey, end;
    } cases[] = {
        {1000, 800, 256},  // 1001 steps from 255: odd, one above it
        {1001, 800, 255},  // 1002 steps: even, back where it began
        {1000, 100, 255},  // below the range: halving ends one above the limit
        {65535, 40000, 255},
        {65534, 40000, 256},
    };
    for (const auto& c : cases) {
        t.rgb_high = c.maxval;
        rgb_pixel px = {c.grey, c.grey, c.grey};
        limit_make_legal_tested(t, 255, c.maxval, &px);
        EXPECT_EQ(px.r, c.end) << c.maxval << " " << c.grey;
        EXPECT_EQ(px.g, c.end);
        EXPECT_EQ(px.b, c.end);
    }
}
