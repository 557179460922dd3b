// tvlegal: makes the colours of a PPM image stream legal for broadcast.
#include "run.h"

#include "version.h"

namespace {

// One string made of adjacent literals, so each line needs its own \n. The ranges and defaults
// quoted are plain text, tied to nothing that applies them: a limit changed elsewhere has to be
// changed here too. "Large images" under --threads means at least 262144 pixels (512 by 512), once
// the run has reached 4194304 pixels. With frames of 1920 by 1080, 2073600 pixels each, two come
// to 4147200 and stay on one thread, and the third starts the pool. Images taken with --debug stay
// on one thread at any count.
const char USAGE[] =
    "Usage: tvlegal [OPTION]... [FILE]\n"
    "Make the colours of a PPM image stream legal for NTSC or PAL broadcast.\n"
    "Reads FILE, or standard input when FILE is absent or \"-\": PPM, PGM, PBM\n"
    "(raw or plain) and PAM images, back to back; writes raw PPM to standard\n"
    "output, one image for every image read (PAM with its alpha for an image with\n"
    "alpha; the colour alone is judged, every pixel counts).\n"
    "\n"
    "  -v, --verbose        print the image count and the pixels above and below\n"
    "                       the limits\n"
    "  -V, --debug          report the first colour the limiter changed in the run,\n"
    "                       and that input colour each time it recurs (one line a\n"
    "                       pixel); other changed colours are not reported\n"
    "  -p, --pal            use the PAL limits (default: NTSC)\n"
    "  -l, --legalonly      write only the legal pixels, all others black\n"
    "  -i, --illegalonly    write only the illegal pixels as read, all others black\n"
    "  -c, --correctedonly  write only the illegal pixels as corrected, all others\n"
    "                       black\n"
    "      --highlight      write legal pixels as read and stripe the illegal ones:\n"
    "                       white and red above the limit, black and cyan below\n"
    "  -s, --scale          take samples on the image's own maxval instead of 255\n"
    "                       (for images deeper than 8 bits; without it an image\n"
    "                       with maxval above 255 gets a warning)\n"
    "\n"
    "Limits (levels in percent of white: IRE in NTSC, 100 = 700 mV in PAL; at most\n"
    "two decimals):\n"
    "      --upper-limit=LEVEL\n"
    "                       above when Y + S passes LEVEL (50 to 200; default\n"
    "                       NTSC 100, PAL 133.4)\n"
    "      --lower-limit=LEVEL\n"
    "                       below when Y - S reaches LEVEL (-100 to 0; default\n"
    "                       NTSC -25.1, PAL -33.9)\n"
    "      --luma-share=F   share of the excess removed by moving luma, 0 to 1\n"
    "                       (default 0.5; 0 reduces saturation only, 1 moves luma\n"
    "                       by the whole excess)\n"
    "      --ensure-legal   move corrections that still fail once written as\n"
    "                       integers until they pass\n"
    "\n"
    "Quality control:\n"
    "      --report=FILE    write a CSV line for each image as it is done: image,\n"
    "                       width, height, above, below, illegal_percent, peak and\n"
    "                       trough (Y + S and Y - S in percent of white)\n"
    "      --tolerance=PERCENT\n"
    "                       exit with status 2 when an image has more than PERCENT\n"
    "                       of its pixels illegal (0 to 100); every image is still\n"
    "                       written\n"
    "      --arrowhead=FILE after the run, write a 240x480 PPM picture of luma\n"
    "                       against chroma amplitude of every pixel read, with the\n"
    "                       limits drawn\n"
    "\n"
    "Speed:\n"
    "      --threads=N      share the rows of large images among N threads (default\n"
    "                       1; 0 means one for each processor, and there are never\n"
    "                       more, nor more than 8); the output is the same\n"
    "\n"
    "      --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Long options take one or two dashes and may be abbreviated.\n"
    "Exit status: 0 on success, 1 on any error, 2 when images exceeded the\n"
    "tolerance.\n";

}  // namespace

// Hands over the program's name, version line and usage, then gives the whole run to one call.
// There is no return statement: in C++ reaching the end of main gives status 0, so the statuses 1
// and 2 that the usage promises can only come from a call that ends the process itself.
// TVLEGAL_VERSION has to be a string literal, since it is joined to its neighbours at compile
// time.
int main(int argc, char** argv) {
    // POSIX streams make no newline translation, so standard input and
    // output already carry binary image data unchanged.
    pm_setprogram("tvlegal", "tvlegal " TVLEGAL_VERSION "\n", USAGE);
    // Comes after pm_setprogram so that the name and usage are already set when the arguments are
    // read. The arguments go on untouched, the program's name still in argv[0]. Nothing in main
    // follows, so closing files and choosing a failing status cannot be left to the caller.
    filter_stream(argc, argv);
}
