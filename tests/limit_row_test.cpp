// The row form of the limiter against the per-pixel reference, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "limit.h"

namespace {

// The per-pixel result the row form must give: the limiter at its default
// levels where the settings are those, otherwise the limiter with settings.
void reference_pixel(const limit_levels& levels, const limit_params& params, sample scale, rgb_pixel in,
                     rgb_pixel* out, limit_status* status) {
    limit_levels defaults;
    limit_default_levels(levels.pal, &defaults);
    // luma_share is compared exactly, so a share merely close to the default already sends the
    // pixel to limit_pixel_with. Only that entry point receives params; at the default levels the
    // reference comes from functions that are given just the pal flag.
    bool is_default = levels.upper == defaults.upper && levels.lower == defaults.lower &&
                      levels.luma_share == defaults.luma_share;
    if (is_default && scale == 255)
        limit_pixel(in, levels.pal, out, status);
    else if (is_default)
        limit_pixel_scaled(in, levels.pal, scale, out, status);
    else
        limit_pixel_with(params, scale, in, out, status);
}

// Runs one row both ways; counts the pixels whose status or samples differ.
long row_differences(const std::vector<rgb_pixel>& in, const limit_levels& levels, sample scale) {
    limit_params params;
    limit_make_params(levels, &params);
    int cols = static_cast<int>(in.size());
    std::vector<rgb_pixel> out(in.size());
    std::vector<unsigned char> status(in.size());
    limit_row(params, in.data(), cols, scale, out.data(), status.data());
    long differences = 0;
    for (int i = 0; i < cols; ++i) {
        rgb_pixel ref;
        limit_status ref_status;
        reference_pixel(levels, params, scale, in[i], &ref, &ref_status);
        bool same = status[i] == ref_status && out[i].r == ref.r && out[i].g == ref.g && out[i].b == ref.b;
        // At most five mismatches per call are printed while the count goes on, so a failing row
        // form shows its full extent without flooding the log.
        if (!same && differences < 5)
            ADD_FAILURE() << "pal " << levels.pal << " levels " << levels.upper << "/" << levels.lower << " share "
                          << levels.luma_share << " scale " << scale << ": (" << in[i].r << ", " << in[i].g
                          << ", " << in[i].b << ") gives status " << int(status[i]) << " (" << out[i].r << ", "
                          << out[i].g << ", " << out[i].b << "), reference " << ref_status << " (" << ref.r
                          << ", " << ref.g << ", " << ref.b << ")";
        differences += !same;
    }
    return differences;
}

// Fills in the system's default levels, so these callers are measured against limit_pixel or
// limit_pixel_scaled rather than limit_pixel_with.
long row_differences(const std::vector<rgb_pixel>& in, int pal, sample scale) {
    limit_levels levels;
    limit_default_levels(pal, &levels);
    return row_differences(in, levels, scale);
}

// Limits broadcasters deliver to, and the edges of the ranges.
const limit_levels SETTINGS[] = {
    {0, 11000, -2000, 0.5},  {0, 12000, -4000, 0.5}, {1, 13571, -4286, 0.5}, {1, 13286, -3286, 0.5},
    {0, 10000, -2510, 0.0},  {0, 10000, -2510, 0.25}, {0, 10000, -2510, 1.0}, {1, 13340, -3390, 0.0},
    {0, 5000, 0, 0.5},       {1, 5000, 0, 1.0},      {0, 20000, -10000, 0.5}, {1, 20000, -10000, 0.0},
    {0, 10001, -2509, 0.3},  {1, 13339, -3391, 0.7},
};

TEST(LimitRow, AgreesOnEveryEightBitColour) {
    for (int pal = 0; pal <= 1; ++pal) {
        long differences = 0;
        std::vector<rgb_pixel> row(4093);  // not a whole number of blocks
        int32_t v = 0;
        // The inner loop advances v, so a row picks up where the last one stopped. 4093 * 4099 is
        // 16777207, nine short of 2^24: the sweep runs 4099 full rows and then one of 9 pixels.
        while (v < (1 << 24)) {
            row.clear();
            // v packs a colour with red in the top byte: 70000 unpacks to (1, 17, 112).
            for (int i = 0; i < 4093 && v < (1 << 24); ++i, ++v) row.push_back({v >> 16, (v >> 8) & 255, v & 255});
            differences += row_differences(row, pal, 255);
        }
        EXPECT_EQ(differences, 0) << "pal " << pal;
    }
}

// Colours that sit on the limits or carry no chroma, among random ones.
void awkward_colours(std::vector<rgb_pixel>* colours) {
    // Several entries straddle a limit on the 255 scale: blue 191 is legal in NTSC and 192 is
    // below, and 340 is the first grey that PAL flags as above.
    const rgb_pixel fixed[] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 191}, {0, 0, 192}, {255, 0, 0},
                               {0, 255, 255}, {257, 257, 257}, {263, 263, 263}, {300, 300, 300},
                               {0, 1000, 0}, {1000, 0, 0}, {400, 400, 0}, {0, 0, 400}, {65535, 65535, 65535},
                               {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {340, 340, 340}, {341, 341, 341}};
    // assign drops what the vector held, so a caller can pass a used row again. The greys that
    // follow number 9363, from 0 to 65534.
    colours->assign(std::begin(fixed), std::end(fixed));
    for (int32_t v = 0; v <= 65535; v += 7) colours->push_back({v, v, v});
}

