#include <gtest/gtest.h>

#include "limit.h"

namespace {

struct limit_case {
    const char* why;
    int pal;
    rgb_pixel in;
    rgb_pixel out;
    limit_status status;
};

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
        EXPECT_EQ(first_above, pal ? 340 : 256);
    }
}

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
                    if (same) totals->illegal_changed = false;
                }
            }
}

TEST(Limiter, SweepOfEveryEightBitColourNtsc) {
    sweep_totals t;
    sweep(0, &t);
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
                    limit_pixel_scaled({r * 257, g * 257, b * 257}, pal, 65535, &o16, &s16);
                    if (s8 != s16) verdicts += 1;
                    const sample pairs[3][2] = {{o8.r, o16.r}, {o8.g, o16.g}, {o8.b, o16.b}};
                    for (const auto& p : pairs) {
                        int d = p[1] - 257 * p[0];
                        if (d <= -257 || d >= 257) far += 1;
                        if (clamp_sample(p[1], 65535) / 257 != p[0]) scaled_back += 1;
                    }
                }
        for (const limit_case& c : CASES) {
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
        EXPECT_GT(table_checked, 4);
    }
}

}  // namespace
