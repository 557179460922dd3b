// YCbCr frames against a plain model written from the rules: each pixel
// decoded with its block's chroma, judged by the limiter's formulas, and
// each block with an illegal pixel corrected by the smallest k of its
// pixels. The program's pass takes a shortcut (only doubtful pixels are
// judged in full); its verdicts, counts, extremes and samples must be the
// model's, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frames.h"
#include "limit.h"
#include "ycbcr.h"

namespace {

struct stream_kind {
    const char* space;  // the C tag
    int depth;
    int bw, bh;  // a block's width and height; 0 for mono (no chroma)
    bool alpha;
};

const stream_kind KINDS[] = {
    {"420jpeg", 8, 2, 2, false}, {"422", 8, 2, 1, false},    {"444", 8, 1, 1, false},
    {"mono", 8, 0, 0, false},    {"444alpha", 8, 1, 1, true}, {"420p10", 10, 2, 2, false},
    {"422p10", 10, 2, 1, false}, {"444p12", 12, 1, 1, false}, {"mono16", 16, 0, 0, false},
};

struct frame_case {
    stream_kind kind;
    int cols, rows;
    bool full;
    int matrix;  // 601, 709, 2020
    limit_levels levels;
};

// The planes as numbers, Y then Cb, Cr (and alpha).
struct planes {
    std::vector<int32_t> y, cb, cr, a;
    int ccols, crows;
};

double kr_of(int m) {
    return m == 2020 ? 0.2627 : m == 709 ? 0.2126 : 0.299;
}
double kb_of(int m) {
    return m == 2020 ? 0.0593 : m == 709 ? 0.0722 : 0.114;
}

struct model_pixel {
    limit_status status;
    double y601, s, y_new, k, y;
};

// The rules, step by step.
model_pixel judge(const frame_case& fc, int32_t Y, int32_t Cb, int32_t Cr) {
    limit_params p;
    limit_make_params(fc.levels, &p);
    const int d = fc.kind.depth;
    const double s = std::pow(2.0, d - 8), top = std::pow(2.0, d) - 1, half = std::pow(2.0, d - 1);
    double y, cb, cr;
    if (fc.full) {
        y = Y / top;
        cb = (Cb - half) / top;
        cr = (Cr - half) / top;
    } else {
        y = (Y - 16 * s) / (219 * s);
        cb = (Cb - 128 * s) / (224 * s);
        cr = (Cr - 128 * s) / (224 * s);
    }
    if (fc.kind.bw == 0) cb = cr = 0.0;
    const double Kr = kr_of(fc.matrix), Kb = kb_of(fc.matrix);
    const double er = 2 * (1 - Kr), eb = 2 * (1 - Kb), kg = 1 - Kr - Kb;
    const double r = y + er * cr, b = y + eb * cb, g = ((y - Kr * r) - Kb * b) / kg;
    model_pixel m;
    m.y = y;
    m.y601 = (p.y_r * r + p.y_g * g) + p.y_b * b;
    const double c1 = (p.c1_r * r + p.c1_g * g) + p.c1_b * b, c2 = (p.c2_r * r + p.c2_g * g) + p.c2_b * b;
    m.s = std::sqrt(c1 * c1 + c2 * c2);
    m.y_new = m.y601;
    m.k = 1;
    const bool above = p.upper_inclusive ? m.y601 + m.s >= p.upper : m.y601 + m.s > p.upper;
    if (above) {
        m.status = status_above;
        m.y_new = m.y601 - ((m.y601 + m.s) - p.upper) * p.luma_share;
        m.k = (p.upper_target - m.y_new) / m.s;
    } else if (m.y601 - m.s <= -p.lower) {
        m.status = status_below;
        m.y_new = m.y601 + ((m.s - m.y601) - p.lower) * p.luma_share;
        m.k = (m.y_new - (-p.lower_target)) / m.s;
    } else {
        m.status = status_legal;
    }
    if (m.s == 0) m.k = 1;
    return m;
}

int32_t written(const frame_case& fc, double v) {
    const double top = std::pow(2.0, fc.kind.depth) - 1;
    double r = std::floor(v + 0.5);
    return static_cast<int32_t>(r < 0 ? 0 : r > top ? top : r);
}

struct model_result {
    planes out;
    int64_t above = 0, below = 0;
    double peak = -HUGE_VAL, trough = HUGE_VAL;
    std::vector<bool> pixel_in_illegal_block;
};

// The whole frame by the rules, for the corrected image (no view).
void model_frame(const frame_case& fc, const planes& in, model_result* res) {
    res->out = in;
    res->pixel_in_illegal_block.assign(in.y.size(), false);
    const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
    const int d = fc.kind.depth;
    const double s = std::pow(2.0, d - 8), top = std::pow(2.0, d) - 1;
    const double neutral = fc.full ? std::pow(2.0, d - 1) : 128 * s;
    for (int by = 0; by * bh < fc.rows; ++by)
        for (int bx = 0; bx * bw < fc.cols; ++bx) {
            const size_t ci = static_cast<size_t>(by) * in.ccols + bx;
            const int32_t Cb = fc.kind.bw ? in.cb[ci] : 0, Cr = fc.kind.bw ? in.cr[ci] : 0;
            double kb = 0;
            bool illegal = false;
            std::vector<std::pair<size_t, model_pixel>> px;
            for (int j = by * bh; j < (by + 1) * bh && j < fc.rows; ++j)
                for (int i = bx * bw; i < (bx + 1) * bw && i < fc.cols; ++i) {
                    const size_t at = static_cast<size_t>(j) * fc.cols + i;
                    model_pixel m = judge(fc, in.y[at], Cb, Cr);
                    px.push_back({at, m});
                    res->peak = std::max(res->peak, m.y601 + m.s);
                    res->trough = std::min(res->trough, m.y601 - m.s);
                    if (m.status == status_legal) continue;
                    (m.status == status_above ? res->above : res->below) += 1;
                    const double k = m.k < 0 ? 0 : m.k;  // never reversed
                    if (!illegal || k < kb) kb = k;
                    illegal = true;
                }
            if (!illegal) continue;
            for (auto& [at, m] : px) res->pixel_in_illegal_block[at] = true;
            if (fc.kind.bw) {
                res->out.cb[ci] = written(fc, neutral + kb * (Cb - neutral));
                res->out.cr[ci] = written(fc, neutral + kb * (Cr - neutral));
            }
            for (auto& [at, m] : px)
                if (m.status != status_legal) {
                    const double yo = m.y_new - kb * (m.y601 - m.y);
                    res->out.y[at] = written(fc, fc.full ? top * yo : 16 * s + 219 * s * yo);
                }
        }
}

std::string header_of(const frame_case& fc) {
    return "YUV4MPEG2 W" + std::to_string(fc.cols) + " H" + std::to_string(fc.rows) + " F25:1 Ip C" + fc.kind.space +
           (fc.full ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED") + "\n";
}

std::string bytes_of(const frame_case& fc, const planes& p) {
    std::string out;
    auto put = [&](const std::vector<int32_t>& plane) {
        for (int32_t v : plane) {
            out += static_cast<char>(v & 0xff);
            if (fc.kind.depth > 8) out += static_cast<char>(v >> 8);
        }
    };
    put(p.y);
    put(p.cb);
    put(p.cr);
    put(p.a);
    return out;
}

// A frame of one luma and one chroma sample throughout.
planes flat_planes(const frame_case& fc, int32_t y, int32_t cb, int32_t cr) {
    planes p;
    p.ccols = fc.kind.bw ? (fc.cols + fc.kind.bw - 1) / fc.kind.bw : 0;
    p.crows = fc.kind.bw ? (fc.rows + fc.kind.bh - 1) / fc.kind.bh : 0;
    p.y.assign(static_cast<size_t>(fc.cols) * fc.rows, y);
    p.cb.assign(static_cast<size_t>(p.ccols) * p.crows, cb);
    p.cr.assign(static_cast<size_t>(p.ccols) * p.crows, cr);
    return p;
}

planes random_planes(const frame_case& fc, std::mt19937* rng) {
    planes p;
    p.ccols = fc.kind.bw ? (fc.cols + fc.kind.bw - 1) / fc.kind.bw : 0;
    p.crows = fc.kind.bw ? (fc.rows + fc.kind.bh - 1) / fc.kind.bh : 0;
    const int32_t top = (1 << fc.kind.depth) - 1;
    std::uniform_int_distribution<int32_t> any(0, top);
    // Mostly within the legal-range codes, some anywhere.
    const int32_t s = 1 << (fc.kind.depth - 8);
    std::uniform_int_distribution<int32_t> luma(16 * s, 235 * s), chroma(16 * s, 240 * s), pick(0, 9);
    auto draw = [&](bool is_chroma) { return pick(*rng) == 0 ? any(*rng) : is_chroma ? chroma(*rng) : luma(*rng); };
    for (int i = 0; i < fc.cols * fc.rows; ++i) p.y.push_back(draw(false));
    for (int i = 0; i < p.ccols * p.crows; ++i) p.cb.push_back(draw(true)), p.cr.push_back(draw(true));
    if (fc.kind.alpha)
        for (int i = 0; i < fc.cols * fc.rows; ++i) p.a.push_back(any(*rng));
    return p;
}

planes planes_of_bytes(const frame_case& fc, const planes& shape, const unsigned char* bytes) {
    planes p = shape;
    size_t at = 0;
    auto take = [&](std::vector<int32_t>& plane) {
        for (int32_t& v : plane) {
            v = bytes[at++];
            if (fc.kind.depth > 8) v |= bytes[at++] << 8;
        }
    };
    take(p.y);
    take(p.cb);
    take(p.cr);
    take(p.a);
    return p;
}

// The program's pass on one frame: its output planes and figures.
void program_frame(const frame_case& fc, const planes& in, const run_settings& settings, planes* out,
                   image_stats* stats, bool interlaced = false) {
    std::string stream = header_of(fc);
    if (interlaced) stream.replace(stream.find(" Ip "), 4, " It ");
    stream += "FRAME\n" + bytes_of(fc, in);
    FILE* f = fmemopen(stream.data(), stream.size(), "rb");
    ASSERT_NE(f, nullptr);
    ppm_reader reader;
    ppm_reader_open(&reader, f, nullptr);
    y4m_header header;
    y4m_readheader_r(&reader, &header);
    y4m_frame frame = {};
    ASSERT_TRUE(y4m_readframe_r(&reader, header, &frame));
    frame_pass* pass = nullptr;
    frame_pass_open(settings, header, &pass);
    filter_frame(settings, pass, &frame, nullptr, nullptr, stats);
    *out = planes_of_bytes(fc, in, frame.planes);
    frame_pass_close(pass);
    y4m_frame_free(&frame);
    ppm_reader_close(&reader);
    std::fclose(f);
}

run_settings settings_for(const frame_case& fc) {
    run_settings s = {};
    s.levels = fc.levels;
    s.matrix = fc.matrix;
    s.selection = select_all;
    return s;
}

std::string name_of(const frame_case& fc) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %dx%d %s BT.%d %s %d/%d share %.2f", fc.kind.space, fc.cols, fc.rows,
                  fc.full ? "full" : "limited", fc.matrix, fc.levels.pal ? "PAL" : "NTSC", fc.levels.upper,
                  fc.levels.lower, fc.levels.luma_share);
    return text;
}

