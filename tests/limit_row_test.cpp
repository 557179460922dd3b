// The row form of the limiter against the per-pixel reference, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "limit.h"

namespace {

// Runs one row both ways; counts the pixels whose status or samples differ.
long row_differences(const std::vector<rgb_pixel>& in, int pal, sample scale) {
    int cols = static_cast<int>(in.size());
    std::vector<rgb_pixel> out(in.size());
    std::vector<unsigned char> status(in.size());
    limit_row(in.data(), cols, pal, scale, out.data(), status.data());
    long differences = 0;
    for (int i = 0; i < cols; ++i) {
        rgb_pixel ref;
        limit_status ref_status;
        if (scale == 255)
            limit_pixel(in[i], pal, &ref, &ref_status);
        else
            limit_pixel_scaled(in[i], pal, scale, &ref, &ref_status);
        bool same = status[i] == ref_status && out[i].r == ref.r && out[i].g == ref.g && out[i].b == ref.b;
        if (!same && differences < 5)
            ADD_FAILURE() << "pal " << pal << " scale " << scale << ": (" << in[i].r << ", " << in[i].g << ", "
                          << in[i].b << ") gives status " << int(status[i]) << " (" << out[i].r << ", "
                          << out[i].g << ", " << out[i].b << "), reference " << ref_status << " (" << ref.r
                          << ", " << ref.g << ", " << ref.b << ")";
        differences += !same;
    }
    return differences;
}

TEST(LimitRow, AgreesOnEveryEightBitColour) {
    for (int pal = 0; pal <= 1; ++pal) {
        long differences = 0;
        std::vector<rgb_pixel> row(4093);  // not a whole number of blocks
        int32_t v = 0;
        while (v < (1 << 24)) {
            row.clear();
            for (int i = 0; i < 4093 && v < (1 << 24); ++i, ++v) row.push_back({v >> 16, (v >> 8) & 255, v & 255});
            differences += row_differences(row, pal, 255);
        }
        EXPECT_EQ(differences, 0) << "pal " << pal;
    }
}

// Colours that sit on the limits or carry no chroma, among random ones.
void awkward_colours(std::vector<rgb_pixel>* colours) {
    const rgb_pixel fixed[] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 191}, {0, 0, 192}, {255, 0, 0},
                               {0, 255, 255}, {257, 257, 257}, {263, 263, 263}, {300, 300, 300},
                               {0, 1000, 0}, {1000, 0, 0}, {400, 400, 0}, {0, 0, 400}, {65535, 65535, 65535},
                               {65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}, {340, 340, 340}, {341, 341, 341}};
    colours->assign(std::begin(fixed), std::end(fixed));
    for (int32_t v = 0; v <= 65535; v += 7) colours->push_back({v, v, v});
}

TEST(LimitRow, AgreesOnTenMillionRandomDeepColours) {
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
        for (rgb_pixel& p : row) p = {p.r % (maxval + 1), p.g % (maxval + 1), p.b % (maxval + 1)};
        differences += row_differences(row, (k >> 1) & 1, maxval);
    }
    EXPECT_EQ(differences, 0);
}

TEST(LimitRow, SamplesOutsideTheUsualRangeAgreeToo) {
    std::vector<rgb_pixel> row = {{-1, 0, 0},        {70000, 0, 0},  {0, -300, 5},  {100000, 100000, 100000},
                                  {INT32_MAX, 0, 0}, {0, INT32_MIN, 0}, {-5, -5, -5}, {0, 0, 2000000}};
    for (int pal = 0; pal <= 1; ++pal) EXPECT_EQ(row_differences(row, pal, 255), 0);
}

}  // namespace
