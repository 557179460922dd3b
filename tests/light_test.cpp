// Light and primaries at the standards' published points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "light.h"

namespace {

TEST(Light, TransfersAtPublishedPoints) {
    // BT.2100 and BT.2408: PQ's signal for 100, 203 and 1,000 cd/m², and
    // HLG's reference white, 75 % of the signal, at 203 cd/m² on a 1,000
    // cd/m² display; 0 and the top of each.
    struct point {
        transfer_kind transfer;
        double signal, light, within;
    };
    const point points[] = {
        {transfer_pq, 0.5081, 100.0, 0.5},  {transfer_pq, 0.5807, 203.0, 1.0}, {transfer_pq, 0.7518, 1000.0, 2.0},
        {transfer_pq, 1.0, 10000.0, 1e-9},  {transfer_pq, 0.0, 0.0, 1e-9},     {transfer_hlg, 0.75, 203.0, 1.0},
        {transfer_hlg, 1.0, 1000.0, 1e-4},  {transfer_hlg, 0.0, 0.0, 1e-9},
    };
    for (const point& p : points) {
        SCOPED_TRACE(testing::Message() << (p.transfer == transfer_pq ? "PQ " : "HLG ") << p.signal);
        EXPECT_NEAR(brightest_light(p.transfer, 1000.0, p.signal, p.signal, p.signal), p.light, p.within);
    }
    // HLG's OOTF scales by the luminance: a grey at a 2,000 cd/m² peak
    // shows Lw E^gamma, gamma 1.2 + 0.42 log10(2).
    const double e = hlg_scene_light(0.75), gamma = 1.2 + 0.42 * std::log10(2.0);
    EXPECT_NEAR(brightest_light(transfer_hlg, 2000.0, 0.75, 0.75, 0.75), 2000.0 * std::pow(e, gamma), 1e-9);
    // Signals out of 0..1 are clamped first.
    EXPECT_EQ(brightest_light(transfer_pq, 1000.0, 1.3, -0.2, 0.5), pq_eotf(1.0));
}

TEST(Light, EveryTenBitCodeComesBack) {
    // Each transfer's light taken back to its signal gives the code again,
    // for greys and for colours (HLG's OOTF mixes the channels), at the
    // nominal and at other display peaks.
    const transfer_kind transfers[] = {transfer_bt1886, transfer_pq, transfer_hlg};
    for (transfer_kind transfer : transfers)
        for (double peak : {1000.0, 400.0, 4000.0}) {
            double worst = 0.0;
            for (int code = 0; code < 1024; ++code) {
                const double e[3] = {code / 1023.0, (1023 - code) / 1023.0, (code * 7 % 1024) / 1023.0};
                const double grey[3] = {e[0], e[0], e[0]};
                for (const double* s : {grey, e}) {
                    double light[3], max, back[3];
                    display_light(transfer, peak, s[0], s[1], s[2], light, &max);
                    signal_of_light(transfer, peak, light, back);
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_EQ(std::lround(back[c] * 1023.0), std::lround(s[c] * 1023.0))
                            << "transfer " << transfer << ", peak " << peak << ", code " << code;
                        worst = std::max(worst, std::fabs(back[c] - s[c]));
                    }
                }
            }
            // Within a thousandth of a code (PQ near black loses digits to
            // p - c1 in its EOTF).
            EXPECT_LT(worst, 1e-3 / 1023.0) << "transfer " << transfer << ", peak " << peak;
        }
}

TEST(Light, PrimariesInsideAndOutside) {
    // White stays white: each row of a conversion sums to 1.
    const primaries_kind all[] = {primaries_709, primaries_p3, primaries_2020};
    for (primaries_kind from : all)
        for (primaries_kind to : all) {
            double m[9];
            primaries_conversion(from, to, m);
            for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 1.0, 1e-12);
        }
    // BT.2087's BT.2020-to-BT.709 matrix, to its four decimals.
    double to709[9];
    primaries_conversion(primaries_2020, primaries_709, to709);
    const double published[9] = {1.6605, -0.5876, -0.0728, -0.1246, 1.1329, -0.0083, -0.0182, -0.1006, 1.1187};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(to709[i], published[i], 1e-4) << i;
    // BT.709's and P3's primaries, carried in BT.2020, come back inside
    // their own gamut; BT.2020's own red and green lie outside BT.709's.
    for (primaries_kind own : {primaries_709, primaries_p3}) {
        double into[9], back[9];
        primaries_conversion(own, primaries_2020, into);
        primaries_conversion(primaries_2020, own, back);
        for (int c = 0; c < 3; ++c) {
            const double in2020[3] = {into[c], into[3 + c], into[6 + c]};  // the primary c in BT.2020
            for (int k = 0; k < 3; ++k) {
                const double v = back[3 * k] * in2020[0] + back[3 * k + 1] * in2020[1] + back[3 * k + 2] * in2020[2];
                EXPECT_NEAR(v, k == c ? 1.0 : 0.0, 1e-12);
                // BT.709's lie inside the container too (P3's red lies just
                // past BT.2020's red-green edge in xy: -0.0012 of its green).
                if (own == primaries_709) {
                    EXPECT_TRUE(in2020[k] >= 0.0 && in2020[k] <= 1.0) << in2020[k];
                }
            }
        }
    }
    for (int c : {0, 1}) {  // red, green
        double lowest = 0.0;
        for (int k = 0; k < 3; ++k) lowest = std::min(lowest, to709[3 * k + c]);
        EXPECT_LT(lowest, -0.05) << c;
    }
}

}  // namespace