std::vector<frame_case> every_case() {
    std::vector<frame_case> cases;
    limit_levels ntsc, pal, tight = {0, 9500, -2000, 0.25}, loose = {1, 12000, -1000, 1.0};
    limit_default_levels(0, &ntsc);
    limit_default_levels(1, &pal);
    for (const stream_kind& kind : KINDS)
        for (bool full : {false, true})
            for (int matrix : {601, 709, 2020})
                for (const limit_levels& levels : {ntsc, pal, tight, loose})
                    cases.push_back({kind, 7, 5, full, matrix, levels});
    return cases;
}

// The program's frame against the model's: without figures, with the
// report's (found by the shortcut), and with the plot's (every pixel
// judged in full).
void expect_program_is_model(const frame_case& fc, const planes& in, const model_result& model) {
    for (int figures : {0, 1, 2}) {
        SCOPED_TRACE(figures);
        run_settings settings = settings_for(fc);
        if (figures >= 1) settings.extremes = true;  // as a report asks
        if (figures == 2) settings.arrowhead_path = "arrowhead";
        planes out;
        image_stats stats;
        program_frame(fc, in, settings, &out, &stats);
        EXPECT_EQ(stats.above, model.above);
        EXPECT_EQ(stats.below, model.below);
        EXPECT_TRUE(out.y == model.out.y && out.cb == model.out.cb && out.cr == model.out.cr);
        EXPECT_EQ(out.a, in.a);  // alpha passes through
        if (figures >= 1) {
            EXPECT_EQ(stats.peak, model.peak);
            EXPECT_EQ(stats.trough, model.trough);
        }
    }
}

TEST(YcbcrFrames, VerdictsCountsExtremesAndCorrectionsAreTheModels) {
    std::mt19937 rng(2612);
    int64_t illegal = 0;
    for (const frame_case& fc : every_case()) {
        SCOPED_TRACE(name_of(fc));
        const planes in = random_planes(fc, &rng);
        model_result model;
        model_frame(fc, in, &model);
        illegal += model.above + model.below;
        expect_program_is_model(fc, in, model);
    }
    EXPECT_GT(illegal, 1000);  // the frames hold enough to correct
}

