// The pass over YCbCr frames, a row of blocks at a time.
//
// A block is the pixels that share a chroma sample: 2 x 2 in 4:2:0, 2 x 1
// in 4:2:2, one pixel in 4:4:4 and mono (smaller at an odd right or bottom
// edge). The block's chroma is decoded once, and with it the range of luma
// samples that is surely legal at that chroma; only the pixels outside it
// are judged in full. A block with an illegal pixel has its chroma scaled
// by the smallest k of its illegal pixels, and their luma set to match.
#include "frames.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

template <typename T>
struct planes_of {
    T* y;
    T* cb;
    T* cr;
};

// The luma sample of a level, in samples: no further than one past the
// samples' range, either way.
int32_t bound_sample(const ycbcr_coding& c, double level, bool up) {
    double v = c.black + c.span * level;
    v = up ? std::ceil(v) : std::floor(v);
    if (!(v > -1.0)) return -1;
    if (v > c.top + 1.0) return c.top + 1;
    return static_cast<int32_t>(v);
}

// Each block's chroma levels, and the luma samples surely legal with them,
// spread over the block's pixels. With luma y, r g b are y + r0, y + g0,
// y + b0, and the limiter's Y and S within the margin of y + d and of the
// amplitude s0 at y = 0.
template <typename T>
void block_bounds(frame_pass* pass, const T* cb, const T* cr, int cols) {
    const limit_params& p = pass->params;
    const ycbcr_matrix& m = pass->weights;
    const ycbcr_coding& c = pass->coding;
    const bool mono = pass->header.sampling == y4m_mono;
    for (int b = 0; b < pass->blocks; ++b) {
        pass->cb[b] = mono ? 0.0 : ycbcr_chroma(c, cb[b]);
        pass->cr[b] = mono ? 0.0 : ycbcr_chroma(c, cr[b]);
    }
    if (pass->every_pixel) return;
    const int shift = pass->block_shift_x;
    for (int b = 0; b < pass->blocks; ++b) {
        double r0, g0, b0;
        ycbcr_to_rgb(m, 0.0, pass->cb[b], pass->cr[b], &r0, &g0, &b0);
        const double d = (p.y_r * r0 + p.y_g * g0) + p.y_b * b0;
        const double c1 = (p.c1_r * r0 + p.c1_g * g0) + p.c1_b * b0;
        const double c2 = (p.c2_r * r0 + p.c2_g * g0) + p.c2_b * b0;
        const double s0 = std::sqrt(c1 * c1 + c2 * c2);
        const int32_t hi = bound_sample(c, ((p.upper - d) - s0) - pass->margin, true);
        const int32_t lo = bound_sample(c, ((-p.lower - d) + s0) + pass->margin, false);
        const int x0 = b << shift;
        const int x1 = x0 + (1 << shift) < cols ? x0 + (1 << shift) : cols;
        for (int x = x0; x < x1; ++x) {
            pass->lo[x] = lo;
            pass->hi[x] = hi;
        }
    }
}