TEST(LimitRow, AgreesOnTenMillionRandomDeepColours) {
    // The fixed seed makes a failure repeatable with the same standard library. The engine's
    // sequence is set by the standard, but what the distributions make of it may differ between
    // libraries.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int32_t> any_sample(0, 65535);
    std::vector<rgb_pixel> row;
    awkward_colours(&row);
    long differences = 0;
    for (int pal = 0; pal <= 1; ++pal) {
        differences += row_differences(row, pal, 255);
        differences += row_differences(row, pal, 65535);
    }
    const int ROW = 10000;
    for (int k = 0; k < 1000; ++k) {
        row.clear();
        for (int i = 0; i < ROW; ++i) row.push_back({any_sample(random), any_sample(random), any_sample(random)});
        differences += row_differences(row, k & 1, 255);
        // Also on an image's own scale, with samples up to that maxval.
        sample maxval = (k % 4 == 0) ? 65535 : std::uniform_int_distribution<int32_t>(1, 65535)(random);
        // The remainder brings the samples into 0..maxval: a maxval of 1 leaves only 0 and 1, and
        // 65535 changes nothing. The row is overwritten, so the run on the 255 scale has to come
        // first to see the deep samples.
        for (rgb_pixel& p : row) p = {p.r % (maxval + 1), p.g % (maxval + 1), p.b % (maxval + 1)};
        differences += row_differences(row, (k >> 1) & 1, maxval);
    }
    EXPECT_EQ(differences, 0);
}

// Every 8-bit colour under each setting of the table.
TEST(LimitRow, AgreesOnEveryEightBitColourUnderOtherLimits) {
    std::vector<rgb_pixel> row;
    for (const limit_levels& levels : SETTINGS) {
        long differences = 0;
        for (int32_t v = 0; v < (1 << 24);) {
            row.clear();
            for (int i = 0; i < 4093 && v < (1 << 24); ++i, ++v) row.push_back({v >> 16, (v >> 8) & 255, v & 255});
            differences += row_differences(row, levels, 255);
        }
        EXPECT_EQ(differences, 0) << levels.pal << " " << levels.upper << " " << levels.lower << " "
                                  << levels.luma_share;
    }
}

// Random settings, depths and scales.
TEST(LimitRow, AgreesUnderRandomLimits) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int32_t> upper(5000, 20000), lower(-10000, 0), any_sample(0, 65535);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::vector<rgb_pixel> row;
    long differences = 0;
    for (int k = 0; k < 400; ++k) {
        // Braced initialisers are evaluated left to right, so upper is drawn before lower and the
        // settings are repeatable. Each fifth round holds the share at 0.5.
        limit_levels levels = {k & 1, upper(random), lower(random), k % 5 == 0 ? 0.5 : share(random)};
        awkward_colours(&row);
        differences += row_differences(row, levels, 255);
        sample maxval = (k % 3 == 0) ? 255 : ((k % 3 == 1) ? 65535 : std::uniform_int_distribution<int32_t>(1, 65535)(random));
        row.clear();
        for (int i = 0; i < 5000; ++i)
            row.push_back({any_sample(random) % (maxval + 1), any_sample(random) % (maxval + 1),
                           any_sample(random) % (maxval + 1)});
        differences += row_differences(row, levels, maxval);
        differences += row_differences(row, levels, 255);  // deep samples on the fixed scale
    }
    EXPECT_EQ(differences, 0);
}