// Blocks that repeat, in a row and from row to row, among blocks met once;
// and quiet frames, every pixel legal, where the extremes lie among the
// pixels the shortcut finds legal for sure.
TEST(YcbcrFrames, RepeatedBlocksAndQuietFramesAreTheModels) {
    std::mt19937 rng(1812);
    for (frame_case fc : every_case()) {
        fc.cols = 23;
        fc.rows = 9;
        SCOPED_TRACE(name_of(fc));
        const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
        planes in = random_planes(fc, &rng);
        std::uniform_int_distribution<int> pick(0, 5);
        for (int by = 0; (by + 1) * bh <= fc.rows; ++by)
            for (int bx = 0; (bx + 1) * bw <= fc.cols; ++bx) {
                const int from = pick(rng);  // one of the first three blocks, or itself
                if (from > 2 || (by == 0 && bx <= 2)) continue;
                for (int j = 0; j < bh; ++j)
                    for (int i = 0; i < bw; ++i)
                        in.y[static_cast<size_t>(by * bh + j) * fc.cols + bx * bw + i] =
                            in.y[static_cast<size_t>(j) * fc.cols + from * bw + i];
                if (fc.kind.bw) {
                    in.cb[static_cast<size_t>(by) * in.ccols + bx] = in.cb[from];
                    in.cr[static_cast<size_t>(by) * in.ccols + bx] = in.cr[from];
                }
            }
        model_result model;
        model_frame(fc, in, &model);
        expect_program_is_model(fc, in, model);
        // A quiet frame: luma in steps across the frame, chroma near neutral.
        const int32_t s = 1 << (fc.kind.depth - 8);
        std::uniform_int_distribution<int32_t> near(-8 * s, 8 * s);
        for (size_t i = 0; i < in.y.size(); ++i) in.y[i] = 20 * s + static_cast<int32_t>(i % 200) * s;
        for (int32_t& v : in.cb) v = 128 * s + near(rng);
        for (int32_t& v : in.cr) v = 128 * s + near(rng);
        model = model_result{};
        model_frame(fc, in, &model);
        if (fc.levels.upper >= 10000) {
            ASSERT_EQ(model.above + model.below, 0);
        }
        expect_program_is_model(fc, in, model);
        // Its first row on every row, under chroma rows that differ (the
        // extremes lie where the chroma puts them), and then under the
        // first chroma row repeated too: a row the same as the one before
        // it in both adds nothing, one the same in luma alone does.
        for (int j = 1; j < fc.rows; ++j)
            std::copy(in.y.begin(), in.y.begin() + fc.cols, in.y.begin() + static_cast<size_t>(j) * fc.cols);
        for (bool chroma_too : {false, true}) {
            SCOPED_TRACE(chroma_too ? "rows repeated" : "luma rows repeated");
            if (chroma_too && fc.kind.bw)
                for (int j = 1; j < in.crows; ++j)
                    for (std::vector<int32_t>* c : {&in.cb, &in.cr})
                        std::copy(c->begin(), c->begin() + in.ccols, c->begin() + static_cast<size_t>(j) * in.ccols);
            model = model_result{};
            model_frame(fc, in, &model);
            expect_program_is_model(fc, in, model);
        }
    }
}

// Every pixel of the output judged again by the rules.
void expect_all_legal(const frame_case& fc, const planes& p) {
    int failing = 0;
    for (int j = 0; j < fc.rows; ++j)
        for (int i = 0; i < fc.cols; ++i) {
            const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
            const size_t ci = static_cast<size_t>(j / bh) * p.ccols + i / bw;
            const int32_t cb = fc.kind.bw ? p.cb[ci] : 0, cr = fc.kind.bw ? p.cr[ci] : 0;
            failing += judge(fc, p.y[static_cast<size_t>(j) * fc.cols + i], cb, cr).status != status_legal;
        }
    EXPECT_EQ(failing, 0);
}

TEST(YcbcrFrames, EnsureLegalOutputPassesWhenJudgedAgain) {
    std::mt19937 rng(1206);
    for (frame_case fc : every_case()) {
        fc.cols = 33;
        fc.rows = 17;
        SCOPED_TRACE(name_of(fc));
        const planes in = random_planes(fc, &rng);
        run_settings settings = settings_for(fc);
        settings.ensure_legal = 1;
        planes out;
        image_stats stats;
        program_frame(fc, in, settings, &out, &stats);
        expect_all_legal(fc, out);
        // Blocks without an illegal pixel stay as they were.
        model_result model;
        model_frame(fc, in, &model);
        const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
        int changed = 0;
        for (int j = 0; j < fc.rows; ++j)
            for (int i = 0; i < fc.cols; ++i) {
                const size_t at = static_cast<size_t>(j) * fc.cols + i, ci = static_cast<size_t>(j / bh) * in.ccols + i / bw;
                if (model.pixel_in_illegal_block[at]) continue;
                changed += out.y[at] != in.y[at];
                if (fc.kind.bw) changed += out.cb[ci] != in.cb[ci] || out.cr[ci] != in.cr[ci];
            }
        EXPECT_EQ(changed, 0);
    }
}

// One 4:2:0 frame of 4 x 2: two blocks, the left with one illegal pixel
// of four (a super-white in a pale yellow block), the right grey.
TEST(YcbcrFrames, OneIllegalPixelOfABlockAndALegalNeighbour) {
    frame_case fc = {KINDS[0], 4, 2, false, 601, {}};
    limit_default_levels(0, &fc.levels);
    planes in;
    in.ccols = 2;
    in.crows = 1;
    in.y = {180, 180, 128, 128, 230, 180, 128, 128};
    in.cb = {80, 128};
    in.cr = {140, 128};
    ASSERT_EQ(judge(fc, 230, 80, 140).status, status_above);
    ASSERT_EQ(judge(fc, 180, 80, 140).status, status_legal);
    planes out;
    image_stats stats;
    program_frame(fc, in, settings_for(fc), &out, &stats);
    EXPECT_EQ(stats.above, 1);
    const model_pixel m = judge(fc, 230, 80, 140);
    // The chroma scaled by that pixel's k, hue kept; the three legal pixels
    // keep their luma, and the grey block is untouched.
    EXPECT_EQ(out.cb[0], static_cast<int32_t>(std::floor(128 + m.k * (80 - 128) + 0.5)));
    EXPECT_EQ(out.cr[0], static_cast<int32_t>(std::floor(128 + m.k * (140 - 128) + 0.5)));
    EXPECT_LT(out.y[4], 230);
    EXPECT_EQ(out.y[0], 180);
    EXPECT_EQ(out.y[1], 180);
    EXPECT_EQ(out.y[5], 180);
    EXPECT_EQ(out.cb[1], 128);
    EXPECT_EQ(out.cr[1], 128);
    for (int i : {2, 3, 6, 7}) EXPECT_EQ(out.y[i], 128);
}

