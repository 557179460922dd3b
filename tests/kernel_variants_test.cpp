// Every instruction-set copy of the row kernels this processor can run,
// against the per-pixel limiter, on the same rows: widths 0 to 2 * 64 + 1
// so that the edges of every block (16) and chunk (64) are met, a canary
// past the row's end, the in-place call the per-image pass makes, and, for
// packed rows, runs of equal colours and colours met before.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "isa_copies.h"
#include "limit.h"
#include "gamut.h"
#include "ycbcr.h"

namespace {

// A fixed seed lets a failing run be repeated with the same rows. The engine's numbers are set by
// the C++ standard, but those of the distributions are not, so another standard library may draw
// other rows from it.
const unsigned SEED = 20261216;
// Two whole chunks and one pixel over. PackedRowsAreReadNoFurtherThanTheirEnd also relies on this
// being small: a row of 129 pixels takes 387 bytes and must fit in one page.
const int WIDEST = 2 * 64 + 1;
// The negative r and b cannot come from make_row, whose samples run from 0 to top, so a canary
// cannot be mistaken for a copied input pixel.
const rgb_pixel CANARY = {-12345, 777, -1};
const unsigned char CANARY_STATUS = 0xa5;

// Settings: defaults of both systems and a few others.
std::vector<limit_params> settings_to_check() {
    // A setting's place in this list is the number k that failure messages print, so a new one is
    // best put at the end.
    const limit_levels levels[] = {{0, 10000, -2510, 0.5}, {1, 13340, -3390, 0.5}, {0, 11000, -2000, 0.0},
                                   {1, 13571, -4286, 1.0}, {0, 5000, 0, 0.25}};
    std::vector<limit_params> out;
    for (const limit_levels& l : levels) {
        limit_params p;
        limit_make_params(l, &p);
        out.push_back(p);
    }
    return out;
}

// A row of width colours up to top: random ones, greys, saturated ones and
// runs of one colour.
void make_row(std::mt19937* random, int width, sample top, std::vector<rgb_pixel>* row) {
    // Both ranges include their ends. Of the six kinds, one repeats the left neighbour, one is
    // grey, one is saturated, and the remaining three, half of the draws, are random colours. Kind
    // 0 at the first pixel has no neighbour and falls through to a random colour.
    std::uniform_int_distribution<int32_t> any(0, top), kind(0, 5);
    row->clear();
    for (int i = 0; i < width; ++i) {
        int k = kind(*random);
        if (k == 0 && i > 0) {
            row->push_back(row->back());  // equal to its left neighbour
        } else if (k == 1) {
            // One draw serves all three channels, so that they are exactly equal.
            sample v = any(*random);
            row->push_back({v, v, v});
        } else if (k == 2) {
            // An odd draw gives full red with full green, an even one gives full red alone. Both
            // have a channel at 0 and one at top.
            row->push_back({top, any(*random) % 2 ? top : 0, 0});
        } else {
            // Draws inside braces are evaluated from left to right, so r, g and b take them in a
            // fixed order. As arguments of a function call their order would be up to the
            // compiler.
            row->push_back({any(*random), any(*random), any(*random)});
        }
    }
}

// The per-pixel limiter's results may lie outside 0 to maxval, and the unpacked rows are compared
// with them unchanged. Packed rows can hold bytes alone, so their expected values pass through
// here first: with maxval 100, -3 becomes 0 and 130 becomes 100.
sample clamp_to(sample v, sample maxval) {
    return v < 0 ? 0 : (v > maxval ? maxval : v);
}

// The expected values are worked out afresh for each row with limit_pixel_with and
// limit_range_channels, so the portable copy is tested as strictly as the vector ones. One
// generator runs on through all the loops, so each copy meets different random rows.
TEST(KernelVariants, EveryCopyAgreesWithThePerPixelLimiter) {
    std::printf("seed %u; copies run here:", SEED);
    // The list of copies depends on the processor, so a pass says nothing of a copy that is not
    // printed here.
    for (isa_kind isa : available_isas()) std::printf(" %s", isa_name(isa));
    std::printf(" (chosen: %s)\n", isa_name(isa_chosen()));
    std::mt19937 random(SEED);
    std::vector<limit_params> settings = settings_to_check();
    // Counts the pixels that went through the packed comparison, so that the test cannot pass by
    // having looped over nothing.
    long checked = 0;
    for (isa_kind isa : available_isas())
        for (size_t k = 0; k < settings.size(); ++k) {
            const limit_params& p = settings[k];
            // The table kept from row to row, as a run keeps it, and one
            // that each row passes by, going straight to the full
            // algorithm, as rows do while reuse does not pay.
            limit_cache cache, straight;
            // Both tables start empty for each copy and setting, so no result worked out under
            // other settings can be taken for one of these. They then live on through all widths
            // and tops.
            limit_cache_init(&cache);
            limit_cache_init(&straight);
            for (int width = 0; width <= WIDEST; ++width)
                for (sample top : {255, 100, 65535}) {
                    SCOPED_TRACE(std::string(isa_name(isa)) + " settings " + std::to_string(k) + " width " +
                                 std::to_string(width) + " top " + std::to_string(top));
                    std::vector<rgb_pixel> in;
                    make_row(&random, width, top, &in);
                    // Widths divisible by 3 use top as the scale, the others 255, so scale and
                    // largest sample often differ. At width 4 and top 65535 the samples reach 257
                    // times the scale; at width 4 and top 100 a packed row has scale 255 but
                    // maxval 100.
                    sample scale = (width % 3 == 0) ? top : 255;
                    // The reference, pixel by pixel.
                    std::vector<rgb_pixel> want(width);
                    std::vector<unsigned char> want_status(width);
                    for (int i = 0; i < width; ++i) {
                        limit_status s;
                        limit_pixel_with(p, scale, in[i], &want[i], &s);
                        // The kernels write a status as one byte, so the expected one is narrowed
                        // to match.
                        want_status[i] = static_cast<unsigned char>(s);
                    }
                    // The ranges' channels of the row, as the pixels' own.
                    std::vector<double> ch(4 * (width + 1), -7.0);
                    // Four planes in one vector, each width + 1 long, so that each ends in its own
                    // slot of -7.0. At width 0 the planes still have that one slot, and the four
                    // addresses stay within the vector.
                    double* c4[4] = {&ch[0], &ch[width + 1], &ch[2 * (width + 1)], &ch[3 * (width + 1)]};
                    limit_range_channels_row(isa, p, in.data(), width, c4[0], c4[1], c4[2], c4[3]);
                    for (int i = 0; i < width; ++i) {
                        double four[4];
                        limit_range_channels(p, in[i], four);
                        // Doubles are compared with ==, without tolerance, so a copy has to round
                        // as the per-pixel code does. Reordering a sum or fusing a multiply with
                        // an add in one of them can be enough to fail here.
                        for (int c = 0; c < 4; ++c) ASSERT_EQ(c4[c][i], four[c]) << i;
                    }
                    // The slot after each of the first three planes lies just before the next
                    // plane, so a store that runs over is seen here even if the next plane is
                    // written afterwards.
                    for (int c = 0; c < 4; ++c) EXPECT_EQ(c4[c][width], -7.0);
                    // Samples, into a separate row and in place, canaries after.
                    std::vector<rgb_pixel> out(width + 1, CANARY), same = in;
                    std::vector<unsigned char> status(width + 1, CANARY_STATUS), status2(width + 1, CANARY_STATUS);
                    // The copied row has no spare pixel, so the canary is appended. It lies in the
                    // input as well as the output, and a kernel that limited one pixel too many
                    // would change it.
                    same.push_back(CANARY);
                    uint32_t row_above = 0, row_below = 0, same_above = 0, same_below = 0;
                    limit_row_isa(isa, p, in.data(), width, scale, out.data(), status.data(), &row_above,
                                  &row_below);
                    // Input and output are the same memory here. A copy must have read all it
                    // needs of a block before it stores over it, or later pixels would be worked
                    // out from results.
                    limit_row_isa(isa, p, same.data(), width, scale, same.data(), status2.data(), &same_above,
                                  &same_below);
                    // Mismatches are counted and checked once after the loop, so a broken kernel
                    // gives one failure for a row and not one for each pixel.
                    long bad = 0;
                    uint32_t want_above = 0, want_below = 0;
                    for (int i = 0; i < width; ++i) {
                        bad += out[i].r != want[i].r || out[i].g != want[i].g || out[i].b != want[i].b;
                        bad += same[i].r != want[i].r || same[i].g != want[i].g || same[i].b != want[i].b;
                        bad += status[i] != want_status[i] || status2[i] != want_status[i];
                        want_above += want_status[i] == status_above;
                        want_below += want_status[i] == status_below;
                    }
                    EXPECT_EQ(bad, 0);
                    EXPECT_EQ(row_above, want_above);  // the row's counts, both calls
                    EXPECT_EQ(row_below, want_below);
                    EXPECT_EQ(same_above, want_above);
                    EXPECT_EQ(same_below, want_below);
                    EXPECT_TRUE(out[width].r == CANARY.r && out[width].g == CANARY.g && out[width].b == CANARY.b);
                    EXPECT_TRUE(same[width].r == CANARY.r && same[width].b == CANARY.b);
                    EXPECT_EQ(status[width], CANARY_STATUS);
                    EXPECT_EQ(status2[width], CANARY_STATUS);
                    // Packed samples are bytes, so rows up to 65535 stop here. For the tops that
                    // go on, 255 and 100, the casts below lose nothing.
                    if (top > 255) continue;
                    // Packed rows: the same, clamped as the writer would.
                    std::vector<rgb_bytes> packed(width + 1);
                    for (int i = 0; i < width; ++i)
                        packed[i] = {static_cast<unsigned char>(in[i].r), static_cast<unsigned char>(in[i].g),
                                     static_cast<unsigned char>(in[i].b)};
                    for (limit_cache* table : {&cache, &straight}) {
                        SCOPED_TRACE(table == &cache ? "packed, results reused" : "packed, full algorithm");
                        std::vector<rgb_bytes> packed_out(width + 1, rgb_bytes{0xa5, 0x5a, 0xa5});
                        std::vector<unsigned char> status3(width + 1, CANARY_STATUS);
                        if (table == &straight) {
                            // A table is cleared, and reuse tried again, when the scale or
                            // maxval changes: an empty row sets them first.
                            limit_row_packed_isa(isa, p, packed.data(), 0, scale, top, packed_out.data(),
                                                 status3.data(), table);
                            // This has to follow the empty row. Top changes from row to row, and a
                            // mark set before that change would be undone by the clearing. The
                            // call below repeats the same scale and maxval, so the mark is still
                            // there when its pixels are judged.
                            straight.rows_without = 1;
                        }
                        limit_row_packed_isa(isa, p, packed.data(), width, scale, top, packed_out.data(),
                                             status3.data(), table);
                        long bad_packed = 0;
                        uint32_t above = 0, below = 0;
                        for (int i = 0; i < width; ++i) {
                            // The samples are compared after clamping, but the status must be the
                            // one found for the unclamped result, since clamping does not alter
                            // the verdict.
                            bad_packed += packed_out[i].r != clamp_to(want[i].r, top) ||
                                          packed_out[i].g != clamp_to(want[i].g, top) ||
                                          packed_out[i].b != clamp_to(want[i].b, top) || status3[i] != want_status[i];
                            above += want_status[i] == status_above;
                            below += want_status[i] == status_below;
                        }
                        EXPECT_EQ(bad_packed, 0);
                        // The expected counts cover this row alone while the table has seen many,
                        // so the table must hold the last row's counts and not a running total.
                        EXPECT_EQ(table->above, above);  // the row's counts
                        EXPECT_EQ(table->below, below);
                        // A packed row is 3 * width bytes long, seldom a whole number of vectors:
                        // 16 pixels take 48 bytes. A last store of a full 64-byte vector would
                        // spill into this pixel.
                        EXPECT_TRUE(packed_out[width].r == 0xa5 && packed_out[width].g == 0x5a &&
                                    packed_out[width].b == 0xa5);
                        EXPECT_EQ(status3[width], CANARY_STATUS);
                    }
                    // Reached for two of the three tops. The widths 0 to 129 add up to 8385, so
                    // each copy and setting adds 16770 pixels, and five settings make 83850 for
                    // one copy.
                    checked += width;
                }
        }
    EXPECT_GT(checked, 10000);
}

// Rows drawn from a small palette, as graphics are: most doubtful pixels
// take their results from the table or their left neighbour. Odd rows are
// flat, with runs of a few hundred pixels, so that whole chunks of one
// colour, met before or new, come up too.
TEST(KernelVariants, PackedRowsReuseResultsExactly) {
    std::mt19937 random(SEED + 1);
    // The distribution is of int and cast afterwards, because the standard does not define
    // uniform_int_distribution for character types.
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::vector<rgb_bytes> palette;
    for (int i = 0; i < 700; ++i)
        palette.push_back({static_cast<unsigned char>(any_byte(random)), static_cast<unsigned char>(any_byte(random)),
                           static_cast<unsigned char>(any_byte(random))});
    // Full red and full yellow are added by hand, so that strongly saturated colours are in the
    // palette whatever the random draws gave.
    palette.push_back({255, 0, 0});
    palette.push_back({255, 255, 0});
    // The upper end is included, hence the size less one.
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    std::vector<limit_params> settings = settings_to_check();
    const int COLS = 3000;
    for (isa_kind isa : available_isas())
        for (size_t k = 0; k < settings.size(); ++k) {
            limit_cache cache;
            // One table serves all 40 rows of a setting. Scale and maxval stay at 255 throughout,
            // so it is not cleared between rows and later rows can meet colours stored by earlier
            // ones.
            limit_cache_init(&cache);
            long bad = 0, illegal = 0;
            for (int row = 0; row < 40; ++row) {
                std::vector<rgb_bytes> in(COLS), out(COLS);
                std::vector<unsigned char> status(COLS);
                const bool flat = row % 2 == 1;
                // A flat row takes a new colour at one draw in 300, about ten times in its 3000
                // pixels, so many runs span several chunks of 64. The other rows keep the left
                // colour at 200 draws in 256, which gives runs of four to five pixels.
                std::uniform_int_distribution<int> change(0, flat ? 299 : 255);
                for (int i = 0; i < COLS; ++i) {
                    // The first pixel has no left neighbour. The test of i comes first, so no draw
                    // is spent there and in[i - 1] is not read out of range.
                    bool keep = i > 0 && (flat ? change(random) != 0 : change(random) < 200);
                    in[i] = keep ? in[i - 1] : palette[pick(random)];
                }
                limit_row_packed_isa(isa, settings[k], in.data(), COLS, 255, 255, out.data(), status.data(), &cache);
                uint32_t above = 0, below = 0;
                for (int i = 0; i < COLS; ++i) {
                    rgb_pixel want;
                    limit_status s;
                    // The reference is worked out for every pixel without any table, so a result
                    // stored under the wrong colour shows up as a difference.
                    limit_pixel_with(settings[k], 255, {in[i].r, in[i].g, in[i].b}, &want, &s);
                    bad += out[i].r != clamp_to(want.r, 255) || out[i].g != clamp_to(want.g, 255) ||
                           out[i].b != clamp_to(want.b, 255) || status[i] != s;
                    illegal += s != status_legal;
                    above += s == status_above;
                    below += s == status_below;
                }
                // A wrong count adds one to bad for the row, even when all its pixels are right.
                bad += cache.above != above || cache.below != below;
            }
            EXPECT_EQ(bad, 0) << isa_name(isa) << " settings " << k;
            // PAL at these levels finds every 8-bit colour legal.
            if (!settings[k].upper_inclusive) {
                // A setting has 40 * 3000 = 120000 pixels. If hardly any of them were illegal, the
                // test would pass without saying much about reused corrections.
                EXPECT_GT(illegal, 1000) << k;
            }
        }
}


// The report's extremes of packed rows: every copy gives the portable
// copy's values exactly.
TEST(KernelVariants, EveryCopyGivesThePackedExtremes) {
    std::mt19937 random(SEED + 2);
    std::vector<limit_params> settings = settings_to_check();
    for (size_t k = 0; k < settings.size(); ++k)
        for (int width : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 129, 3840})
            for (sample scale : {255, 100}) {
                std::vector<rgb_pixel> row;
                make_row(&random, width, scale, &row);
                // Filled by push_back, so at width 0 there may be no storage behind data(). The
                // kernels must then return without reading a pixel.
                std::vector<rgb_bytes> packed;
                for (const rgb_pixel& px : row)
                    packed.push_back({static_cast<unsigned char>(px.r), static_cast<unsigned char>(px.g),
                                      static_cast<unsigned char>(px.b)});
                // These are not initialised, and width 0 is among the cases, so the kernel must
                // write both values even for an empty row. What an empty row gives is set by the
                // portable copy, and the others must give the same.
                double want_peak, want_trough;
                limit_row_extremes_packed_isa(isa_portable, settings[k], packed.data(), width, scale, &want_peak,
                                              &want_trough);
                // The portable copy is in this list too, so it is run a second time and must
                // repeat its own figures.
                for (isa_kind isa : available_isas()) {
                    double peak, trough;
                    limit_row_extremes_packed_isa(isa, settings[k], packed.data(), width, scale, &peak, &trough);
                    EXPECT_EQ(peak, want_peak) << isa_name(isa) << " settings " << k << " width " << width;
                    EXPECT_EQ(trough, want_trough) << isa_name(isa) << " settings " << k << " width " << width;
                }
            }
}

