// The pictures' rounding of a place, against std::lround: halves away from
// zero, and the doubles next to the halves, where adding 0.5 and
// truncating would go wrong.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
