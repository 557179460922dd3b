// Every instruction-set copy of plivan's passes over raw rows that this
// processor can run, against what the pass means in the format: widths 0
// to 2 * 64 + 1, so that the edges of every vector and unrolled loop are
// met, the input ending where its memory ends (a copy that read past it
// would fault), and a canary past the end of every output.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plivan.h"
#include "plivan_internal.h"
#include "isa_copies.h"

namespace {

const int WIDEST = 2 * 64 + 1;
const unsigned char CANARY_BYTE = 0xa5;
// Negative, so no sample read from one or two bytes (0 to 65535) can equal it.
const sample CANARY_SAMPLE = -4321;

// Bytes that end where readable memory ends: the page after is not
// readable.
struct fenced_bytes {
    unsigned char* mapping;
    // The whole mapping, unreadable last page included, as munmap needs it.
    size_t size;
};

// Rounds most up to whole pages and adds one for the fence: with 4096-byte pages, 1032 bytes give
// (1032 + 4095) / 4096 + 1 = 2 pages. A failed ASSERT returns from this function only, so the
// caller has to check for a fatal failure itself.
void fence_open(size_t most, fenced_bytes* f) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (most + page - 1) / page + 1;
    f->size = pages * page;
    void* m = mmap(nullptr, f->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    f->mapping = static_cast<unsigned char*>(m);
    ASSERT_EQ(mprotect(f->mapping + f->size - page, page, PROT_NONE), 0);
}

// count bytes copied to just before the fence.
const unsigned char* fence_place(const fenced_bytes& f, const std::vector<unsigned char>& bytes, size_t count) {
    // count may be at most the readable part, f.size - page. The last byte always lands just
    // before the fence, so the start address, and with it the alignment, shifts with count. A
    // count of 0 gives the fence itself, where any read faults. Each call writes over the bytes
    // placed before.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char* at = f.mapping + f.size - page - count;
    if (count > 0) std::memcpy(at, bytes.data(), count);
    return at;
}

// The count is tested first because an empty vector may hand over a null pointer, which memcmp
// must not be given even for no bytes.
bool same_bytes(const unsigned char* a, const unsigned char* b, size_t count) {
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// Two bytes are read high byte first: 0x12 0x34 gives 18 * 256 + 52 = 4660.
sample stored(const unsigned char* p, int sample_bytes) {
    return sample_bytes == 1 ? p[0] : p[0] * 256 + p[1];
}

sample clamped(sample v, sample maxval) {
    return v < 0 ? 0 : (v > maxval ? maxval : v);
}

// v as stored in sample_bytes, high byte first.
void store(sample v, int sample_bytes, std::vector<unsigned char>* out) {
    // v has to be clamped already, as higher bits would be cut off. 1000 in two bytes is appended
    // as 3, then 232 (3 * 256 + 232).
    if (sample_bytes == 2) out->push_back(static_cast<unsigned char>(v >> 8));
    out->push_back(static_cast<unsigned char>(v & 0xff));
}

TEST(RowPasses, EveryCopyReadsRawSamplesAsTheFormatStoresThem) {
    // Which copies run depends on the processor, so the log names them.
    std::printf("copies run here:");
    for (isa_kind isa : available_isas()) std::printf(" %s", isa_name(isa));
    std::printf(" (chosen: %s)\n", isa_name(isa_chosen()));
    // A fixed seed, so that a failing row comes back on the next run.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> any_byte(0, 255);
    fenced_bytes fence = {nullptr, 0};
    // The largest input is four samples of two bytes a pixel, hence 8 bytes for each.
    ASSERT_NO_FATAL_FAILURE(fence_open(8 * WIDEST, &fence));
    long checked = 0;
    for (isa_kind isa : available_isas())
        for (int width = 0; width <= WIDEST; ++width)
            for (int sample_bytes : {1, 2}) {
                SCOPED_TRACE(std::string(isa_name(isa)) + " width " + std::to_string(width) + " bytes " +
                             std::to_string(sample_bytes));
                // Sized for the deepest layout; the narrower ones below use only the front part of
                // it.
                std::vector<unsigned char> raw(8 * static_cast<size_t>(width));
                for (unsigned char& b : raw) b = static_cast<unsigned char>(any_byte(random));
                // The largest sample: with one largest sample placed anywhere.
                const size_t count = 3 * static_cast<size_t>(width);
                sample top = 0;
                if (width > 0) {
                    // The place is random so that the largest sample falls in different vector
                    // lanes and in the tail. The width test above also keeps this from dividing by
                    // zero.
                    const size_t at = random() % count;
                    raw[at * sample_bytes] = 255;
                    if (sample_bytes == 2) raw[at * 2 + 1] = static_cast<unsigned char>(any_byte(random));
                }
                // The expected value is searched for over the whole row, since with two bytes
                // another sample may also have a high byte of 255 and a larger low byte. An empty
                // row expects 0.
                for (size_t i = 0; i < count; ++i) {
                    const sample v = stored(&raw[i * sample_bytes], sample_bytes);
                    top = v > top ? v : top;
                }
                const unsigned char* in = fence_place(fence, raw, count * sample_bytes);
                const unsigned got = sample_bytes == 1 ? pm_max_byte(isa, in, count) : pm_max_word(isa, in, count);
                EXPECT_EQ(got, static_cast<unsigned>(top)) << "largest sample";

                // Colour, three samples a pixel.
                std::vector<rgb_pixel> row(width + 1, rgb_pixel{CANARY_SAMPLE, CANARY_SAMPLE, CANARY_SAMPLE});
                // Takes the pixels as one flat run of samples, so count is 3 * width, and relies
                // on r, g and b lying next to each other. The extra pixel keeps row[0] valid at
                // width 0.
                pm_widen_samples(isa, sample_bytes, in, count, &row[0].r);
                long bad = 0;
                for (int i = 0; i < width; ++i) {
                    const unsigned char* p = in + 3 * sample_bytes * static_cast<size_t>(i);
                    // Mismatches are summed and tested once a row, so that a broken copy gives one
                    // failure for each width and not one for each pixel.
                    bad += row[i].r != stored(p, sample_bytes) || row[i].g != stored(p + sample_bytes, sample_bytes) ||
                           row[i].b != stored(p + 2 * sample_bytes, sample_bytes);
                }
                EXPECT_EQ(bad, 0) << "colour";
                EXPECT_EQ(row[width].r, CANARY_SAMPLE);

                // Grey, grey and alpha, colour and alpha; alpha kept or not.
                for (int depth : {1, 2, 4})
                    for (bool keep_alpha : {true, false}) {
                        const size_t bytes = static_cast<size_t>(width) * depth * sample_bytes;
                        // This overwrites what in points to; the colour check above had to be
                        // finished first.
                        const unsigned char* px = fence_place(fence, raw, bytes);
                        std::vector<rgb_pixel> colour(width + 1, rgb_pixel{CANARY_SAMPLE, CANARY_SAMPLE, CANARY_SAMPLE});
                        std::vector<sample> alpha(width + 1, CANARY_SAMPLE);
                        // Depth 1 has no alpha to give, so it passes null whatever keep_alpha
                        // says. With null, the alpha vector must keep its canaries throughout.
                        pm_spread_samples(isa, depth, sample_bytes, px, width, colour.data(),
                                          keep_alpha && depth > 1 ? alpha.data() : nullptr);
                        long wrong = 0;
                        for (int i = 0; i < width; ++i) {
                            const unsigned char* p = px + static_cast<size_t>(i) * depth * sample_bytes;
                            const sample first = stored(p, sample_bytes);
                            // At depths 1 and 2 the first sample is grey and is repeated in all
                            // three colours.
                            const rgb_pixel want = depth == 4 ? rgb_pixel{first, stored(p + sample_bytes, sample_bytes),
                                                                          stored(p + 2 * sample_bytes, sample_bytes)}
                                                              : rgb_pixel{first, first, first};
                            wrong += colour[i].r != want.r || colour[i].g != want.g || colour[i].b != want.b;
                            // Alpha is the last sample of a pixel: at depth 4 with two bytes it
                            // starts at byte 3 * 2 = 6.
                            const sample want_alpha = keep_alpha && depth > 1
                                                          ? stored(p + (depth - 1) * sample_bytes, sample_bytes)
                                                          : CANARY_SAMPLE;
                            wrong += alpha[i] != want_alpha;
                        }
                        EXPECT_EQ(wrong, 0) << "depth " << depth << (keep_alpha ? " with alpha" : " colour only");
                        EXPECT_EQ(colour[width].b, CANARY_SAMPLE) << "depth " << depth;
                        EXPECT_EQ(alpha[width], CANARY_SAMPLE) << "depth " << depth;
                    }
                // Splitting and joining work on single bytes only. The skip also leaves two-byte
                // rows out of checked.
                if (sample_bytes == 2) continue;

                // Colour and alpha bytes split, and joined again.
                const unsigned char* rgba = fence_place(fence, raw, 4 * static_cast<size_t>(width));
                std::vector<unsigned char> colour(3 * static_cast<size_t>(width) + 1, CANARY_BYTE),
                    alpha(width + 1, CANARY_BYTE);
                pm_split_alpha_bytes(isa, rgba, width, colour.data(), alpha.data());
                long wrong = 0;
                // Byte c of pixel i goes to colour[3 * i + c] for c under 3, otherwise to
                // alpha[i].
                for (int i = 0; i < width; ++i)
                    for (int c = 0; c < 4; ++c)
                        wrong += (c < 3 ? colour[3 * static_cast<size_t>(i) + c] : alpha[i]) !=
                                 rgba[4 * static_cast<size_t>(i) + c];
                EXPECT_EQ(wrong, 0) << "split";
                EXPECT_EQ(colour[3 * static_cast<size_t>(width)], CANARY_BYTE);
                EXPECT_EQ(alpha[width], CANARY_BYTE);
                // The canaries are left off, so that the last colour byte lies directly before the
                // fence.
                std::vector<unsigned char> colour_in(colour.begin(), colour.end() - 1), alpha_in(alpha.begin(), alpha.end() - 1);
                std::vector<unsigned char> joined(4 * static_cast<size_t>(width) + 1, CANARY_BYTE);
                // The colour bytes replace rgba behind the fence, so the result is compared with
                // raw, which is unchanged.
                pm_join_alpha_bytes(isa, fence_place(fence, colour_in, colour_in.size()), alpha_in.data(), width,
                                    joined.data());
                EXPECT_TRUE(same_bytes(joined.data(), raw.data(), 4 * static_cast<size_t>(width))) << "joined";
                EXPECT_EQ(joined[4 * static_cast<size_t>(width)], CANARY_BYTE);
                checked += width;
            }
    // One copy adds 0 + 1 + ... + 129 = 8385, so this fails if no copy ran or widths were skipped.
    EXPECT_GT(checked, 8000);
    munmap(fence.mapping, fence.size);
}

TEST(RowPasses, EveryCopyWritesSamplesClampedAndHighByteFirst) {
    std::mt19937 random(20261218);
    long checked = 0;
    for (isa_kind isa : available_isas())
        for (sample maxval : {1, 200, 255, 256, 1000, 65535})
            for (int width = 0; width <= WIDEST; ++width) {
                SCOPED_TRACE(std::string(isa_name(isa)) + " maxval " + std::to_string(maxval) + " width " +
                             std::to_string(width));
                // 255 is the last maxval stored in one byte and 256 the first that needs two; both
                // are in the list.
                const int sample_bytes = maxval > 255 ? 2 : 1;
                // Samples in range and out of it, as corrections may leave them.
                std::uniform_int_distribution<sample> any(-3, maxval + 3);
                std::vector<rgb_pixel> row(width);
                std::vector<sample> alpha(width);
                for (int i = 0; i < width; ++i) {
                    // Values reach 3 beyond either end. For maxval 65535 that is up to 65538,
                    // which would wrap to a small number if it were cut to 16 bits before being
                    // clamped.
                    row[i] = {any(random), any(random), any(random)};
                    alpha[i] = any(random);
                }
                std::vector<unsigned char> want, want_rgba;
                for (int i = 0; i < width; ++i)
                    for (int c = 0; c < 4; ++c) {
                        // Alpha is clamped to the same maxval as the colours.
                        const sample v = clamped(c == 0 ? row[i].r : c == 1 ? row[i].g : c == 2 ? row[i].b : alpha[i], maxval);
                        if (c < 3) store(v, sample_bytes, &want);
                        store(v, sample_bytes, &want_rgba);
                    }
                std::vector<unsigned char> out(want.size() + 1, CANARY_BYTE), rgba(want_rgba.size() + 1, CANARY_BYTE);
                // Here row has no extra pixel, so row[0] does not exist at width 0 and null goes
                // with a count of 0. This pass counts samples, the next one pixels.
                pm_narrow_samples(isa, sample_bytes, width > 0 ? &row[0].r : nullptr, 3 * static_cast<size_t>(width),
                                  maxval, out.data());
                pm_interleave_alpha(isa, sample_bytes, row.data(), alpha.data(), width, maxval, rgba.data());
                EXPECT_TRUE(same_bytes(out.data(), want.data(), want.size())) << "colour";
                EXPECT_TRUE(same_bytes(rgba.data(), want_rgba.data(), want_rgba.size())) << "colour and alpha";
                EXPECT_EQ(out[want.size()], CANARY_BYTE);
                EXPECT_EQ(rgba[want_rgba.size()], CANARY_BYTE);
                checked += width;
            }
    EXPECT_GT(checked, 8000);
}

}  // namespace