// Super-white greys and near greys: their luma alone is over the target, so
// the limiter's k is negative (for a grey whose amplitude is rounding alone,
// about -10^15). The chroma is not reversed nor blown up: it goes neutral,
// and the luma comes down by half the excess.
TEST(YcbcrFrames, SuperWhitesKeepTheirHueAndComeDown) {
    frame_case fc = {KINDS[2], 3, 1, false, 709, {}};
    limit_default_levels(0, &fc.levels);
    planes in;
    in.ccols = 3;
    in.crows = 1;
    in.y = {250, 253, 254};
    in.cb = {128, 128, 129};
    in.cr = {128, 125, 128};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(judge(fc, in.y[i], in.cb[i], in.cr[i]).status, status_above);
    ASSERT_LT(judge(fc, 250, 128, 128).k, -1e6);
    planes out;
    image_stats stats;
    program_frame(fc, in, settings_for(fc), &out, &stats);
    EXPECT_EQ(out.cb, (std::vector<int32_t>{128, 128, 128}));
    EXPECT_EQ(out.cr, (std::vector<int32_t>{128, 128, 128}));
    for (int i = 0; i < 3; ++i) {
        // Y' written as it is: with no chroma left, nothing offsets it.
        EXPECT_EQ(out.y[i], written(fc, 16 + 219 * judge(fc, in.y[i], in.cb[i], in.cr[i]).y_new)) << i;
        EXPECT_LT(out.y[i], in.y[i]);
    }
    run_settings settings = settings_for(fc);
    settings.ensure_legal = 1;
    program_frame(fc, in, settings, &out, &stats);
    EXPECT_EQ(out.y, (std::vector<int32_t>{235, 235, 235}));
}

// The views work by block: legal blocks as read or black, blocks with an
// illegal pixel as read, corrected, black or marked.
TEST(YcbcrFrames, ViewsWorkByBlock) {
    frame_case fc = {KINDS[0], 4, 2, false, 601, {}};
    limit_default_levels(0, &fc.levels);
    planes in;
    in.ccols = 2;
    in.crows = 1;
    in.y = {180, 180, 100, 100, 230, 180, 100, 100};
    in.cb = {80, 150};
    in.cr = {140, 110};
    model_result model;
    model_frame(fc, in, &model);
    ASSERT_EQ(judge(fc, 230, 80, 140).status, status_above);
    for (int32_t y : {100}) ASSERT_EQ(judge(fc, y, 150, 110).status, status_legal);
    struct view_case {
        selection_kind view;
        bool left_read, left_black, right_read;  // left: the illegal block
    };
    for (const view_case& v : {view_case{select_legal, false, true, true}, view_case{select_illegal, true, false, false},
                               view_case{select_corrected, false, false, false},
                               view_case{select_highlight, false, false, true}}) {
        SCOPED_TRACE(v.view);
        run_settings settings = settings_for(fc);
        settings.selection = v.view;
        planes out;
        image_stats stats;
        program_frame(fc, in, settings, &out, &stats);
        auto left = [&](const planes& p) { return std::vector<int32_t>{p.y[0], p.y[1], p.y[4], p.y[5], p.cb[0], p.cr[0]}; };
        auto right = [&](const planes& p) { return std::vector<int32_t>{p.y[2], p.y[3], p.y[6], p.y[7], p.cb[1], p.cr[1]}; };
        const std::vector<int32_t> black = {16, 16, 16, 16, 128, 128};
        if (v.left_read) {
            EXPECT_EQ(left(out), left(in));
        }
        if (v.left_black) {
            EXPECT_EQ(left(out), black);
        }
        if (v.view == select_corrected) {
            EXPECT_EQ(left(out), left(model.out));
        }
        if (v.view == select_highlight) {
            EXPECT_EQ(out.cb[0], 128);  // neutral, and the illegal pixel marked white or grey
            EXPECT_TRUE(out.y[4] == 235 || out.y[4] == 126) << out.y[4];
            EXPECT_EQ(out.y[0], 180);
        }
        EXPECT_EQ(right(out), v.right_read ? right(in) : black);
    }
}

}  // namespace

namespace {

// Every 8-bit code triple once, as a 4:4:4 frame of 4096 x 4096: the
// shortcut's verdicts, counts and samples are those of every pixel judged
// in full, for each system and matrix.
TEST(YcbcrFrames, EveryEightBitCodeTripleSweep) {
    frame_case fc = {KINDS[2], 4096, 4096, false, 601, {}};
    planes in;
    in.ccols = 4096;
    in.crows = 4096;
    for (int32_t v = 0; v < (1 << 24); ++v) {
        in.y.push_back(v & 0xff);
        in.cb.push_back((v >> 8) & 0xff);
        in.cr.push_back(v >> 16);
    }
    for (int pal : {0, 1})
        for (int matrix : {601, 709}) {
            limit_default_levels(pal, &fc.levels);
            fc.matrix = matrix;
            SCOPED_TRACE(name_of(fc));
            planes fast, full;
            image_stats fast_stats, full_stats;
            run_settings settings = settings_for(fc);
            program_frame(fc, in, settings, &fast, &fast_stats);
            settings.extremes = true;  // as a report asks
            program_frame(fc, in, settings, &full, &full_stats);
            EXPECT_GT(full_stats.above + full_stats.below, 0);
            EXPECT_EQ(fast_stats.above, full_stats.above);
            EXPECT_EQ(fast_stats.below, full_stats.below);
            EXPECT_TRUE(fast.y == full.y && fast.cb == full.cb && fast.cr == full.cr);
        }
}

}  // namespace

