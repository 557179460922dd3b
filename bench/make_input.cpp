// Writes the benchmark inputs as raw PPM to standard output.
//   make_input allcolours         4096x4096, every 8-bit colour once
//   make_input picture W H        smooth gradients with saturated patches
//   make_input deep W H           the picture at maxval 65535
//   make_input stream W H N       N pictures back to back
//   make_input tall W H           a picture of W x H, for tall shapes
//   make_input testcard W H       saturated test card: 100 % bars, ramps, flat
//                                 graphics (most pixels illegal)
//   make_input photo W H          photo-like: smooth gradients with noise, mostly
//                                 legal, with bright saturated areas
//   make_input photo-bright W H   the same with a field of pale yellows (about a
//                                 third of the pixels illegal)
//   make_input y4m W H N SPACE    N photo-like frames as a YUV4MPEG2 stream,
//                                 BT.709 limited range, SPACE 420 (8-bit
//                                 4:2:0) or 422p10 (10-bit 4:2:2)
//   make_input graphics-alpha W H a PAM RGB_ALPHA picture: the test card's
//                                 colours, transparent in the top third and
//                                 fading in below (graphics to key)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Mostly legal footage: soft gradients kept away from full saturation, with
// a few saturated patches (one picture in sixteen or so is illegal).
void picture_pixel(int x, int y, int w, int h, int frame, unsigned rgb[3]) {
    unsigned r = 40 + (150u * x) / (w > 1 ? w - 1 : 1);
    unsigned g = 40 + (150u * y) / (h > 1 ? h - 1 : 1);
    unsigned b = 90 + ((x + y + 3 * frame) % 97);
    int patch_x = (x * 8) / (w > 0 ? w : 1), patch_y = (y * 6) / (h > 0 ? h : 1);
    if ((patch_x + patch_y + frame) % 12 == 0) {
        static const unsigned saturated[4][3] = {{255, 255, 0}, {0, 255, 255}, {255, 0, 0}, {0, 0, 255}};
        const unsigned* s = saturated[(patch_x + frame) % 4];
        r = s[0], g = s[1], b = s[2];
    }
    rgb[0] = r, rgb[1] = g, rgb[2] = b;
}