// A packed row that ends where the memory ends: no copy reads past it
// (one that did would fault on the page after).
TEST(KernelVariants, PackedRowsAreReadNoFurtherThanTheirEnd) {
    // The page size is asked for at run time, since mprotect works on whole pages and the size
    // differs between systems.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    unsigned char* base = static_cast<unsigned char*>(mapping);
    // Closing the second page turns a read of even one byte beyond the row into a fault. Without
    // this the extra bytes would be readable and an overrun would go unnoticed.
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    limit_levels levels;
    limit_default_levels(0, &levels);
    limit_params p;
    limit_make_params(levels, &p);
    limit_cache cache;
    // One table is shared by all widths and all copies, which is possible because settings, scale
    // and maxval do not change in this test.
    limit_cache_init(&cache);
    std::vector<rgb_bytes> out(WIDEST);
    std::vector<unsigned char> status(WIDEST);
    long illegal = 0;
    for (int width = 1; width <= WIDEST; ++width) {
        // The row is placed so that its last byte is the last of the open page: width 1 starts 3
        // bytes before the boundary, width 129 starts 387 before it. The start is therefore mostly
        // unaligned, which suits a type made of bytes.
        rgb_bytes* row = reinterpret_cast<rgb_bytes*>(base + page - 3 * static_cast<size_t>(width));
        // The colours alternate between {255, 40, 0} and {255, 255, 0}, so neighbours differ and a
        // result cannot simply be taken from the pixel to the left.
        for (int i = 0; i < width; ++i) row[i] = {255, static_cast<unsigned char>(i % 2 ? 255 : 40), 0};
        for (isa_kind isa : available_isas()) {
            limit_row_packed_isa(isa, p, row, width, 255, 255, out.data(), status.data(), &cache);
            double peak, trough;
            limit_row_extremes_packed_isa(isa, p, row, width, 255, &peak, &trough);
            illegal += cache.above;
        }
    }
    // Shows that some pixels were above the limits, so the rows did reach the correcting code and
    // not just the part that lets legal pixels through.
    EXPECT_GT(illegal, 0);
    munmap(mapping, 2 * page);
}

}  // namespace