namespace {

// Pairs of a luma sample and the chroma of a block within one pixel of it
// (its own among them) that fail the limits loosened by 1 % of white: the
// slack is the rounding of the samples written.
int failing_neighbour_pairs(const frame_case& fc, const planes& p) {
    frame_case loose = fc;
    loose.levels.upper += 100;
    loose.levels.lower -= 100;
    int failing = 0;
    const int bw = fc.kind.bw, bh = fc.kind.bh;
    for (int by = 0; by < p.crows; ++by)
        for (int bx = 0; bx < p.ccols; ++bx) {
            const size_t ci = static_cast<size_t>(by) * p.ccols + bx;
            for (int j = std::max(by * bh - 1, 0); j < std::min((by + 1) * bh + 1, fc.rows); ++j)
                for (int i = std::max(bx * bw - 1, 0); i < std::min((bx + 1) * bw + 1, fc.cols); ++i) {
                    const int32_t y = p.y[static_cast<size_t>(j) * fc.cols + i];
                    // Chroma cannot help a luma that fails even without it.
                    const int32_t neutral = 1 << (fc.kind.depth - 1);
                    if (judge(loose, y, neutral, neutral).status != status_legal) continue;
                    failing += judge(loose, y, p.cb[ci], p.cr[ci]).status != status_legal;
                }
        }
    return failing;
}

TEST(YcbcrFrames, SafeUpsamplingMakesEachBlocksChromaLegalAroundIt) {
    std::mt19937 rng(5);
    for (const stream_kind& kind : {KINDS[0], KINDS[1], KINDS[5]})
        for (int matrix : {601, 709}) {
            frame_case fc = {kind, 33, 17, false, matrix, {}};
            limit_default_levels(0, &fc.levels);
            SCOPED_TRACE(name_of(fc));
            const planes in = random_planes(fc, &rng);
            run_settings settings = settings_for(fc);
            planes plain, safe;
            image_stats stats;
            program_frame(fc, in, settings, &plain, &stats);
            settings.safe_upsampling = 1;
            program_frame(fc, in, settings, &safe, &stats);
            EXPECT_GT(failing_neighbour_pairs(fc, plain), 0);
            EXPECT_EQ(failing_neighbour_pairs(fc, safe), 0);
            // The luma is what the block rule writes; only chroma moves.
            EXPECT_EQ(safe.y, plain.y);
        }
    // A frame with nothing illegal comes out as it went in.
    frame_case fc = {KINDS[0], 6, 4, false, 709, {}};
    limit_default_levels(0, &fc.levels);
    const planes grey = flat_planes(fc, 120, 140, 120);
    run_settings settings = settings_for(fc);
    settings.safe_upsampling = 1;
    planes out;
    image_stats stats;
    program_frame(fc, grey, settings, &out, &stats);
    EXPECT_TRUE(out.y == grey.y && out.cb == grey.cb && out.cr == grey.cr);
}

// With the knee, over every kind, range, matrix and limit: the output
// passes (with --ensure-legal), the counts are the hard limit's, blocks
// with no pixel past a knee are as read, and the knee counts no pixel
// that is not past one; with --safe-upsampling too, each block's chroma
// is legal around it.
TEST(YcbcrFrames, KneeKeepsTheBlockRuleAndTheLimitsCounts) {
    std::mt19937 rng(37);
    for (frame_case fc : every_case()) {
        fc.cols = 33;
        fc.rows = 17;
        SCOPED_TRACE(name_of(fc));
        const planes in = random_planes(fc, &rng);
        run_settings settings = settings_for(fc);
        settings.ensure_legal = 1;
        planes hard, out;
        image_stats hard_stats, stats;
        program_frame(fc, in, settings, &hard, &hard_stats);
        settings.knee = 1000;
        program_frame(fc, in, settings, &out, &stats);
        expect_all_legal(fc, out);
        EXPECT_EQ(stats.above, hard_stats.above);
        EXPECT_EQ(stats.below, hard_stats.below);
        // Past a knee: Y + S over the upper limit less 10 % of white, or
        // S - Y over the lower one's depth less 10 %.
        const double upper_knee = (fc.levels.upper - 1000) / 10000.0, lower_knee = (-fc.levels.lower - 1000) / 10000.0;
        const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
        // Each pixel is its own block in a monochrome frame.
        std::vector<char> past(static_cast<size_t>(fc.cols) * fc.rows, 0);
        int64_t past_only_knee = 0;
        for (int j = 0; j < fc.rows; ++j)
            for (int i = 0; i < fc.cols; ++i) {
                const size_t at = static_cast<size_t>(j) * fc.cols + i;
                const size_t ci = fc.kind.bw ? static_cast<size_t>(j / bh) * in.ccols + i / bw : at;
                const model_pixel m = judge(fc, in.y[at], fc.kind.bw ? in.cb[ci] : 0, fc.kind.bw ? in.cr[ci] : 0);
                const bool beyond = m.y601 + m.s > upper_knee || m.s - m.y601 > lower_knee;
                past[ci] |= beyond;
                past_only_knee += beyond && m.status == status_legal;
            }
        int changed_within = 0;
        for (int j = 0; j < fc.rows; ++j)
            for (int i = 0; i < fc.cols; ++i) {
                const size_t at = static_cast<size_t>(j) * fc.cols + i;
                const size_t ci = fc.kind.bw ? static_cast<size_t>(j / bh) * in.ccols + i / bw : at;
                const bool same = out.y[at] == in.y[at] && (!fc.kind.bw || (out.cb[ci] == in.cb[ci] && out.cr[ci] == in.cr[ci]));
                changed_within += !past[ci] && !same;
            }
        EXPECT_EQ(changed_within, 0);
        EXPECT_LE(stats.knee, past_only_knee);
        if (fc.kind.bw && !fc.full && fc.matrix == 709 && fc.levels.upper == 10000) {
            settings.safe_upsampling = 1;
            program_frame(fc, in, settings, &out, &stats);
            EXPECT_EQ(failing_neighbour_pairs(fc, out), 0);
        }
    }
}

// The scale a neighbour allows, by halvings each judged in full.
double halved_scale(const limit_tests& t, const ycbcr_matrix& m, const ycbcr_coding& c, int32_t v, double cb,
                    double cr, double k) {
    if (ycbcr_pixel_passes(t, m, c, v, k * cb, k * cr) || !ycbcr_pixel_passes(t, m, c, v, 0.0, 0.0)) return k;
    double legal = 0.0, illegal = k;
    for (int n = 0; n < 24; ++n) {
        const double mid = legal + (illegal - legal) * 0.5;
        if (mid == legal || mid == illegal) break;
        (ycbcr_pixel_passes(t, m, c, v, mid * cb, mid * cr) ? legal : illegal) = mid;
    }
    return legal;
}

// The program finds most verdicts of the halvings from the composite Y,
// C1 and C2 as lines in the scale; PAL's C1 weights do not sum to 0, and
// lowered limits and the ranges take other paths. Every scale must be the
// full judgement's to the last bit.
TEST(YcbcrFrames, NeighbourScalesAreTheFullJudgementsHalvings) {
    struct limits_case {
        int pal;
        int32_t upper, lower;
        bool rgb;
    };
    const limits_case limit_cases[] = {
        {0, 10000, -2510, false}, {1, 13340, -3390, false}, {0, 9000, -1000, false}, {0, 10000, -2510, true}};
    std::mt19937 rng(11);
    int halved = 0;
    for (const limits_case& lc : limit_cases)
        for (int matrix : {601, 709, 2020})
            for (int depth : {8, 10})
                for (bool full : {false, true}) {
                    limit_levels levels;
                    limit_default_levels(lc.pal, &levels);
                    levels.upper = lc.upper;
                    levels.lower = lc.lower;
                    limit_params params;
                    limit_make_params(levels, &params);
                    ycbcr_matrix m;
                    ycbcr_make_matrix(matrix, &m);
                    ycbcr_coding c;
                    ycbcr_make_coding(depth, full, &c);
                    limit_tests t = {&params, &params, lc.rgb, false, 0.0, 0.0, 0.0, 0.0};
                    t.rgb_low = c.black_sample;
                    t.rgb_high = c.black_sample + c.span;
                    std::uniform_int_distribution<int32_t> code(0, c.top);
                    std::uniform_real_distribution<double> scale(0.0, 1.0);
                    for (int n = 0; n < 3000; ++n) {
                        const int32_t v = code(rng);
                        const double cb = ycbcr_chroma(c, code(rng)), cr = ycbcr_chroma(c, code(rng));
                        const double k = n % 2 ? 1.0 : scale(rng);
                        const double want = halved_scale(t, m, c, v, cb, cr, k);
                        halved += want != k;
                        ASSERT_EQ(ycbcr_neighbour_scale(t, m, c, v, cb, cr, k), want)
                            << "pal " << lc.pal << " upper " << lc.upper << " matrix " << matrix << " depth "
                            << depth << " full " << full << " v " << v << " cb " << cb << " cr " << cr << " k " << k;
                    }
                }
    EXPECT_GT(halved, 10000);  // most cases took halvings
}

}  // namespace

