// Writes the benchmark inputs as raw PPM to standard output.
//   make_input allcolours         4096x4096, every 8-bit colour once
//   make_input picture W H        smooth gradients with saturated patches
//   make_input deep W H           the picture at maxval 65535
//   make_input stream W H N       N pictures back to back
//   make_input tall W H           a picture of W x H, for tall shapes
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    } else {
        std::fprintf(stderr, "usage: make_input allcolours | picture W H | deep W H | stream W H N | tall W H\n");
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
