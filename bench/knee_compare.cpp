// Compares a corrected stream with the stream as read, for the hard limit
// against the soft knee: prints, over every image of the two,
//   LEVELS PSNR STEP CHANGED
// LEVELS: the distinct output levels in the band from the knee to the limit
// (a level: the output's excursion, to its code step; Y + S of NTSC for
// the composite test, the largest of R, G and B for the ranges); PSNR: of
// the output against the input over the samples of the pixels that
// changed, in dB; STEP: the largest change the correction makes to the
// difference between two neighbouring samples across a row, in code
// steps; CHANGED: the share of pixels changed, in percent.
//   knee_compare composite|rgb KNEE LIMIT INPUT OUTPUT
// KNEE and LIMIT in percent (of white, or of the nominal range). Raw PPM
// (P6, 8 or 16 bits) and YUV4MPEG2 (4:4:4, 4:2:2, 4:2:0; 8 to 16 bits;
// BT.709 at 720 rows or more, else BT.601; limited range) are read.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct stream {
    FILE* f;
    bool y4m;
    int cols, rows, depth, shift_x, shift_y;
    long maxval;
};

[[noreturn]] void fail(const char* what, const char* path) {
    std::fprintf(stderr, "knee_compare: %s: %s\n", path, what);
    std::exit(1);
}

bool read_word(FILE* f, std::string* w) {
    w->clear();
    int c = std::fgetc(f);
    while (c == ' ' || c == '\n' || c == '\t' || c == '\r') c = std::fgetc(f);
    while (c != EOF && c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        w->push_back(static_cast<char>(c));
        c = std::fgetc(f);
    }
    return !w->empty();
}

void open_stream(const char* path, stream* s) {
    s->f = std::fopen(path, "rb");
    if (!s->f) fail("cannot open", path);
    char magic[10] = {};
    if (std::fread(magic, 1, 9, s->f) != 9) fail("too short", path);
    s->y4m = std::strncmp(magic, "YUV4MPEG2", 9) == 0;
    if (!s->y4m) {
        std::rewind(s->f);
        return;
    }
    char line[1024];
    if (!std::fgets(line, sizeof line, s->f)) fail("no header", path);
    s->depth = 8;
    s->shift_x = 1;
    s->shift_y = 1;
    for (char* t = std::strtok(line, " \n"); t; t = std::strtok(nullptr, " \n")) {
        if (t[0] == 'W') s->cols = std::atoi(t + 1);
        if (t[0] == 'H') s->rows = std::atoi(t + 1);
        if (t[0] == 'C') {
            const std::string c = t + 1;
            s->shift_x = c.rfind("444", 0) == 0 ? 0 : 1;
            s->shift_y = c.rfind("420", 0) == 0 ? 1 : 0;
            // 420p10 and the like; 420jpeg, 420mpeg2 and 420paldv are 8-bit.
            if (c.size() > 4 && c[3] == 'p' && c[4] >= '0' && c[4] <= '9') s->depth = std::atoi(c.c_str() + 4);
        }
    }
    s->maxval = (1L << s->depth) - 1;
}

// One sample of n bytes: big-endian in PPM, little-endian in YUV4MPEG2.
void get_sample(const char* path, const stream& s, int n, int32_t* v) {
    unsigned char b[2];
    if (std::fread(b, 1, n, s.f) != static_cast<size_t>(n)) fail("ends inside an image", path);
    *v = n == 1 ? b[0] : s.y4m ? b[0] | b[1] << 8 : b[0] << 8 | b[1];
}