namespace {

// ---- the RGB and luma ranges ---------------------------------------------

struct gamut_model {
    int64_t out[4][2] = {};
    int64_t rgb_out = 0, luma_out = 0;
    double low[4], high[4];
};

// The measure by the rules: each channel in luma samples, the 7 x 3 filter
// as one sum over the window (rows of the same field), edges repeated, and
// the bounds rounded to the nearest sample.
gamut_model model_gamut(const frame_case& fc, const planes& p, bool interlaced, bool unfiltered, int32_t low_level,
                        int32_t high_level) {
    const int d = fc.kind.depth;
    const double s = std::pow(2.0, d - 8), top = std::pow(2.0, d) - 1;
    const double black = fc.full ? 0 : 16 * s, span = fc.full ? top : 219 * s;
    const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
    std::vector<double> ch[4];
    for (auto& c : ch) c.resize(p.y.size());
    for (int j = 0; j < fc.rows; ++j)
        for (int i = 0; i < fc.cols; ++i) {
            // Interlaced 4:2:0: chroma row 2m + f goes with rows 4m + f and
            // 4m + f + 2 of field f; two rows left at the bottom share one.
            const int field_row = fc.rows - 4 * (j / 4) == 2 ? 2 * (j / 4) : 2 * (j / 4) + j % 2;
            const int crow = interlaced && bh == 2 ? field_row : j / bh;
            const size_t at = static_cast<size_t>(j) * fc.cols + i, ci = static_cast<size_t>(crow) * p.ccols + i / bw;
            const int32_t Y = p.y[at];
            const double y = fc.full ? Y / top : (Y - 16 * s) / (219 * s);
            double cb = 0, cr = 0;
            if (fc.kind.bw) {
                const double half = std::pow(2.0, d - 1);
                cb = fc.full ? (p.cb[ci] - half) / top : (p.cb[ci] - 128 * s) / (224 * s);
                cr = fc.full ? (p.cr[ci] - half) / top : (p.cr[ci] - 128 * s) / (224 * s);
            }
            const double Kr = kr_of(fc.matrix), Kb = kb_of(fc.matrix);
            const double r = y + 2 * (1 - Kr) * cr, b = y + 2 * (1 - Kb) * cb;
            const double g = ((y - Kr * r) - Kb * b) / (1 - Kr - Kb);
            ch[0][at] = Y + span * (r - y);
            ch[1][at] = Y + span * (g - y);
            ch[2][at] = Y + span * (b - y);
            ch[3][at] = Y;
        }
    const double lo = std::floor(black + span * (low_level / 10000.0) + 0.5);
    const double hi = std::floor(black + span * (high_level / 10000.0) + 0.5);
    const int htaps[7] = {1, 2, 3, 4, 3, 2, 1}, vtaps[3] = {1, 2, 1};
    const int step = interlaced ? 2 : 1;
    gamut_model g;
    for (int c = 0; c < 4; ++c) g.low[c] = HUGE_VAL, g.high[c] = -HUGE_VAL;
    for (int j = 0; j < fc.rows; ++j)
        for (int i = 0; i < fc.cols; ++i) {
            bool rgb = false;
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                if (unfiltered) {
                    v = ch[c][static_cast<size_t>(j) * fc.cols + i];
                } else {
                    for (int vj = -1; vj <= 1; ++vj) {
                        int row = j + vj * step;
                        if (row < 0 || row >= fc.rows) row = j;
                        for (int hi2 = -3; hi2 <= 3; ++hi2) {
                            const int col = std::min(std::max(i + hi2, 0), fc.cols - 1);
                            v += vtaps[vj + 1] * htaps[hi2 + 3] * ch[c][static_cast<size_t>(row) * fc.cols + col];
                        }
                    }
                    v /= 64;
                }
                const bool under = v < lo, over = v > hi;
                g.out[c][0] += under;
                g.out[c][1] += over;
                if (c < 3) rgb = rgb || under || over;
                if (c == 3) g.luma_out += under || over;
                g.low[c] = std::min(g.low[c], (v - black) / span);
                g.high[c] = std::max(g.high[c], (v - black) / span);
            }
            g.rgb_out += rgb;
        }
    return g;
}

// The program's measure of one frame.
void program_gamut(const frame_case& fc, const planes& in, bool interlaced, const run_settings& settings,
                   image_stats* stats) {
    planes out;
    program_frame(fc, in, settings, &out, stats, interlaced);
}

run_settings gamut_settings_for(const frame_case& fc, bool unfiltered, int32_t low, int32_t high) {
    run_settings s = settings_for(fc);
    s.gamut.rgb = s.gamut.luma = 1;
    s.gamut.rgb_low = s.gamut.luma_low = low;
    s.gamut.rgb_high = s.gamut.luma_high = high;
    s.gamut.unfiltered = unfiltered;
    return s;
}