// The row's pixels judged: the status of each, and for an illegal one what
// its correction needs. rowi is the row's place in its row of blocks.
template <typename T>
void judge_row(frame_pass* pass, const T* luma, int rowi, image_stats* stats) {
    const int cols = pass->header.cols;
    const limit_params& p = pass->params;
    const ycbcr_matrix& m = pass->weights;
    const ycbcr_coding& c = pass->coding;
    const int shift = pass->block_shift_x;
    const size_t at = static_cast<size_t>(rowi) * cols;
    unsigned char* status = pass->status + at;
    const unsigned char DOUBTFUL = 0xff;
    bool doubtful = pass->every_pixel;
    if (!doubtful) {
        unsigned char any = 0;
        for (int x = 0; x < cols; ++x) {
            const int32_t v = luma[x];
            const unsigned char sure = v > pass->lo[x] && v < pass->hi[x];
            status[x] = sure ? static_cast<unsigned char>(status_legal) : DOUBTFUL;
            any |= !sure;
        }
        doubtful = any != 0;
    } else {
        std::memset(status, DOUBTFUL, cols);
    }
    if (!doubtful) return;
    for (int x = 0; x < cols; ++x) {
        if (status[x] != DOUBTFUL) continue;
        const int b = x >> shift;
        const double y = ycbcr_luma(c, luma[x]);
        double r, g, bl, signal, s, y_new, k;
        ycbcr_to_rgb(m, y, pass->cb[b], pass->cr[b], &r, &g, &bl);
        limit_status verdict;
        limit_judge_levels(p, r, g, bl, &verdict, &signal, &s, &y_new, &k);
        status[x] = static_cast<unsigned char>(verdict);
        if (pass->every_pixel) {
            stats->peak = signal + s > stats->peak ? signal + s : stats->peak;
            stats->trough = signal - s < stats->trough ? signal - s : stats->trough;
            pass->luma[at + x] = signal;
            pass->amplitude[at + x] = s;
        }
        if (verdict == status_legal) continue;
        if (verdict == status_above)
            stats->above += 1;
        else
            stats->below += 1;
        if (!pass->illegal[b] || k < pass->k[b]) pass->k[b] = k;
        pass->illegal[b] = 1;
        pass->y_new[at + x] = y_new;
        pass->luma_offset[at + x] = signal - y;
    }
}

// The block's samples: its pixels' luma (rows of the block one after
// another) and its chroma.
template <typename T>
void take_block(const frame_pass& pass, const planes_of<T>& row, int b, int x0, int x1, int rows,
                ycbcr_block* block) {
    const int cols = pass.header.cols;
    const bool mono = pass.header.sampling == y4m_mono;
    block->cb = mono ? pass.coding.neutral_sample : row.cb[b];
    block->cr = mono ? pass.coding.neutral_sample : row.cr[b];
    block->k = pass.k[b];
    block->pixels = 0;
    for (int j = 0; j < rows; ++j)
        for (int x = x0; x < x1; ++x) {
            const size_t at = static_cast<size_t>(j) * cols + x;
            int i = block->pixels++;
            block->luma[i] = row.y[at];
            block->status[i] = pass.status[at];
            block->y_new[i] = pass.y_new[at];
            block->luma_offset[i] = pass.luma_offset[at];
        }
}

template <typename T>
void put_block(const frame_pass& pass, const ycbcr_block& block, int b, int x0, int x1, int rows,
               planes_of<T>* row) {
    const int cols = pass.header.cols;
    if (pass.header.sampling != y4m_mono) {
        row->cb[b] = static_cast<T>(block.cb);
        row->cr[b] = static_cast<T>(block.cr);
    }
    int i = 0;
    for (int j = 0; j < rows; ++j)
        for (int x = x0; x < x1; ++x) row->y[static_cast<size_t>(j) * cols + x] = static_cast<T>(block.luma[i++]);
}

// The highlight of a block with an illegal pixel: its chroma neutral, and
// zebra stripes four pixels wide over the illegal pixels, white and grey
// above the limits, black and grey below them (where a stripe's level is
// the pixel's own, the other one).
void highlight_block(const ycbcr_coding& c, int x0, int x1, int row0, ycbcr_block* block) {
    const int32_t white = ycbcr_round(c, c.black + c.span);
    const int32_t grey = ycbcr_round(c, c.black + c.span * 0.5);
    const int32_t above[2] = {white, grey}, below[2] = {c.black_sample, grey};
    block->cb = c.neutral_sample;
    block->cr = c.neutral_sample;
    const int width = x1 - x0;
    for (int i = 0; i < block->pixels; ++i) {
        if (block->status[i] == status_legal) continue;
        const int x = x0 + i % width, y = row0 + i / width;
        const int stripe = static_cast<int>(((static_cast<int64_t>(x) + y) / 4) % 2);
        const int32_t* pair = block->status[i] == status_above ? above : below;
        block->luma[i] = pair[stripe] == block->luma[i] ? pair[1 - stripe] : pair[stripe];
    }
}