// The report's extremes stay far within 0.01 % of the double-precision
// Y + S and Y - S that the limiter judges by, and Y and S of the plot are
// those values exactly.
TEST(LimitRow, SignalAndExtremesAgreeWithTheLimitersArithmetic) {
    std::mt19937 random(77);
    std::uniform_int_distribution<int32_t> any_sample(0, 65535);
    double worst = 0;
    for (int k = 0; k < 200; ++k) {
        limit_levels levels;
        limit_default_levels(k & 1, &levels);
        limit_params p;
        limit_make_params(levels, &p);
        // Bit 0 of k picks the system and bit 1 the depth, so four rounds in a row cover each
        // pairing.
        sample scale = (k & 2) ? 65535 : 255;
        std::vector<rgb_pixel> row;
        // Lengths run from 1 to 1394 in steps of 7. As 7 is odd, they leave every remainder when
        // divided by a block of 2, 4, 8 or 16 pixels, so leftover tails of each size get tested.
        int cols = 1 + k * 7;
        for (int i = 0; i < cols; ++i) {
            int32_t top = (k & 2) ? 65535 : 255;
            row.push_back({any_sample(random) % (top + 1), any_sample(random) % (top + 1), any_sample(random) % (top + 1)});
        }
        std::vector<double> y(row.size()), s(row.size());
        limit_row_signal(p, row.data(), cols, scale, y.data(), s.data());
        double high = -HUGE_VAL, low = HUGE_VAL;
        for (int i = 0; i < cols; ++i) {
            double r = row[i].r / double(scale), g = row[i].g / double(scale), b = row[i].b / double(scale);
            // The grouping matters: floating-point addition is not associative, and ASSERT_EQ
            // below accepts no difference even in the last bit. Adding the terms in another order
            // here could fail the test with the row code unchanged.
            double yy = (p.y_r * r + p.y_g * g) + p.y_b * b;
            double c1 = (p.c1_r * r + p.c1_g * g) + p.c1_b * b, c2 = (p.c2_r * r + p.c2_g * g) + p.c2_b * b;
            double ss = std::sqrt(c1 * c1 + c2 * c2);
            ASSERT_EQ(y[i], yy);
            ASSERT_EQ(s[i], ss);
            high = std::max(high, yy + ss);
            low = std::min(low, yy - ss);
        }
        double peak, trough;
        limit_row_extremes(p, row.data(), cols, scale, &peak, &trough);
        worst = std::max({worst, std::fabs(peak - high), std::fabs(trough - low)});
    }
    // worst is in units of white, so the bound allows a gap below 0.00001, a tenth of the 0.01 %
    // named above.
    EXPECT_LT(worst * 100, 0.001);  // in percent of white
    double peak, trough;
    limit_levels levels;
    limit_default_levels(0, &levels);
    limit_params p;
    limit_make_params(levels, &p);
    // With no columns the results are the neutral values for max and min, so folding an empty row
    // into running extremes leaves them as they were.
    limit_row_extremes(p, nullptr, 0, 255, &peak, &trough);
    EXPECT_EQ(peak, -HUGE_VAL);
    EXPECT_EQ(trough, HUGE_VAL);
}

TEST(LimitRow, SamplesOutsideTheUsualRangeAgreeToo) {
    // Negative samples, and ones out to the ends of int32_t, still have to give the status and
    // samples of limit_pixel, which is the reference here because levels and scale are the
    // defaults.
    std::vector<rgb_pixel> row = {{-1, 0, 0},        {70000, 0, 0},  {0, -300, 5},  {100000, 100000, 100000},
                                  {INT32_MAX, 0, 0}, {0, INT32_MIN, 0}, {-5, -5, -5}, {0, 0, 2000000}};
    for (int pal = 0; pal <= 1; ++pal) EXPECT_EQ(row_differences(row, pal, 255), 0);
}

}  // namespace