namespace {

// The YCbCr road's copies: the verdicts on pixels given as levels, against
// the limiter's own verdict on their r, g and b, and the row's pre-test
// against its definition, for bytes and words; a canary past every output.
TEST(KernelVariants, EveryYcbcrCopyAgreesWithThePerPixelLimiter) {
    std::mt19937 random(SEED);
    // Both ranges go beyond the nominal 0 to 1 for luma and -0.5 to 0.5 for chroma, so many pixels
    // have r, g or b outside 0 to 1.
    std::uniform_real_distribution<double> luma(-0.1, 1.2), chroma(-0.6, 0.6);
    std::uniform_int_distribution<int> kind(0, 3);
    for (isa_kind isa : available_isas()) {
        SCOPED_TRACE(isa);
        for (int matrix : {601, 709, 2020}) {
            ycbcr_matrix m;
            ycbcr_make_matrix(matrix, &m);
            for (const limit_params& p : settings_to_check()) {
                for (int width = 0; width <= WIDEST; ++width) {
                    std::vector<double> y(width), cb(width), cr(width);
                    for (int i = 0; i < width; ++i) {
                        y[i] = luma(random);
                        const int k = kind(random);  // greys and near greys among them
                        cb[i] = k == 0 ? 0.0 : k == 1 ? 1e-9 * chroma(random) : chroma(random);
                        cr[i] = k == 0 ? 0.0 : chroma(random);
                    }
                    std::vector<unsigned char> status(width + 1, CANARY_STATUS);
                    std::vector<double> Y(width + 1, -7.0), S(width + 1, -7.0), Yn(width + 1, -7.0), K(width + 1, -7.0);
                    ycbcr_judge_pixels(isa, p, m, width, y.data(), cb.data(), cr.data(), status.data(), Y.data(),
                                       S.data(), Yn.data(), K.data());
                    for (int i = 0; i < width; ++i) {
                        double r, g, b;
                        // The reference takes the long way, to r, g and b and then to the verdict.
                        // The row copies must arrive at the same doubles, not merely close ones.
                        ycbcr_to_rgb(m, y[i], cb[i], cr[i], &r, &g, &b);
                        limit_status want;
                        double wy, ws, wyn, wk;
                        limit_judge_levels(p, r, g, b, &want, &wy, &ws, &wyn, &wk);
                        ASSERT_EQ(status[i], want) << width << " " << i;
                        ASSERT_EQ(Y[i], wy);
                        ASSERT_EQ(S[i], ws);
                        ASSERT_EQ(Yn[i], wyn);
                        // The frames clamp a negative k themselves.
                        if (wk > 0.0 || K[i] >= 0.0) {
                            ASSERT_EQ(K[i], wk);
                        }
                    }
                    EXPECT_EQ(status[width], CANARY_STATUS);
                    EXPECT_EQ(Y[width], -7.0);
                    EXPECT_EQ(K[width], -7.0);
                    std::vector<double> R(width + 1, -7.0), G(width + 1, -7.0), B(width + 1, -7.0);
                    ycbcr_rgb_row(isa, m, width, y.data(), cb.data(), cr.data(), R.data(), G.data(), B.data());
                    for (int i = 0; i < width; ++i) {
                        double r, g, b;
                        ycbcr_to_rgb(m, y[i], cb[i], cr[i], &r, &g, &b);
                        ASSERT_EQ(R[i], r);
                        ASSERT_EQ(G[i], g);
                        ASSERT_EQ(B[i], b);
                    }
                    EXPECT_EQ(B[width], -7.0);
                    // The ranges' channels around luma samples, some beyond
                    // the depth's codes, and their verdicts under each mix of
                    // the two ranges (a NaN among the channels passes).
                    std::vector<double> sample(width), CR(width + 1, -7.0), CG(width + 1, -7.0),
                        CB(width + 1, -7.0);
                    // This puts y on the 10-bit luma scale, where 0 is 64 and 1 is 940. The drawn
                    // range of -0.1 to 1.2 becomes -23.6 to 1115.2, past both ends of 0 to 1023.
                    for (int i = 0; i < width; ++i) sample[i] = 64.0 + 876.0 * y[i];
                    const double span = 876.0;
                    ycbcr_channels_row(isa, m, span, width, y.data(), cb.data(), cr.data(), CR.data(), CG.data(),
                                       CB.data(), sample.data());
                    // Planted after the channels were computed, so it tests the verdicts alone.
                    // Comparisons with a NaN are false, and a vector copy that tests for "inside"
                    // where the per-pixel code tests for "outside" would differ here.
                    if (width > 3) CG[3] = std::nan("");
                    // The number is used as two bits: 1 tests the r, g and b range, 2 the luma
                    // range, 3 both.
                    for (int ranges = 1; ranges < 4; ++ranges) {
                        limit_tests t = {};
                        t.rgb = ranges & 1;
                        t.luma = ranges & 2;
                        // All four bounds lie within what the samples reach, so each side can
                        // fail. For luma, y = -0.05 gives 20.2, under 55, and y = 1.1 gives
                        // 1027.6, over 1000.
                        t.rgb_low = 20.0;
                        t.rgb_high = 980.0;
                        t.luma_low = 55.0;
                        t.luma_high = 1000.0;
                        std::vector<unsigned char> verdicts(width + 1, CANARY_STATUS);
                        limit_range_verdicts(isa, t, width, CR.data(), CG.data(), CB.data(), sample.data(),
                                             verdicts.data());
                        for (int i = 0; i < width; ++i) {
                            const double channels[4] = {CR[i], CG[i], CB[i], sample[i]};
                            ASSERT_EQ(verdicts[i], limit_range_verdict(t, channels)) << ranges << " " << i;
                        }
                        EXPECT_EQ(verdicts[width], CANARY_STATUS);
                    }
                    for (int i = 0; i < width; ++i) {
                        // Pixel 3 of CG now holds the NaN, which equals nothing, not even itself.
                        if (i == 3) continue;
                        // A channel is the luma sample plus its distance from luma, scaled by
                        // span. With y = 0.5 the sample is 502, and R = 0.6 gives 502 + 876 * 0.1
                        // = 589.6. R, G and B were checked against ycbcr_to_rgb above, so they can
                        // serve as reference here.
                        const double r = sample[i] + span * (R[i] - y[i]), g = sample[i] + span * (G[i] - y[i]),
                                     b = sample[i] + span * (B[i] - y[i]);
                        ASSERT_EQ(CR[i], r);
                        ASSERT_EQ(CG[i], g);
                        ASSERT_EQ(CB[i], b);
                    }
                    EXPECT_EQ(CB[width], -7.0);
                }
            }
        }
        // The row tests from here on use neither matrix nor settings, so they run once for each
        // copy and width, outside those loops.
        for (int width = 0; width <= WIDEST; ++width) {
            std::uniform_int_distribution<int32_t> word(0, 1023);
            std::vector<uint8_t> bytes(width);
            std::vector<uint16_t> words(width);
            std::vector<int32_t> lo(width), hi(width);
            for (int i = 0; i < width; ++i) {
                words[i] = static_cast<uint16_t>(word(random));
                // The bytes are the low eight bits of the words, so 1000 becomes 232.
                bytes[i] = static_cast<uint8_t>(words[i] & 0xff);
                // The lower bound runs from -1 to 298. Since the test is strict, -1 is what lets a
                // sample of 0 pass, while a bound of 255 or more lets no byte pass.
                lo[i] = word(random) % 300 - 1;
                // The upper bound may equal the lower one or exceed it by 1. No sample fits
                // strictly between them then, and the pixel must come out doubtful.
                hi[i] = lo[i] + word(random) % 400;
            }
            for (bool deep : {false, true}) {
                std::vector<unsigned char> status(width + 1, CANARY_STATUS);
                // The overload for bytes or for words is picked by the pointer's type. The result
                // tells whether at least one pixel is left doubtful, and is false for an empty
                // row.
                const bool any = deep ? ycbcr_sure_row(isa, words.data(), lo.data(), hi.data(), width, status.data())
                                      : ycbcr_sure_row(isa, bytes.data(), lo.data(), hi.data(), width, status.data());
                bool want_any = false;
                for (int i = 0; i < width; ++i) {
                    const int32_t v = deep ? words[i] : bytes[i];
                    // Both bounds are excluded: with lo 10 and hi 12, only 11 is sure.
                    const bool sure = v > lo[i] && v < hi[i];
                    want_any |= !sure;
                    ASSERT_EQ(status[i], sure ? static_cast<unsigned char>(status_legal) : status_doubtful)
                        << width << " " << i;
                }
                EXPECT_EQ(any, want_any);
                EXPECT_EQ(status[width], CANARY_STATUS);
                // The report's candidates among the sure pixels, with
                // bounds held at the top or at LOW_MOST (no witnesses),
                // and thresholds beyond the witnesses' reach or within it.
                const int32_t top = deep ? 1023 : 255, low_most = -32767, steps = 3;
                // The changed bounds go into copies, because status was worked out from lo and hi
                // and must go on matching them.
                std::vector<int32_t> near_lo(lo), near_hi(hi);
                for (int i = 0; i < width; ++i) {
                    // A bound of top + 1 takes no part in finding the largest distance below, and
                    // low_most does the same for the lower side. Pixel 16 meets both conditions
                    // and so bears witness on neither side.
                    if (i % 5 == 1) near_hi[i] = top + 1;
                    if (i % 7 == 2) near_lo[i] = low_most;
                    if (i % 7 == 3) near_lo[i] = -word(random);
                }
                // With the first pair the witnesses decide, or every sure pixel is flagged if a
                // side has none. The second lets either the pair or the witnesses decide. The
                // third flags nothing: a sure sample lies below its upper bound and not below its
                // lower one, so it cannot reach 5 or -400. That covers the false result.
                const int32_t reaches[][2] = {{-(1 << 30), 1 << 30}, {-40, 20}, {5, -400}};
                for (const auto& reach : reaches) {
                    std::vector<unsigned char> flags(width + 1, CANARY_STATUS);
                    const bool near_any =
                        deep ? ycbcr_near_row(isa, words.data(), status.data(), near_lo.data(), near_hi.data(), width,
                                              top, low_most, steps, reach[0], reach[1], flags.data())
                             : ycbcr_near_row(isa, bytes.data(), status.data(), near_lo.data(), near_hi.data(), width,
                                              top, low_most, steps, reach[0], reach[1], flags.data());
                    int32_t most = INT32_MIN, least = INT32_MAX;
                    for (int i = 0; i < width; ++i) {
                        const int32_t v = deep ? words[i] : bytes[i];
                        // Doubtful pixels neither bear witness nor get flagged.
                        if (status[i] != status_legal) continue;
                        if (near_hi[i] <= top) most = std::max(most, v - near_hi[i]);
                        if (near_lo[i] > low_most) least = std::min(least, v - near_lo[i]);
                    }
                    // The starting value stands for "no witness" and is tested first, since taking
                    // steps from INT32_MIN would overflow. With a sample of 97 under a bound of
                    // 100, most is -3, and against a reach of -40 the threshold becomes -6: sure
                    // pixels within 6 of their upper bound are flagged.
                    const int32_t up = most == INT32_MIN ? reach[0] : std::max(reach[0], most - steps);
                    const int32_t down = least == INT32_MAX ? reach[1] : std::min(reach[1], least + steps);
                    bool want_near = false;
                    for (int i = 0; i < width; ++i) {
                        const int32_t v = deep ? words[i] : bytes[i];
                        const bool flag = status[i] == status_legal && (v - near_hi[i] >= up || v - near_lo[i] <= down);
                        want_near |= flag;
                        // The flag must be exactly 1 or 0. A vector copy that left its full
                        // comparison mask in the byte would fail.
                        ASSERT_EQ(flags[i], flag ? 1 : 0) << width << " " << i << " " << reach[0];
                    }
                    EXPECT_EQ(near_any, want_near);
                    EXPECT_EQ(flags[width], CANARY_STATUS);
                }
                // The samples' levels, as luma and as chroma shared by
                // blocks of one and two pixels, in limited and full range.
                for (int shift : {0, 1}) {
                    ycbcr_coding c;
                    // Odd and even widths take the two ranges in turn, which saves another loop.
                    // The depth follows the sample type, 10 bits for words and 8 for bytes.
                    ycbcr_make_coding(deep ? 10 : 8, width % 2 == 1, &c);
                    for (bool chroma : {false, true}) {
                        std::vector<double> levels(width + 1, -7.0);
                        if (deep)
                            ycbcr_levels_row(isa, c, chroma, words.data(), shift, width, levels.data());
                        else
                            ycbcr_levels_row(isa, c, chroma, bytes.data(), shift, width, levels.data());
                        for (int i = 0; i < width; ++i) {
                            // With shift 1 two pixels share a sample: width 5 reads samples 0, 0,
                            // 1, 1, 2. An odd width thus ends on half a pair, which a copy that
                            // widens samples in pairs must handle.
                            const int32_t v = deep ? words[i >> shift] : bytes[i >> shift];
                            ASSERT_EQ(levels[i], chroma ? ycbcr_chroma(c, v) : ycbcr_luma(c, v)) << shift << " " << i;
                        }
                        EXPECT_EQ(levels[width], -7.0);
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// The R 103 measure's copies: the same rows measured with each copy give
// the portable copy's counts and extremes exactly, across widths that meet
// every vector's edge, frames and fields, filtered and not.
TEST(KernelVariants, EveryMeasureCopyGivesThePortableFigures) {
    std::mt19937 random(SEED);
    // Levels run well past the bounds below on both sides, so pixels out of range, low and high,
    // turn up in all channels.
    std::uniform_real_distribution<double> level(-60.0, 300.0);
    const double low[GAMUT_CHANNELS] = {5.0, 5.0, 5.0, 10.0}, high[GAMUT_CHANNELS] = {240.0, 240.0, 240.0, 230.0};
    // From 1 to 127 in steps of 3 makes 43 widths. As 3 shares no factor with 32, they leave every
    // remainder from 0 to 31, and so meet every length of tail for vectors of up to 32 values.
    for (int cols = 1; cols <= WIDEST; cols += 3)
        for (int rows : {1, 2, 5, 7})
            for (bool interlaced : {false, true})
                for (bool unfiltered : {false, true}) {
                    // Rows follow one another, and within a row the channels do, each cols long.
                    // There is no spare space after the last one. The cast to size_t comes first
                    // so that the whole product is formed in that type.
                    std::vector<double> planes(static_cast<size_t>(GAMUT_CHANNELS) * cols * rows);
                    for (double& v : planes) v = level(random);
                    // Filled by the portable copy and compared with the others, which works
                    // because available_isas lists isa_portable first. Reordering that list would
                    // compare copies with zeros.
                    gamut_stats want = {};
                    for (isa_kind isa : available_isas()) {
                        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows) + " " + isa_name(isa));
                        gamut_measure m;
                        gamut_measure_open(cols, rows, interlaced, unfiltered, low, high, &m);
                        // Set after the open call, which fills in m, and before the first row, so
                        // that the whole picture is measured by this one copy.
                        m.isa = isa;
                        for (int row = 0; row < rows; ++row) {
                            double* channels[GAMUT_CHANNELS];
                            for (int ch = 0; ch < GAMUT_CHANNELS; ++ch)
                                channels[ch] = planes.data() + (static_cast<size_t>(row) * GAMUT_CHANNELS + ch) * cols;
                            // The planes are drawn once and handed to each copy in turn through
                            // pointers that are not const. The comparison holds only if measuring
                            // a row leaves its samples as they were.
                            gamut_measure_row(&m, channels);
                        }
                        gamut_stats got;
                        // The figures are taken into got before the measure is closed, and are
                        // compared after it.
                        gamut_measure_finish(&m, 16.0, 219.0, &got);
                        gamut_measure_close(&m);
                        if (isa == isa_portable) {
                            want = got;
                            continue;
                        }
                        EXPECT_EQ(got.rgb_out, want.rgb_out);
                        EXPECT_EQ(got.luma_out, want.luma_out);
                        for (int ch = 0; ch < GAMUT_CHANNELS; ++ch) {
                            EXPECT_EQ(got.out[ch][0], want.out[ch][0]);
                            EXPECT_EQ(got.out[ch][1], want.out[ch][1]);
                            // The extremes are doubles compared exactly, so with filtering on,
                            // each copy has to add up the filter's terms with the same rounding as
                            // the portable one.
                            EXPECT_EQ(got.low[ch], want.low[ch]);
                            EXPECT_EQ(got.high[ch], want.high[ch]);
                        }
                    }
                }
}

}  // namespace