void black_block(const ycbcr_coding& c, ycbcr_block* block) {
    block->cb = c.neutral_sample;
    block->cr = c.neutral_sample;
    for (int i = 0; i < block->pixels; ++i) block->luma[i] = c.black_sample;
}

template <typename T>
void write_blocks(const run_settings& settings, const frame_pass& pass, planes_of<T>* row, int row0, int rows) {
    const int cols = pass.header.cols;
    const int width = 1 << pass.block_shift_x;
    const bool chroma = pass.header.sampling != y4m_mono;
    const selection_kind view = settings.selection;
    for (int b = 0; b < pass.blocks; ++b) {
        const bool illegal = pass.illegal[b] != 0;
        if (!illegal && (view == select_all || view == select_legal || view == select_highlight)) continue;
        if (illegal && view == select_illegal) continue;
        const int x0 = b * width;
        const int x1 = x0 + width < cols ? x0 + width : cols;
        ycbcr_block block;
        take_block(pass, *row, b, x0, x1, rows, &block);
        if (!illegal || view == select_legal) {
            black_block(pass.coding, &block);
        } else if (view == select_highlight) {
            highlight_block(pass.coding, x0, x1, row0, &block);
        } else {
            ycbcr_correct_block(pass.coding, &block);
            if (settings.ensure_legal)
                ycbcr_make_block_legal(pass.params, pass.weights, pass.coding, chroma, &block);
        }
        put_block(pass, block, b, x0, x1, rows, row);
    }
}

template <typename T>
void frame_rows(const run_settings& settings, frame_pass* pass, unsigned char* planes, arrowhead_plot* plot,
                image_stats* stats) {
    const y4m_header& h = pass->header;
    T* y = reinterpret_cast<T*>(planes);
    T* cb = reinterpret_cast<T*>(planes + h.luma_bytes);
    T* cr = reinterpret_cast<T*>(planes + h.luma_bytes + h.chroma_bytes);
    const int tall = 1 << pass->block_shift_y;
    for (int row0 = 0, block_row = 0; row0 < h.rows; row0 += tall, ++block_row) {
        const int rows = row0 + tall < h.rows ? tall : h.rows - row0;
        planes_of<T> row = {y + static_cast<size_t>(row0) * h.cols, nullptr, nullptr};
        if (h.sampling != y4m_mono) {
            row.cb = cb + static_cast<size_t>(block_row) * h.chroma_cols;
            row.cr = cr + static_cast<size_t>(block_row) * h.chroma_cols;
        }
        block_bounds(pass, row.cb, row.cr, h.cols);
        std::memset(pass->illegal, 0, pass->blocks);
        for (int j = 0; j < rows; ++j) judge_row(pass, row.y + static_cast<size_t>(j) * h.cols, j, stats);
        if (plot)
            for (int j = 0; j < rows; ++j) {
                const size_t at = static_cast<size_t>(j) * h.cols;
                arrowhead_add(plot, pass->luma + at, pass->amplitude + at, pass->status + at, h.cols);
            }
        write_blocks(settings, *pass, &row, row0, rows);
    }
}

template <typename V>
V* take(size_t count, const char* what) {
    return static_cast<V*>(pm_alloc(count, sizeof(V), what));
}

}  // namespace

