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