TEST(YcbcrGamut, FilteredAndUnfilteredAreasAreTheModels) {
    std::mt19937 rng(103);
    int64_t out_total = 0;
    for (const stream_kind& kind : {KINDS[0], KINDS[1], KINDS[2], KINDS[3], KINDS[5], KINDS[6]})
        for (bool interlaced : {false, true})
            for (bool unfiltered : {false, true})
                for (int matrix : {601, 709}) {
                    // 11 rows end in a field's lone row, 10 in a pair of rows
                    // with one chroma row.
                    frame_case fc = {kind, 19, matrix == 601 ? 11 : 10, matrix == 601, matrix, {}};
                    limit_default_levels(0, &fc.levels);
                    SCOPED_TRACE(name_of(fc) + (interlaced ? " interlaced" : "") + (unfiltered ? " unfiltered" : ""));
                    const planes in = random_planes(fc, &rng);
                    for (auto [low, high] : {std::pair<int32_t, int32_t>{-500, 10500}, {-100, 10300}, {0, 10000}}) {
                        const gamut_model m = model_gamut(fc, in, interlaced, unfiltered, low, high);
                        image_stats stats = {};
                        program_gamut(fc, in, interlaced, gamut_settings_for(fc, unfiltered, low, high), &stats);
                        ASSERT_TRUE(stats.gamut.measured);
                        for (int c = 0; c < 4; ++c) {
                            EXPECT_EQ(stats.gamut.out[c][0], m.out[c][0]) << c;
                            EXPECT_EQ(stats.gamut.out[c][1], m.out[c][1]) << c;
                            EXPECT_NEAR(stats.gamut.low[c], m.low[c], 1e-12) << c;
                            EXPECT_NEAR(stats.gamut.high[c], m.high[c], 1e-12) << c;
                        }
                        EXPECT_EQ(stats.gamut.rgb_out, m.rgb_out);
                        EXPECT_EQ(stats.gamut.luma_out, m.luma_out);
                        out_total += m.rgb_out + m.luma_out;
                    }
                }
    EXPECT_GT(out_total, 1000);
}

// Grey frames at and beyond R 103's bounds, a stripe one pixel wide, and
// fields: what the filter lets pass, and what it does not.
TEST(YcbcrGamut, BoundsStripesAndFields) {
    struct grey_case {
        const stream_kind& kind;
        int32_t luma;
        bool out;  // every pixel out (of both ranges)
    };
    for (const grey_case& g : {grey_case{KINDS[2], 5, false}, grey_case{KINDS[2], 4, true},
                               grey_case{KINDS[2], 246, false}, grey_case{KINDS[2], 247, true},
                               grey_case{KINDS[6], 20, false}, grey_case{KINDS[6], 19, true},
                               grey_case{KINDS[6], 984, false}, grey_case{KINDS[6], 985, true}}) {
        frame_case fc = {g.kind, 6, 4, false, 709, {}};
        limit_default_levels(0, &fc.levels);
        SCOPED_TRACE(std::string(g.kind.space) + " luma " + std::to_string(g.luma));
        const int32_t neutral = 1 << (g.kind.depth - 1);
        const planes in = flat_planes(fc, g.luma, neutral, neutral);
        image_stats stats = {};
        program_gamut(fc, in, false, gamut_settings_for(fc, false, -500, 10500), &stats);
        EXPECT_EQ(stats.gamut.rgb_out, g.out ? 24 : 0);
        EXPECT_EQ(stats.gamut.luma_out, g.out ? 24 : 0);
    }
    // Mid grey with one column of super-white: the filter spreads it under
    // the bound, the unfiltered measure counts the column.
    frame_case fc = {KINDS[2], 9, 4, false, 709, {}};
    limit_default_levels(0, &fc.levels);
    planes in = flat_planes(fc, 126, 128, 128);
    for (int j = 0; j < 4; ++j) in.y[j * 9 + 4] = 254;
    image_stats stats = {};
    program_gamut(fc, in, false, gamut_settings_for(fc, false, -500, 10500), &stats);
    EXPECT_EQ(stats.gamut.luma_out, 0);
    EXPECT_EQ(stats.gamut.rgb_out, 0);
    program_gamut(fc, in, false, gamut_settings_for(fc, true, -500, 10500), &stats);
    EXPECT_EQ(stats.gamut.luma_out, 4);
    EXPECT_EQ(stats.gamut.out[0][1], 4);
    // One field super-white, the other black: progressive, the filter mixes
    // them under the bound; interlaced, each field is filtered alone.
    planes fields = in;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 9; ++i) fields.y[j * 9 + i] = j % 2 ? 250 : 16;
    program_gamut(fc, fields, false, gamut_settings_for(fc, false, -500, 10500), &stats);
    EXPECT_EQ(stats.gamut.luma_out, 0);
    program_gamut(fc, fields, true, gamut_settings_for(fc, false, -500, 10500), &stats);
    EXPECT_EQ(stats.gamut.luma_out, 18);
    EXPECT_EQ(stats.gamut.out[3][1], 18);
}

}  // namespace