void frame_pass_open(const run_settings& settings, const y4m_header& header, frame_pass* pass) {
    *pass = frame_pass{};
    pass->header = header;
    limit_make_params(settings.levels, &pass->params);
    pass->matrix = settings.matrix ? settings.matrix : header.rows >= 720 ? 709 : 601;
    pass->full_range = header.range != y4m_range_unknown ? header.range == y4m_range_full : settings.range == 2;
    ycbcr_make_matrix(pass->matrix, &pass->weights);
    ycbcr_make_coding(header.depth, pass->full_range, &pass->coding);
    pass->block_shift_x = header.sampling == y4m_420 || header.sampling == y4m_422 ? 1 : 0;
    pass->block_shift_y = header.sampling == y4m_420 ? 1 : 0;
    pass->blocks = header.sampling == y4m_mono ? header.cols : header.chroma_cols;
    pass->every_pixel = settings.report_path != nullptr || settings.arrowhead_path != nullptr;
    // Y and S differ from y + d and s0 by the weights' sums times y (|y| is
    // below 2 at any depth and range), and by rounding.
    const limit_params& p = pass->params;
    const double spread = std::fabs(((p.y_r + p.y_g) + p.y_b) - 1.0) + std::fabs((p.c1_r + p.c1_g) + p.c1_b) +
                          std::fabs((p.c2_r + p.c2_g) + p.c2_b);
    pass->margin = 2.0 * spread + 1e-9;
    const size_t cols = static_cast<size_t>(header.cols);
    const size_t pixels = cols << pass->block_shift_y;
    pass->lo = take<int32_t>(cols, "a row of YCbCr frames");
    pass->hi = take<int32_t>(cols, "a row of YCbCr frames");
    pass->cb = take<double>(pass->blocks, "a row of YCbCr frames");
    pass->cr = take<double>(pass->blocks, "a row of YCbCr frames");
    pass->k = take<double>(pass->blocks, "a row of YCbCr frames");
    pass->illegal = take<unsigned char>(pass->blocks, "a row of YCbCr frames");
    pass->status = take<unsigned char>(pixels, "a row of YCbCr frames");
    pass->y_new = take<double>(pixels, "a row of YCbCr frames");
    pass->luma_offset = take<double>(pixels, "a row of YCbCr frames");
    if (pass->every_pixel) {
        pass->luma = take<double>(pixels, "a row of YCbCr frames");
        pass->amplitude = take<double>(pixels, "a row of YCbCr frames");
    }
}

void frame_pass_close(frame_pass* pass) {
    for (void* block : {static_cast<void*>(pass->lo), static_cast<void*>(pass->hi), static_cast<void*>(pass->cb),
                        static_cast<void*>(pass->cr), static_cast<void*>(pass->k),
                        static_cast<void*>(pass->illegal), static_cast<void*>(pass->status),
                        static_cast<void*>(pass->y_new), static_cast<void*>(pass->luma_offset),
                        static_cast<void*>(pass->luma), static_cast<void*>(pass->amplitude)})
        if (block) pm_free(block);
    *pass = frame_pass{};
}

void frame_pass_describe(const run_settings& settings, const frame_pass& pass) {
    const y4m_header& h = pass.header;
    const char* matrix_why = settings.matrix ? "given by --matrix"
                             : h.rows >= 720 ? "the frames are 720 rows or more; --matrix sets another"
                                             : "the frames are under 720 rows; --matrix sets another";
    const char* range_why = h.range != y4m_range_unknown ? "the stream's XCOLORRANGE tag"
                            : settings.range                ? "given by --range"
                                                            : "the stream has no XCOLORRANGE tag; --range sets it";
    pm_message("YUV4MPEG2 %dx%d %s: judged with the BT.%d matrix (%s), in %s range (%s).", h.cols, h.rows, h.space,
               pass.matrix, matrix_why, pass.full_range ? "full" : "limited", range_why);
}

void filter_frame(const run_settings& settings, frame_pass* pass, y4m_frame* frame, arrowhead_plot* plot,
                  image_stats* stats) {
    stats->cols = pass->header.cols;
    stats->rows = pass->header.rows;
    stats->above = 0;
    stats->below = 0;
    stats->peak = -HUGE_VAL;
    stats->trough = HUGE_VAL;
    if (pass->header.sample_bytes == 1)
        frame_rows<uint8_t>(settings, pass, frame->planes, plot, stats);
    else
        frame_rows<uint16_t>(settings, pass, frame->planes, plot, stats);
}
