// The pictures' rounding of a place, against std::lround: halves away from
// zero, and the doubles next to the halves, where adding 0.5 and
// truncating would go wrong. The arrowhead's HDR reference levels, the
// diamond's outline of a gamut within the container, and both pictures'
// knees. Every copy of the pictures' places against the places worked out
// with std::lround.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "arrowhead.h"
#include "diamond.h"
#include "isa_copies.h"
#include "light.h"
#include "picture.h"

namespace {

TEST(Pictures, PlacesRoundAsLroundDoes) {
    for (double base : {0.0, 1.0, 2.0, 7.0, 239.0, 480.0, 65535.0, 1e6, 1e9}) {
        for (double sign : {1.0, -1.0}) {
            for (double offset : {0.0, 0.25, 0.5, 0.75}) {
                const double v = sign * (base + offset);
                for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 2e9 * sign)}) {
                    EXPECT_EQ(picture_round(w), std::lround(w)) << w;
                }
            }
        }
    }
    EXPECT_EQ(picture_round(0.49999999999999994), 0);
    EXPECT_EQ(picture_round(-0.49999999999999994), 0);
    EXPECT_EQ(picture_round(-2.5), -3);
}

// Channels anywhere (far outside the cube, NaN among them), and channels
// whose place lies on a half, or a double off one, for the rounding.
TEST(Pictures, EveryCopyPlacesTheDiamondsPointsAsLroundDoes) {
    diamond_plot plot;
    diamond_layout(-500, 10500, &plot);
    const double pu = plot.per_unit, margin = 0.25;
    std::mt19937 random(20270104);
    std::uniform_real_distribution<double> any(-0.6, 1.6);
    const int n = 2000;
    std::vector<double> r(n), g(n), b(n);
    for (int i = 0; i < n; ++i) {
        r[i] = any(random);
        g[i] = any(random);
        b[i] = any(random);
        if (i % 5 == 1) {  // b - g on a half step across, and b + g a double off one up
            const double half = (std::floor(any(random) * pu) + 0.5) / pu;
            b[i] = g[i] + half;
            r[i] = std::nextafter(r[i], 9.0);
        }
        if (i % 7 == 3) r[i] = i % 2 ? -40.0 : 40.0;
        if (i == 11) g[i] = std::numeric_limits<double>::quiet_NaN();
        if (i == 12) b[i] = std::numeric_limits<double>::infinity();
    }
    auto clamped = [](double v, double lo, double hi) { return v != v ? lo : v < lo ? lo : v > hi ? hi : v; };
    const long w = plot.counts.width;
    for (isa_kind isa : available_isas()) {
        SCOPED_TRACE(isa);
        for (int count : {0, 1, 7, 17, n}) {
            std::vector<uint32_t> upper(n + 1, 77), lower(n + 1, 77);
            diamond_places(isa, plot, r.data(), g.data(), b.data(), count, upper.data(), lower.data());
            for (int i = 0; i < count; ++i) {
                const long up_col = std::lround(plot.centre + clamped(b[i] - g[i], -1 - margin, 1 + margin) * pu);
                const long up_row = std::lround(plot.upper_zero - clamped(b[i] + g[i], -margin, 2 + margin) * pu);
                const long low_col = std::lround(plot.centre + clamped(r[i] - g[i], -1 - margin, 1 + margin) * pu);
                const long low_row = std::lround(plot.lower_zero + clamped(r[i] + g[i], -margin, 2 + margin) * pu);
                auto in = [&](double v) { return v >= plot.low && v <= plot.high; };
                ASSERT_EQ(upper[i] & 0x7fffffffu, static_cast<uint32_t>(up_row * w + up_col)) << i;
                ASSERT_EQ(lower[i] & 0x7fffffffu, static_cast<uint32_t>(low_row * w + low_col)) << i;
                ASSERT_EQ(upper[i] >> 31, static_cast<uint32_t>(in(b[i]) && in(g[i]))) << i;
                ASSERT_EQ(lower[i] >> 31, static_cast<uint32_t>(in(r[i]) && in(g[i]))) << i;
            }
            EXPECT_EQ(upper[count], 77u);
            EXPECT_EQ(lower[count], 77u);
        }
    }
    picture_counts_free(&plot.counts);
}