// The next image as rows of pixels, three samples each (Y'CbCr with each
// pixel's chroma); false at the end.
bool next_image(const char* path, stream* s, std::vector<int32_t>* px) {
    if (s->y4m) {
        char line[256];
        if (!std::fgets(line, sizeof line, s->f)) return false;
        if (std::strncmp(line, "FRAME", 5) != 0) fail("a frame without FRAME", path);
    } else {
        std::string w;
        if (!read_word(s->f, &w)) return false;
        if (w != "P6") fail("only raw PPM (P6) is read", path);
        std::string a, b, c;
        read_word(s->f, &a);
        read_word(s->f, &b);
        read_word(s->f, &c);
        s->cols = std::atoi(a.c_str());
        s->rows = std::atoi(b.c_str());
        s->maxval = std::atol(c.c_str());
    }
    const int n = (s->y4m ? s->depth : (s->maxval > 255 ? 16 : 8)) > 8 ? 2 : 1;
    const size_t pixels = static_cast<size_t>(s->cols) * s->rows;
    px->assign(pixels * 3, 0);
    if (!s->y4m) {
        for (size_t i = 0; i < pixels * 3; ++i) get_sample(path, *s, n, &(*px)[i]);
        return true;
    }
    for (size_t i = 0; i < pixels; ++i) get_sample(path, *s, n, &(*px)[3 * i]);
    const int ccols = (s->cols + (1 << s->shift_x) - 1) >> s->shift_x;
    const int crows = (s->rows + (1 << s->shift_y) - 1) >> s->shift_y;
    std::vector<int32_t> plane(static_cast<size_t>(ccols) * crows);
    for (int p = 1; p <= 2; ++p) {
        for (int32_t& v : plane) get_sample(path, *s, n, &v);
        for (int y = 0; y < s->rows; ++y)
            for (int x = 0; x < s->cols; ++x)
                (*px)[3 * (static_cast<size_t>(y) * s->cols + x) + p] =
                    plane[static_cast<size_t>(y >> s->shift_y) * ccols + (x >> s->shift_x)];
    }
    return true;
}

// A pixel's level in code steps of white (or of the nominal range).
double level_of(const stream& s, bool composite, const int32_t* p, double* unit) {
    double r, g, b;
    if (s.y4m) {
        const double k = 1 << (s.depth - 8);
        const double kr = s.rows >= 720 ? 0.2126 : 0.299, kb = s.rows >= 720 ? 0.0722 : 0.114;
        const double y = (p[0] - 16 * k) / (219 * k), cb = (p[1] - 128 * k) / (224 * k), cr = (p[2] - 128 * k) / (224 * k);
        r = y + 2 * (1 - kr) * cr;
        b = y + 2 * (1 - kb) * cb;
        g = (y - kr * r - kb * b) / (1 - kr - kb);
        *unit = 219 * k;
    } else {
        r = p[0] / static_cast<double>(s.maxval);
        g = p[1] / static_cast<double>(s.maxval);
        b = p[2] / static_cast<double>(s.maxval);
        *unit = s.maxval;
    }
    if (!composite) return std::fmax(r, std::fmax(g, b));
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double i = 0.596 * r - 0.274 * g - 0.322 * b, q = 0.211 * r - 0.523 * g + 0.312 * b;
    return y + std::sqrt(i * i + q * q);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: knee_compare composite|rgb KNEE LIMIT INPUT OUTPUT\n");
        return 1;
    }
    const bool composite = std::strcmp(argv[1], "composite") == 0;
    const double knee = std::atof(argv[2]) / 100.0, limit = std::atof(argv[3]) / 100.0;
    stream in = {}, out = {};
    open_stream(argv[4], &in);
    open_stream(argv[5], &out);
    std::vector<int32_t> a, b;
    std::set<long> levels;
    double squares = 0.0, peak = 0.0;
    long samples = 0, changed = 0, pixels = 0, step = 0;
    while (next_image(argv[4], &in, &a)) {
        if (!next_image(argv[5], &out, &b) || a.size() != b.size()) fail("differs in its images", argv[5]);
        peak = static_cast<double>(in.maxval);
        const size_t n = a.size() / 3;
        pixels += static_cast<long>(n);
        for (size_t i = 0; i < n; ++i) {
            double unit;
            const double level = level_of(out, composite, &b[3 * i], &unit);
            if (level >= knee && level <= limit) levels.insert(std::lround(level * unit));
            if (a[3 * i] == b[3 * i] && a[3 * i + 1] == b[3 * i + 1] && a[3 * i + 2] == b[3 * i + 2]) continue;
            changed += 1;
            for (int c = 0; c < 3; ++c) {
                const double d = b[3 * i + c] - a[3 * i + c];
                squares += d * d;
                samples += 1;
            }
        }
        for (size_t i = 0; i + 1 < n; ++i) {
            if ((i + 1) % static_cast<size_t>(in.cols) == 0) continue;  // the row's end
            for (int c = 0; c < 3; ++c) {
                const long d = std::labs((b[3 * i + 3 + c] - b[3 * i + c]) - (a[3 * i + 3 + c] - a[3 * i + c]));
                step = d > step ? d : step;
            }
        }
    }
    const double psnr = samples ? 10.0 * std::log10(peak * peak / (squares / samples)) : INFINITY;
    std::printf("%zu %.2f %ld %.2f\n", levels.size(), psnr, step, pixels ? 100.0 * changed / pixels : 0.0);
    return 0;
}