void write_picture(int w, int h, int frame, bool deep) {
    std::printf("P6\n%d %d\n%d\n", w, h, deep ? 65535 : 255);
    std::vector<unsigned char> row(static_cast<size_t>(w) * (deep ? 6 : 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned rgb[3];
            picture_pixel(x, y, w, h, frame, rgb);
            for (int c = 0; c < 3; ++c) {
                if (deep) {
                    unsigned v = rgb[c] * 257 + (x % 7);  // some low bits, as deep sources have
                    row[6 * x + 2 * c] = static_cast<unsigned char>(v >> 8);
                    row[6 * x + 2 * c + 1] = static_cast<unsigned char>(v);
                } else {
                    row[3 * x + c] = static_cast<unsigned char>(rgb[c]);
                }
            }
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
}

void write_all_colours() {
    std::printf("P6\n4096 4096\n255\n");
    std::vector<unsigned char> row(4096 * 3);
    for (unsigned y = 0; y < 4096; ++y) {
        for (unsigned x = 0; x < 4096; ++x) {
            unsigned v = y * 4096 + x;
            row[3 * x] = static_cast<unsigned char>(v >> 16);
            row[3 * x + 1] = static_cast<unsigned char>(v >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(v);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
}

// A small fast generator for noise, the same on every machine.
unsigned next_noise(unsigned* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 24;
}

// 100 % bars across the top half; below, saturated ramps of each primary and
// secondary, and flat blocks of graphics colours.
void testcard_pixel(int x, int y, int w, int h, unsigned rgb[3]) {
    static const unsigned bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    static const unsigned flat[6][3] = {{230, 20, 60}, {20, 40, 220}, {250, 200, 0},
                                        {0, 200, 90},  {180, 0, 220}, {255, 120, 0}};
    if (y < h / 2) {
        const unsigned* c = bars[(x * 8) / (w > 0 ? w : 1)];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    } else if (y < (3 * h) / 4) {
        const unsigned* c = bars[1 + (x * 6) / (w > 0 ? w : 1)];
        unsigned level = 64 + (191u * ((y - h / 2) % 64)) / 63;
        rgb[0] = c[0] * level / 255, rgb[1] = c[1] * level / 255, rgb[2] = c[2] * level / 255;
    } else {
        const unsigned* c = flat[((x * 6) / (w > 0 ? w : 1) + (y * 8) / (h > 0 ? h : 1)) % 6];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    }
}

// Soft gradients with a few levels of noise, as a photograph has; a bright
// sky-like band and a few saturated areas (pale yellows, oranges, reds).
void photo_pixel(int x, int y, int w, int h, bool bright, unsigned* noise, unsigned rgb[3]) {
    double fx = double(x) / (w > 1 ? w - 1 : 1), fy = double(y) / (h > 1 ? h - 1 : 1);
    double r = 70 + 120 * fx, g = 80 + 90 * fy, b = 60 + 100 * (1 - fx) * fy;
    double cx = fx - 0.7, cy = fy - 0.3;
    if (cx * cx + cy * cy < 0.03) r = 250, g = 215 + 20 * fx, b = 90;       // a bright yellow-orange sun
    if (fy < 0.15) r = 200 + 40 * fx, g = 220, b = 250;                    // bright sky
    if (fx > 0.1 && fx < 0.25 && fy > 0.6 && fy < 0.8) r = 235, g = 40, b = 30;  // a red coat
    if (bright && fy > 0.35 && fy < 0.6) r = 252, g = 225 + 25 * fx, b = 110 + 60 * fy;  // a field of pale yellows
    unsigned n = next_noise(noise);
    int jitter = static_cast<int>(n % 7) - 3;
    double v[3] = {r + jitter, g + jitter, b + jitter};
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned>(v[c] < 0 ? 0 : (v[c] > 255 ? 255 : v[c]));
}

void write_kind(int w, int h, bool testcard, bool bright) {
    std::printf("P6\n%d %d\n255\n", w, h);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    unsigned noise = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned rgb[3];
            if (testcard)
                testcard_pixel(x, y, w, h, rgb);
            else
                photo_pixel(x, y, w, h, bright, &noise, rgb);
            for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<unsigned char>(rgb[c]);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
}

// Graphics with alpha, as a title or lower third to key over video: the
// test card's colours, transparent at the top, fading in below.
void write_graphics_alpha(int w, int h) {
    std::printf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        const unsigned alpha = y < h / 3 ? 0 : (255u * (y - h / 3)) / (h - h / 3 > 1 ? h - h / 3 - 1 : 1);
        for (int x = 0; x < w; ++x) {
            unsigned rgb[3];
            testcard_pixel(x, y, w, h, rgb);
            for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<unsigned char>(rgb[c]);
            row[4 * x + 3] = static_cast<unsigned char>(alpha);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
}

// Photo-like frames in YCbCr, as a camera or an encoder delivers them: the
// photo's colours (the frame number moves its noise) through the BT.709
// matrix, with each chroma sample the mean of the pixels it stands for.
void write_y4m(int w, int h, int frames, bool deep) {
    std::printf("YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C%s XCOLORRANGE=LIMITED\n", w, h, deep ? "422p10" : "420jpeg");
    const int cw = (w + 1) / 2, ch = deep ? h : (h + 1) / 2;
    const double s = deep ? 4.0 : 1.0, kr = 0.2126, kb = 0.0722;
    std::vector<double> y(static_cast<size_t>(w) * h), cb(y.size()), cr(y.size());
    std::vector<unsigned char> bytes;
    for (int f = 0; f < frames; ++f) {
        unsigned noise = 12345 + 977 * f;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                unsigned rgb[3];
                photo_pixel(i, j, w, h, false, &noise, rgb);
                const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
                const double luma = kr * r + (1 - kr - kb) * g + kb * b;
                const size_t at = static_cast<size_t>(j) * w + i;
                y[at] = luma;
                cb[at] = (b - luma) / (2 * (1 - kb));
                cr[at] = (r - luma) / (2 * (1 - kr));
            }
        bytes.clear();
        auto put = [&](double v) {
            unsigned q = static_cast<unsigned>(v + 0.5);
            if (deep) {
                bytes.push_back(static_cast<unsigned char>(q));
                bytes.push_back(static_cast<unsigned char>(q >> 8));
            } else {
                bytes.push_back(static_cast<unsigned char>(q));
            }
        };
        for (double v : y) put(16 * s + 219 * s * v);
        for (const std::vector<double>* plane : {&cb, &cr})
            for (int j = 0; j < ch; ++j)
                for (int i = 0; i < cw; ++i) {
                    double sum = 0;
                    int n = 0;
                    for (int dj = 0; dj < (deep ? 1 : 2); ++dj)
                        for (int di = 0; di < 2; ++di) {
                            const int x = 2 * i + di, yy = (deep ? j : 2 * j) + dj;
                            if (x < w && yy < h) sum += (*plane)[static_cast<size_t>(yy) * w + x], ++n;
                        }
                    put(128 * s + 224 * s * (sum / n));
                }
        std::printf("FRAME\n");
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "allcolours") == 0) {
        write_all_colours();
    } else if (argc == 4 && (std::strcmp(argv[1], "picture") == 0 || std::strcmp(argv[1], "tall") == 0)) {
        write_picture(std::atoi(argv[2]), std::atoi(argv[3]), 0, false);
    } else if (argc == 4 && std::strcmp(argv[1], "deep") == 0) {
        write_picture(std::atoi(argv[2]), std::atoi(argv[3]), 0, true);
    } else if (argc == 5 && std::strcmp(argv[1], "stream") == 0) {
        for (int f = 0; f < std::atoi(argv[4]); ++f) write_picture(std::atoi(argv[2]), std::atoi(argv[3]), f, false);
    } else if (argc == 4 && (std::strcmp(argv[1], "testcard") == 0 || std::strcmp(argv[1], "photo") == 0 ||
                             std::strcmp(argv[1], "photo-bright") == 0)) {
        write_kind(std::atoi(argv[2]), std::atoi(argv[3]), std::strcmp(argv[1], "testcard") == 0,
                   std::strcmp(argv[1], "photo-bright") == 0);
    } else if (argc == 6 && std::strcmp(argv[1], "y4m") == 0) {
        write_y4m(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::strcmp(argv[5], "422p10") == 0);
    } else if (argc == 4 && std::strcmp(argv[1], "graphics-alpha") == 0) {
        write_graphics_alpha(std::atoi(argv[2]), std::atoi(argv[3]));
    } else {
        std::fprintf(stderr,
                     "usage: make_input allcolours | picture W H | deep W H | stream W H N | tall W H | testcard W H |"
                     " photo W H | photo-bright W H | y4m W H N 420|422p10 | graphics-alpha W H\n");
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