// Luma and amplitude past the plot's edges, NaN, a place on a half, and
// every status.
TEST(Pictures, EveryCopyPlacesTheArrowheadsPointsAsLroundDoes) {
    arrowhead_plot plot;
    arrowhead_layout(ARROWHEAD_WIDTH, ARROWHEAD_HEIGHT, &plot);
    const double pu = 100.0 * plot.per_percent;
    std::mt19937 random(20270105);
    std::uniform_real_distribution<double> luma(-0.9, 1.9), amplitude(-0.2, 1.3);
    const int n = 2000;
    std::vector<double> y(n), s(n);
    std::vector<unsigned char> status(n);
    for (int i = 0; i < n; ++i) {
        y[i] = luma(random);
        s[i] = amplitude(random);
        status[i] = static_cast<unsigned char>(i % 4);
        if (i % 5 == 1) s[i] = (std::floor(s[i] * pu) + 0.5) / pu;
        if (i == 11) y[i] = std::numeric_limits<double>::quiet_NaN();
        if (i == 12) s[i] = std::numeric_limits<double>::quiet_NaN();
    }
    auto place = [](double v, int lo, int hi) { return !(v >= lo) ? lo : v > hi ? hi : std::lround(v); };
    for (isa_kind isa : available_isas()) {
        SCOPED_TRACE(isa);
        for (int count : {0, 1, 9, n}) {
            std::vector<uint32_t> cells(n + 1, 77);
            arrowhead_places(isa, plot, y.data(), s.data(), status.data(), count, cells.data());
            for (int i = 0; i < count; ++i) {
                const long col = place(plot.left + s[i] * pu, plot.left, plot.right);
                const long row = place(plot.top + (1.6 - y[i]) * pu, plot.top, plot.bottom);
                const bool legal = status[i] == status_legal || status[i] == status_knee;
                ASSERT_EQ(cells[i], static_cast<uint32_t>(row * plot.counts.width + col) | (legal ? 1u << 31 : 0u))
                    << i;
            }
            EXPECT_EQ(cells[count], 77u);
        }
    }
    picture_counts_free(&plot.counts);
}

TEST(Pictures, ArrowheadMarksHdrReferencesOnTheLumaAxis) {
    // PQ's 203 cd/m² lies at 58 % of the signal and HLG's at 75 %
    // (BT.2408): a dashed line at that row, none for SDR.
    const rgb_pixel mark = {220, 180, 70};
    limit_levels levels;
    limit_default_levels(0, &levels);
    const double white[3] = {203.0, 203.0, 203.0};
    for (transfer_kind transfer : {transfer_bt1886, transfer_pq, transfer_hlg}) {
        arrowhead_plot plot;
        arrowhead_layout(ARROWHEAD_WIDTH, ARROWHEAD_HEIGHT, &plot);
        double signal[3] = {0.0, 0.0, 0.0};
        if (transfer != transfer_bt1886) signal_of_light(transfer, 1000.0, white, signal);
        plot.reference_white = signal[0];
        picture p;
        arrowhead_draw(plot, levels, picture_caption{}, &p);
        const double percent = transfer == transfer_pq ? 58.07 : 75.0;
        const int row = static_cast<int>(std::lround(plot.top + (160.0 - percent) * plot.per_percent));
        int marked = 0, anywhere = 0;
        for (int x = plot.left; x <= plot.right; ++x)
            for (int dy = -1; dy <= 1; ++dy) {
                const rgb_pixel& px = p.pixels[static_cast<size_t>(row + dy) * p.width + x];
                marked += px.r == mark.r && px.g == mark.g && px.b == mark.b;
            }
        for (int i = 0; i < p.width * p.height; ++i)
            anywhere += p.pixels[i].r == mark.r && p.pixels[i].g == mark.g && p.pixels[i].b == mark.b;
        if (transfer == transfer_bt1886) {
            EXPECT_EQ(anywhere, 0);
        } else {
            EXPECT_GT(marked, (plot.right - plot.left) / 3) << "transfer " << transfer;
        }
        picture_free(&p);
        picture_counts_free(&plot.counts);
    }
}