namespace {

// The channels of a pixel in luma samples, by the rules.
void model_channels(const frame_case& fc, int32_t Y, int32_t Cb, int32_t Cr, double out[4]) {
    const int d = fc.kind.depth;
    const double s = std::pow(2.0, d - 8), top = std::pow(2.0, d) - 1, half = std::pow(2.0, d - 1);
    const double span = fc.full ? top : 219 * s;
    const double y = fc.full ? Y / top : (Y - 16 * s) / (219 * s);
    double cb = 0, cr = 0;
    if (fc.kind.bw) {
        cb = fc.full ? (Cb - half) / top : (Cb - 128 * s) / (224 * s);
        cr = fc.full ? (Cr - half) / top : (Cr - 128 * s) / (224 * s);
    }
    const double Kr = kr_of(fc.matrix), Kb = kb_of(fc.matrix);
    const double r = y + 2 * (1 - Kr) * cr, b = y + 2 * (1 - Kb) * cb, g = ((y - Kr * r) - Kb * b) / (1 - Kr - Kb);
    out[0] = Y + span * (r - y);
    out[1] = Y + span * (g - y);
    out[2] = Y + span * (b - y);
    out[3] = Y;
}

// How far the output's channels lie outside the ranges, in luma samples
// (0 within them), over the frame.
double worst_excess(const frame_case& fc, const planes& p, const run_settings& settings) {
    const int d = fc.kind.depth;
    const double s = std::pow(2.0, d - 8), top = std::pow(2.0, d) - 1;
    const double black = fc.full ? 0 : 16 * s, span = fc.full ? top : 219 * s;
    const auto bound = [&](int32_t level) { return std::floor(black + span * (level / 10000.0) + 0.5); };
    const gamut_settings& g = settings.gamut;
    const int bw = fc.kind.bw ? fc.kind.bw : 1, bh = fc.kind.bh ? fc.kind.bh : 1;
    double worst = 0;
    for (int j = 0; j < fc.rows; ++j)
        for (int i = 0; i < fc.cols; ++i) {
            const size_t ci = static_cast<size_t>(j / bh) * p.ccols + i / bw;
            double ch[4];
            model_channels(fc, p.y[static_cast<size_t>(j) * fc.cols + i], fc.kind.bw ? p.cb[ci] : 0,
                           fc.kind.bw ? p.cr[ci] : 0, ch);
            for (int c = 0; c < 4; ++c) {
                if ((c < 3 && !g.rgb) || (c == 3 && !g.luma)) continue;
                const double lo = bound(c < 3 ? g.rgb_low : g.luma_low), hi = bound(c < 3 ? g.rgb_high : g.luma_high);
                worst = std::max({worst, lo - ch[c], ch[c] - hi});
            }
        }
    return worst;
}

// After correction every pixel, judged again as read, is within every
// active range (with --ensure-legal exactly, without it within a sample
// step or so of rounding), and each block's chroma keeps its direction.
TEST(YcbcrGamut, CorrectionsComeWithinTheRangesKeepingTheHue) {
    std::mt19937 rng(2020);
    struct tests_case {
        bool rgb, luma, composite;
        int32_t low, high;
    };
    double worst_without = 0;
    for (const stream_kind& kind : {KINDS[0], KINDS[1], KINDS[2], KINDS[6]})
        for (int matrix : {601, 709})
            for (const tests_case& t : {tests_case{true, true, false, -500, 10500}, tests_case{true, false, false, 0, 10000},
                                        tests_case{false, true, false, -100, 10300},
                                        tests_case{true, true, true, -500, 10500}}) {
                frame_case fc = {kind, 33, 17, false, matrix, {}};
                limit_default_levels(0, &fc.levels);
                SCOPED_TRACE(name_of(fc) + (t.rgb ? " rgb" : "") + (t.luma ? " luma" : "") +
                             (t.composite ? " composite" : "") + " " + std::to_string(t.low));
                const planes in = random_planes(fc, &rng);
                run_settings settings = gamut_settings_for(fc, true, t.low, t.high);
                settings.gamut.rgb = t.rgb;
                settings.gamut.luma = t.luma;
                settings.gamut.composite_off = !t.composite;
                ASSERT_GT(worst_excess(fc, in, settings), 1.0);
                for (unsigned ensure : {0u, 1u}) {
                    settings.ensure_legal = ensure;
                    planes out;
                    image_stats stats;
                    program_frame(fc, in, settings, &out, &stats);
                    const double worst = worst_excess(fc, out, settings);
                    if (ensure)
                        EXPECT_EQ(worst, 0.0);
                    else
                        worst_without = std::max(worst_without, worst / (1 << (kind.depth - 8)));
                    if (t.composite && ensure) expect_all_legal(fc, out);
                    // The chroma deviation is scaled, not turned: the output's
                    // lies on the input's line, within the rounding of each
                    // sample (half a step each way; under a step with the RGB
                    // test, which rounds toward neutral), and half a step more
                    // where --ensure-legal moved a rounded correction further.
                    const int32_t n = 1 << (kind.depth - 1);
                    for (size_t b = 0; b < in.cb.size(); ++b) {
                        const double u0 = in.cb[b] - n, v0 = in.cr[b] - n, u1 = out.cb[b] - n, v1 = out.cr[b] - n;
                        if (u0 == 0 && v0 == 0) continue;
                        const double along = u0 * u1 + v0 * v1, off_line = std::fabs(u0 * v1 - v0 * u1) / std::hypot(u0, v0);
                        EXPECT_GE(along, 0.0) << "block " << b;
                        const double rounding = t.rgb ? std::sqrt(2.0) : std::sqrt(0.5);
                        EXPECT_LE(off_line, rounding + (ensure ? std::sqrt(0.5) : 0.0) + 1e-9)
                            << "block " << b << ": " << in.cb[b] << "," << in.cr[b] << " to " << out.cb[b] << ","
                            << out.cr[b];
                    }
                }
            }
    // Without --ensure-legal, within a code step: half a luma step of
    // rounding, and chroma rounded toward neutral, which moves R and B only
    // inward and G (weights under 0.35 in luma steps) little.
    EXPECT_GT(worst_without, 0.0);
    EXPECT_LE(worst_without, 1.0);
}

}  // namespace

namespace {

// Colours on every edge of the RGB cube and past it, and super-white and
// super-black greys, as BT.709 4:4:4 samples: corrected for R 103 they come
// within -5 % to 105 %, the greys by their luma alone.
TEST(YcbcrGamut, CubeEdgesAndSuperWhitesAndBlacks) {
    frame_case fc = {KINDS[2], 0, 1, false, 709, {}};
    limit_default_levels(0, &fc.levels);
    planes in;
    const double kr = 0.2126, kb = 0.0722, levels[] = {-0.12, 0.0, 0.5, 1.0, 1.12};
    for (double r : levels)
        for (double g : levels)
            for (double b : levels) {
                const double y = kr * r + (1 - kr - kb) * g + kb * b;
                const auto code = [](double v) { return static_cast<int32_t>(std::min(254.0, std::max(1.0, std::floor(v + 0.5)))); };
                in.y.push_back(code(16 + 219 * y));
                in.cb.push_back(code(128 + 224 * (b - y) / (2 * (1 - kb))));
                in.cr.push_back(code(128 + 224 * (r - y) / (2 * (1 - kr))));
            }
    for (int32_t grey : {250, 1}) {
        in.y.push_back(grey);
        in.cb.push_back(128);
        in.cr.push_back(128);
    }
    fc.cols = in.ccols = static_cast<int>(in.y.size());
    in.crows = 1;
    run_settings settings = gamut_settings_for(fc, true, -500, 10500);
    settings.gamut.composite_off = 1;
    ASSERT_GT(worst_excess(fc, in, settings), 10.0);
    settings.ensure_legal = 1;
    planes out;
    image_stats stats;
    program_frame(fc, in, settings, &out, &stats);
    EXPECT_EQ(worst_excess(fc, out, settings), 0.0);
    const size_t n = out.y.size();
    EXPECT_EQ(out.y[n - 2], 246);  // super-white, down to the bound
    EXPECT_EQ(out.y[n - 1], 5);    // super-black, up to it
    EXPECT_EQ(out.cb[n - 2], 128);
    // Colours within the cube's edges by 5 % keep their samples.
    for (size_t i = 0; i + 2 < n; ++i) {
        const int ri = static_cast<int>(i / 25), gi = static_cast<int>(i / 5 % 5), bi = static_cast<int>(i % 5);
        if (ri && ri < 4 && gi && gi < 4 && bi && bi < 4) {
            EXPECT_TRUE(out.y[i] == in.y[i] && out.cb[i] == in.cb[i] && out.cr[i] == in.cr[i]) << i;
        }
    }
}

}  // namespace