TEST(Pictures, DiamondOutlinesTheGamutInsideTheContainer) {
    // P3's red, carried into BT.2020 and coded with PQ, is a corner of the
    // outline in the lower diamond (R - G across, R + G down); none is
    // drawn without a gamut.
    const rgb_pixel mark = {230, 90, 200};
    double m[9];
    primaries_conversion(primaries_p3, primaries_2020, m);
    const double red[3] = {m[0] * 10000.0, m[3] * 10000.0, m[6] * 10000.0};
    double e[3];
    signal_of_light(transfer_pq, 1000.0, red, e);
    for (bool gamut : {false, true}) {
        diamond_plot plot;
        diamond_layout(-500, 10500, &plot);
        if (gamut) diamond_set_gamut(&plot, primaries_p3, primaries_2020, transfer_pq, 1000.0);
        picture p;
        diamond_draw(plot, picture_caption{}, &p);
        const int col = static_cast<int>(std::lround(plot.centre + (e[0] - e[1]) * plot.per_unit));
        const int row = static_cast<int>(std::lround(plot.lower_zero + (e[0] + e[1]) * plot.per_unit));
        int near = 0, anywhere = 0;
        for (int y = row - 1; y <= row + 1; ++y)
            for (int x = col - 1; x <= col + 1; ++x) {
                const rgb_pixel& px = p.pixels[static_cast<size_t>(y) * p.width + x];
                near += px.r == mark.r && px.g == mark.g && px.b == mark.b;
            }
        for (int i = 0; i < p.width * p.height; ++i)
            anywhere += p.pixels[i].r == mark.r && p.pixels[i].g == mark.g && p.pixels[i].b == mark.b;
        if (gamut) {
            EXPECT_GT(near, 0);
        } else {
            EXPECT_EQ(anywhere, 0);
        }
        picture_free(&p);
        picture_counts_free(&plot.counts);
    }
}

// With --knee the arrowhead gains dashed lines through Y + S = 90 and
// Y - S = -15.1 (NTSC, a width of 10), and the diamond the outline of the
// RGB range 10 % inside it; every other pixel, the knees' caption at the
// top aside, is as without.
TEST(Pictures, KneesAreDrawnInsideTheLimits) {
    limit_levels levels;
    limit_default_levels(0, &levels);
    picture plain, kneed;
    arrowhead_plot plot;
    arrowhead_layout(ARROWHEAD_WIDTH, ARROWHEAD_HEIGHT, &plot);
    arrowhead_draw(plot, levels, picture_caption{}, &plain);
    plot.knee = 1000;
    arrowhead_draw(plot, levels, picture_caption{}, &kneed);
    int upper = 0, lower = 0, elsewhere = 0;
    const double tolerance = 1.5 / plot.per_percent;
    for (int y = plot.top + 4 + 2 * (GLYPH_HEIGHT + 4); y < kneed.height; ++y)
        for (int x = 0; x < kneed.width; ++x) {
            const size_t i = static_cast<size_t>(y) * kneed.width + x;
            const rgb_pixel a = plain.pixels[i], b = kneed.pixels[i];
            if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
            const double s = (x - plot.left) / plot.per_percent, luma = 160.0 - (y - plot.top) / plot.per_percent;
            if (std::fabs(luma + s - 90.0) <= tolerance)
                upper += 1;
            else if (std::fabs(luma - s + 15.1) <= tolerance)
                lower += 1;
            else
                elsewhere += 1;
        }
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(upper, (plot.right - plot.left) / 3);
    EXPECT_GT(lower, (plot.right - plot.left) / 3);
    picture_free(&plain);
    picture_free(&kneed);
    picture_counts_free(&plot.counts);

    diamond_plot d;
    diamond_layout(-500, 10500, &d);
    diamond_draw(d, picture_caption{}, &plain);
    d.knee = 1000;
    diamond_draw(d, picture_caption{}, &kneed);
    int outline = 0;
    elsewhere = 0;
    for (int y = 4 + 3 * (GLYPH_HEIGHT + 4); y < kneed.height; ++y)
        for (int x = 0; x < kneed.width; ++x) {
            const size_t i = static_cast<size_t>(y) * kneed.width + x;
            const rgb_pixel a = plain.pixels[i], b = kneed.pixels[i];
            if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
            // The two channels of either diamond at this point.
            const double across = (x - d.centre) / d.per_unit;
            const bool in_upper = y < (d.upper_zero + d.lower_zero) / 2;
            const double sum = in_upper ? (d.upper_zero - y) / d.per_unit : (y - d.lower_zero) / d.per_unit;
            const double first = (sum + across) / 2, second = (sum - across) / 2;
            const double far = std::fmax(std::fabs(first - 0.5), std::fabs(second - 0.5));
            (std::fabs(far - 0.45) <= 1.5 / d.per_unit ? outline : elsewhere) += 1;
        }
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(outline, 100);
    picture_free(&plain);
    picture_free(&kneed);
    picture_counts_free(&d.counts);
}

}  // namespace
