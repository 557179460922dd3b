/*
 * Checks the reading and writing of PPM, PGM, PBM and PAM images, mostly by passing byte strings
 * through in-memory streams and comparing sizes, samples and error messages. read_all drives a
 * reader over a whole input in the order open, header, rows, next image, close, and flat turns the
 * pixels into text to compare. Tables pair good inputs with their pixels and bad ones with the
 * message they must give. A fault ends the process, so faults are provoked inside EXPECT_EXIT,
 * which runs them in a child process and leaves the parent's variables as they were.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "plivan.h"

namespace {

// One decoded image, its pixels row after row without padding, so pixel c of row r is pixels[r *
// cols + c]. alpha runs in step with pixels, and stays empty when the format has no alpha.
struct image {
    int cols, rows;
    sample maxval;
    int format;
    std::vector<rgb_pixel> pixels;
    std::vector<sample> alpha;  // for images with alpha
};

// Reads every image of the bytes through the library, as the filter does.
void read_all(const std::string& bytes, std::vector<image>* images) {
    // The const_cast is needed because fmemopen takes a plain void*; the mode "rb" means the bytes
    // are not written. The ASSERT below returns from a void function, which is why the images come
    // back through a pointer.
    FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    ASSERT_NE(stream, nullptr);
    images->clear();
    ppm_reader reader;
    // With a null name the reader calls its input "standard input" in messages, which the expected
    // texts in BAD and BAD_PAM's test rely on.
    ppm_reader_open(&reader, stream, nullptr);
    int eof = 0;
    // The body runs at least once, so an empty input still reaches the header read and gives the
    // "empty input, no image" fault instead of an empty list.
    while (!eof) {
        image im;
        ppm_readppminit_r(&reader, &im.cols, &im.rows, &im.maxval, &im.format);
        // A width of 0 still gets one element, so data() points at real storage; the inserts below
        // copy im.cols elements, so the spare one is not stored.
        std::vector<rgb_pixel> row(im.cols > 0 ? im.cols : 1);
        // -1 lies outside 0 to maxval, so an alpha that the reader left unset would show up in the
        // comparisons.
        std::vector<sample> alpha(row.size(), -1);
        for (int r = 0; r < im.rows; ++r) {
            pam_readpamrow_r(&reader, row.data(), alpha.data(), im.cols, im.maxval);
            im.pixels.insert(im.pixels.end(), row.begin(), row.begin() + im.cols);
            if (pm_format_has_alpha(im.format)) im.alpha.insert(im.alpha.end(), alpha.begin(), alpha.begin() + im.cols);
        }
        images->push_back(im);
        // Sets eof when no image follows; otherwise the reader stands at the next header and the
        // loop goes on.
        ppm_nextimage_r(&reader, &eof);
    }
    ppm_reader_close(&reader);
    pm_close(stream);
}

// Text makes a failed comparison readable. Each pixel ends with a space, the last one too, so
// expected strings need that trailing space. Row ends are not marked; cols and rows have to be
// checked separately.
std::string flat(const std::vector<rgb_pixel>& pixels) {
    std::string s;
    for (const rgb_pixel& p : pixels)
        s += std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + " ";
    return s;
}

// An input holding a single image and what must be read from it. pixels is in the form flat gives,
// with an empty string for an image without pixels.
struct kind_case {
    const char* why;
    std::string bytes;
    int cols, rows;
    sample maxval;
    const char* pixels;
};

// The bytes of a literal, zero bytes included.
template <size_t N>
std::string bytes_of(const char (&text)[N]) {
    // N counts the literal's closing zero, hence N - 1. Building the string from a plain char
    // pointer would stop at the first zero byte: RAW_PGM would lose its whole raster, which starts
    // with \x00.
    return std::string(text, N - 1);
}

// These strings must stay above KINDS and BAD, which copy them while the file's globals are
// initialised, in order of definition.
const std::string RAW_PPM = bytes_of("P6 2 1 255\n\x01\x02\x03\xff\x80\x00");
// Two-byte samples have the high byte first: \x12\x34 is 0x1234 = 4660. The header is split by
// newlines exactly as the writer splits it, because PpmWriter.RawOutput compares written bytes
// with this string.
const std::string RAW_PPM16 = bytes_of("P6\n1 1\n65535\n\x12\x34\xff\xff\x00\x01");
const std::string RAW_PGM = bytes_of("P5 3 1 200\n\x00\x64\xc8");
const std::string RAW_PGM16 = bytes_of("P5 2 1 1000\n\x03\xe8\x00\x07");
// Ten columns take two bytes a row, the last six bits being padding. The first row, \xa0\x40, is
// 10100000 01000000, so columns 0, 2 and 9 are set, and a set bit is black: those three read as
// 0,0,0 and the others as 1,1,1.
const std::string RAW_PBM = bytes_of("P4 10 2\n\xa0\x40\x01\x80");

// Grey and bitmap inputs are expected as pixels with three equal samples, left at the image's own
// maxval and not scaled to 255. In the case with a comment after a raw maxval, the newline that
// ends the comment is also the one separator before the raster, so \x07 is the first sample.
const kind_case KINDS[] = {
    {"raw PPM", RAW_PPM, 2, 1, 255, "1,2,3 255,128,0 "},
    {"raw PPM, two bytes a sample", RAW_PPM16, 1, 1, 65535, "4660,65535,1 "},
    {"plain PPM", "P3 2 1 15\n1 2 3\n15 0 7\n", 2, 1, 15, "1,2,3 15,0,7 "},
    {"plain PPM above 255", "P3 1 1 65535 65535 256 0", 1, 1, 65535, "65535,256,0 "},
    {"raw PGM", RAW_PGM, 3, 1, 200, "0,0,0 100,100,100 200,200,200 "},
    {"raw PGM, two bytes a sample", RAW_PGM16, 2, 1, 1000, "1000,1000,1000 7,7,7 "},
    {"plain PGM", "P2\n2 1\n9\n0 9\n", 2, 1, 9, "0,0,0 9,9,9 "},
    {"raw PBM: 1 is black, rows padded to whole bytes", RAW_PBM, 10, 2, 1,
     "0,0,0 1,1,1 0,0,0 1,1,1 1,1,1 1,1,1 1,1,1 1,1,1 1,1,1 0,0,0 "
     "1,1,1 1,1,1 1,1,1 1,1,1 1,1,1 1,1,1 1,1,1 0,0,0 0,0,0 1,1,1 "},
    {"plain PBM, digits need no separator", "P1 3 2\n010\n1 1 0", 3, 2, 1,
     "1,1,1 0,0,0 1,1,1 0,0,0 0,0,0 1,1,1 "},
    {"comments in the header", "P3 # a comment\n#another\n1 # w\n 1 #h\n255 #m\n4 5 6", 1, 1, 255, "4,5,6 "},
    {"comment after a raw maxval ends the header", bytes_of("P5 1 1 255#x\n\x07"), 1, 1, 255, "7,7,7 "},
    {"zero rows", "P6 5 0 255\n", 5, 0, 255, ""},
    {"zero columns", "P6 0 4 255\n", 0, 4, 255, ""},
    {"maxval 1", "P3 1 1 1 1 0 1", 1, 1, 1, "1,0,1 "},
};

TEST(PpmReader, EveryInputKind) {
    for (const kind_case& c : KINDS) {
        SCOPED_TRACE(c.why);
        std::vector<image> images;
        read_all(c.bytes, &images);
        // An ASSERT, since the lines below index images[0]. It also stops the test if read_all
        // gave up early, as a failed ASSERT inside read_all returns from that function alone.
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].cols, c.cols);
        EXPECT_EQ(images[0].rows, c.rows);
        EXPECT_EQ(images[0].maxval, c.maxval);
        EXPECT_EQ(flat(images[0].pixels), c.pixels);
    }
}

// Whitespace between images is skipped, and whitespace after the last must not count as the start
// of a fourth. The format, width of sample and maxval change from image to image, so nothing of
// one header may carry over to the next.
TEST(PpmReader, ImagesBackToBackOfDifferentKinds) {
    std::vector<image> images;
    read_all(RAW_PPM + "\n\n" + "P2 1 1 9 3\n" + RAW_PPM16 + "  \t\n", &images);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(flat(images[0].pixels), "1,2,3 255,128,0 ");
    EXPECT_EQ(images[1].format, PGM_PLAIN_FORMAT);
    EXPECT_EQ(flat(images[1].pixels), "3,3,3 ");
    EXPECT_EQ(images[2].maxval, 65535);
    EXPECT_EQ(flat(images[2].pixels), "4660,65535,1 ");
}

// An input that must end the run. message is a regular expression searched for anywhere in what
// the run prints to stderr, so literal parentheses are escaped; a pattern from ^ to \n$ also
// demands that nothing else was printed.
struct bad_case {
    const char* why;
    std::string bytes;
    const char* message;
};

// Images and rows are counted from 1 in the messages. In "raw raster cut short" a row takes 2 * 3
// = 6 bytes, so 14 bytes are two whole rows and two bytes of row 3. In the raw samples, \x65 is
// 101 against a maxval of 100, and \x03\xe9 is 1001 against 1000. The 30-digit width and the
// 20-digit sample do not fit an integer, so the reader has to notice the excess while it gathers
// digits.
const bad_case BAD[] = {
    {"empty", "", "^tvlegal: standard input: empty input, no image\n$"},
    {"unknown magic", "GIF89a", "image 1: not a PPM, PGM, PBM or PAM image: bad magic number \\('G', 'I'; expected P1 to P7\\)"},
    {"lone P", "P", "image 1: not a PPM, PGM, PBM or PAM image.*end of input"},
    {"P8", "P8 1 1 255\n", "bad magic number \\('P', '8'"},
    {"header cut short", "P6 10", "image 1: header cut short: no height\n$"},
    {"no maxval", "P6 10 10\n", "image 1: header cut short: no maxval\n$"},
    {"width not a number", "P6 x 1 255\n", "image 1: width is not a number \\(found 'x'\\)"},
    {"negative height", "P6 1 -1 255\n", "image 1: height is not a number \\(found '-'\\)"},
    {"digits then junk", "P6 12a 1 255\n", "image 1: width is not a number \\(found 'a' after its digits\\)"},
    {"30 digits", "P6 123456789012345678901234567890 1 255\n", "image 1: width is too large"},
    {"width 2^31", "P6 2147483648 1 255\n", "image 1: width is too large"},
    {"maxval 0", "P6 1 1 0\n", "image 1: maxval 0 is out of range \\(1 to 65535\\)"},
    {"maxval 65536", "P6 1 1 65536\n", "image 1: maxval 65536 is out of range"},
    {"maxval 70000", "P3 1 1 70000\n", "image 1: maxval 70000 is out of range"},
    {"comment to end of input", "P6 1 1 # no end", "image 1: header cut short: no maxval"},
    {"raw raster cut short", std::string("P6 2 3 255\n") + std::string(14, 'a'),
     "image 1, row 3 of 3: raster cut short: unexpected end of input\n$"},
    {"plain raster cut short", "P3 1 2 255\n1 2 3\n4 5", "image 1, row 2 of 2: raster cut short"},
    {"raw sample above maxval", bytes_of("P6 1 1 100\n\x01\x65\x02"), "image 1, row 1 of 1: sample 101 exceeds maxval 100"},
    {"raw 16-bit sample above maxval", bytes_of("P6 1 1 1000\n\x00\x01\x03\xe9\x00\x00"),
     "image 1, row 1 of 1: sample 1001 exceeds maxval 1000"},
    {"plain sample above maxval", "P3 1 1 255 1 256 1", "image 1, row 1 of 1: sample 256 exceeds maxval 255"},
    {"plain sample far above maxval", "P2 1 1 255 99999999999999999999", "image 1, row 1 of 1: sample larger than 65535 exceeds maxval 255\n$"},
    {"negative plain sample", "P3 1 1 255 1 -2 3", "image 1, row 1 of 1: expected a sample, found '-'"},
    {"non-digit in a plain raster", "P2 2 1 255 1 x", "image 1, row 1 of 1: expected a sample, found 'x'"},
    {"plain PBM digit other than 0 or 1", "P1 2 1 0 2", "expected a sample, found '2'"},
    {"junk after the last image", RAW_PPM + "\njunk", "image 2: not a PPM, PGM, PBM or PAM image"},
    {"second image cut short", RAW_PPM + bytes_of("P6 1 1 255\n\x01"), "image 2, row 1 of 1: raster cut short"},
};

// pm_setprogram comes first because messages start with the program's name, which the "empty" case
// matches from its first character. The suite name ends in DeathTest so that googletest runs it
// ahead of the ordinary suites.
TEST(PpmReaderDeathTest, BadInputsEndTheRunWithOneLine) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    for (const bad_case& c : BAD) {
        SCOPED_TRACE(c.why);
        std::vector<image> images;
        // The child process does the reading, so images stays empty here. A run that ended
        // normally, or with a status other than 1, would fail the case even if the text matched.
        EXPECT_EXIT(read_all(c.bytes, &images), testing::ExitedWithCode(1), c.message);
    }
}

TEST(PpmReaderDeathTest, RowTooLargeToAllocate) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    // The product of the two arguments does not fit in size_t, so a plain multiplication would
    // wrap to some smaller size. The request must be refused with a message that gives the number
    // of pixels.
    EXPECT_EXIT(pm_allocrow(2147483647, SIZE_MAX / 1024), testing::ExitedWithCode(1),
                "^tvlegal: cannot allocate a row of 2147483647 pixels");
}

TEST(PpmReaderDeathTest, UnopenableFileIsNamed) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    EXPECT_EXIT(pm_openr("/nonexistent/x.ppm"), testing::ExitedWithCode(1),
                "^tvlegal: cannot open '/nonexistent/x.ppm': No such file or directory\n$");
    // On Linux a directory can be opened for reading and the error comes with the first read, so
    // pm_openr has to find this out itself, before a caller asks for a header.
    EXPECT_EXIT(pm_openr("/"), testing::ExitedWithCode(1), "^tvlegal: cannot read '/': Is a directory\n$");
}

// Raw rows read without ending the run stop short at a fault, with the rows
// before it whole; the fault is then reported, naming its row.
TEST(PpmReaderDeathTest, RawRowsUpToAFaultAndThenTheFault) {
    const std::string header = "P6 2 4 200\n";
    // Four rows of 6 bytes. The last byte, \xc8, is 200, equal to maxval and therefore still
    // allowed.
    const std::string rows = bytes_of("\x01\x02\x03\x04\x05\x06" "\x07\x08\x09\x0a\x0b\x0c"
                                      "\x0d\x0e\x0f\x10\x11\x12" "\x13\x14\x15\x16\x17\xc8");
    std::string too_large = rows;
    // Byte 8 lies in row 2, which holds bytes 6 to 11, and 201 is one above maxval. One row before
    // it stays whole.
    too_large[8] = static_cast<char>(201);
    struct upto_case {
        const char* why;
        std::string bytes;
        // The number of whole rows delivered before the fault, which is also the row the fault
        // names less one.
        int got;
        const char* message;  // of the fault, or null
    };
    // The cut at 16 bytes leaves two rows, 12 bytes, and 4 bytes of row 3, so 2 rows are returned
    // and row 3 is named.
    const upto_case cases[] = {
        {"every row whole", header + rows, 4, nullptr},
        {"cut short in row 3", header + rows.substr(0, 16), 2, "image 1, row 3 of 4: raster cut short"},
        {"nothing after the header", header, 0, "image 1, row 1 of 4: raster cut short"},
        {"a sample above maxval in row 2", header + too_large, 1, "image 1, row 2 of 4: sample 201 exceeds maxval 200"},
    };
    pm_setprogram("tvlegal", nullptr, nullptr);
    for (const upto_case& c : cases) {
        SCOPED_TRACE(c.why);
        FILE* stream = fmemopen(const_cast<char*>(c.bytes.data()), c.bytes.size(), "rb");
        ASSERT_NE(stream, nullptr);
        ppm_reader reader;
        ppm_reader_open(&reader, stream, nullptr);
        int cols, count, format;
        sample maxval;
        ppm_readppminit_r(&reader, &cols, &count, &maxval, &format);
        // Room for 2 * 4 pixels, the whole image, filled with a value that does not occur in the
        // rows, so a row counted but not written would be seen.
        std::vector<rgb_bytes> into(8, rgb_bytes{0xee, 0xee, 0xee});
        // Returns a count where the reader's other row calls would end the run, so this can be
        // called in the parent process.
        const int got = ppm_readrawrowsupto_r(&reader, cols, maxval, count, into.data());
        EXPECT_EQ(got, c.got);
        // Compares the rows that were counted, at 6 bytes a row; what lies beyond them in the
        // buffer is left unchecked.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(into.data()), got * 6), rows.substr(0, got * 6));
        if (c.message) {
            // Reports the fault that stopped the read above. The child ends there, while the
            // parent's reader is still open and is closed below.
            EXPECT_EXIT(ppm_readfault_r(&reader), testing::ExitedWithCode(1), c.message);
        }
        ppm_reader_close(&reader);
        std::fclose(stream);
    }
}

// Raw rows of samples read as bytes (greys of two bytes a sample, greys
// with alpha), from the buffer and then straight from the file, decoded as
// the reader reads them row by row; a sample above maxval stops the read at
// its row, which the fault then names.
TEST(PpmReaderDeathTest, RawRowsOfSamplesReadAsBytesAndDecoded) {
    // Hides the kind_case at namespace scope for the length of this test.
    struct kind_case {
        const char* why;
        std::string header;
        size_t row_bytes;
        // An offset within the row. 2 * 777 + 1 is the low byte of sample 777 in the two-byte
        // grey, and the alpha of pixel 777 in the grey with alpha.
        int bad_byte;  // a byte of row 4 set to make a sample above maxval
        const char* message;
    };
    // Makes a row 40000 bytes and the raster 160000. The size matters: with a small image the
    // reader might serve the rows from its buffer alone, and the direct reads from the file would
    // go untested.
    const int width = 20000;
    const kind_case cases[] = {
        {"grey, two bytes a sample", "P5 " + std::to_string(width) + " 4 1000\n", width * 2, 2 * 777 + 1,
         "image 1, row 4 of 4: sample 1001 exceeds maxval 1000"},
        {"grey and alpha, one byte", "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT 4\nDEPTH 2\nMAXVAL 200\nENDHDR\n",
         width * 2, 2 * 777 + 1, "image 1, row 4 of 4: sample 201 exceeds maxval 200"},
    };
    pm_setprogram("tvlegal", nullptr, nullptr);
    char path[] = "/tmp/ppm_io_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used for a fresh, unique name; the file is then opened by that name for writing
    // and for reading.
    close(fd);
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.why);
        // True for the P5 header, whose maxval of 1000 takes two bytes a sample; false for P7.
        const bool words = c.header[1] == '5';
        std::string rows;
        // For two-byte samples, even positions are high bytes from 0 to 3 and odd ones low bytes
        // from 0 to 198, so the largest sample is 3 * 256 + 198 = 966, below maxval 1000. With one
        // byte a sample, values reach 198, below maxval 200.
        for (size_t i = 0; i < 4 * c.row_bytes; ++i)  // samples up to 999, or to 198
            rows += static_cast<char>(words && i % 2 == 0 ? i / 2 % 4 : i * 7 % 199);
        for (bool bad : {false, true}) {
            std::string bytes = c.header + rows;
            // Three rows are skipped, so the byte falls in row 4. For two-byte samples 0xe9 is the
            // low half, and the next line sets the high half to 3, giving 0x03e9 = 1001; otherwise
            // the byte itself becomes 201.
            if (bad) bytes[c.header.size() + 3 * c.row_bytes + c.bad_byte] = static_cast<char>(words ? 0xe9 : 201);
            if (bad && words) bytes[c.header.size() + 3 * c.row_bytes + c.bad_byte - 1] = 3;
            FILE* stream = std::fopen(path, "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::fclose(stream);
            stream = std::fopen(path, "rb");
            // reader takes the rows in bulk as bytes, while in_turn reads the same file row by row
            // and supplies the expected values. They need a FILE each, since a shared one would
            // have a single file position.
            ppm_reader reader, in_turn;
            ppm_reader_open(&reader, stream, "at.ppm");
            FILE* again = std::fopen(path, "rb");
            ppm_reader_open(&in_turn, again, "at.ppm");
            int cols, count, format;
            sample maxval;
            ppm_readppminit_r(&reader, &cols, &count, &maxval, &format);
            ppm_readppminit_r(&in_turn, &cols, &count, &maxval, &format);
            // raw is sized from row_bytes, so a different row size must stop the test before the
            // bulk read could write past the end.
            ASSERT_EQ(pam_rawrowbytes_r(&reader, cols), c.row_bytes);
            std::vector<unsigned char> raw(4 * c.row_bytes);
            // The spoilt sample is in row 4, so three rows are sound before it.
            const int sound = bad ? 3 : 4;
            EXPECT_EQ(pam_readrawbytesupto_r(&reader, cols, maxval, 4, raw.data()), sound);
            std::vector<rgb_pixel> decoded(4 * cols), expected(4 * cols);
            std::vector<sample> alpha(4 * cols), expected_alpha(4 * cols);
            // Decoding is given the sound rows alone, as the count returned above promises nothing
            // about the bytes after them.
            pam_decoderawrows_r(&reader, raw.data(), cols, sound, decoded.data(), alpha.data());
            // Stops at the sound rows too: reading the spoilt row 4 this way would end the test
            // process.
            for (int r = 0; r < sound; ++r)
                pam_readpamrow_r(&in_turn, expected.data() + r * cols, expected_alpha.data() + r * cols, cols, maxval);
            const int compared = sound * cols;
            // ASSERT stops at the first difference; with up to 80000 pixels, EXPECT could print a
            // message for each.
            for (int i = 0; i < compared; ++i) {
                ASSERT_EQ(decoded[i].r, expected[i].r) << i;
                ASSERT_EQ(decoded[i].g, expected[i].r) << i;  // grey
                // Grey without alpha leaves nothing to compare here.
                if (pm_format_has_alpha(format)) {
                    ASSERT_EQ(alpha[i], expected_alpha[i]) << i;
                }
            }
            if (bad) {
                // The reader was opened with a name, so the message starts with at.ppm and not
                // with "standard input".
                EXPECT_EXIT(ppm_readfault_r(&reader), testing::ExitedWithCode(1),
                            std::string("^tvlegal: at.ppm: ") + c.message);
            }
            ppm_reader_close(&reader);
            ppm_reader_close(&in_turn);
            std::fclose(stream);
            std::fclose(again);
        }
    }
    std::remove(path);
}

// Writes one image to memory through the calls that take a FILE, and returns its bytes. No writer
// is closed here, so the tests rely on the image having reached out by its last row, or by the
// header call when rows is 0.
std::string write_image(int cols, int rows, sample maxval, const std::vector<rgb_pixel>& pixels) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    ppm_writeppminit(out, cols, rows, maxval, 0);
    for (int r = 0; r < rows; ++r) ppm_writeppmrow(out, pixels.data() + r * cols, cols, maxval, 0);
    std::fclose(out);
    // data and size are settled once the stream is closed, so they are read after fclose. The
    // length is passed because the raster can hold zero bytes, and the block open_memstream
    // allocated is freed by the caller.
    std::string bytes(data, size);
    free(data);
    return bytes;
}

TEST(PpmWriter, RawOutput) {
    EXPECT_EQ(write_image(2, 1, 255, {{1, 2, 3}, {255, 128, 0}}), bytes_of("P6\n2 1\n255\n\x01\x02\x03\xff\x80\x00"));
    // Above 255 a sample takes two bytes, high byte first, so 0x1234 comes out as \x12\x34.
    EXPECT_EQ(write_image(1, 1, 65535, {{0x1234, 0xffff, 1}}), RAW_PPM16);
    // An image without rows is its header and nothing more.
    EXPECT_EQ(write_image(3, 0, 255, {}), "P6\n3 0\n255\n");
}

// Samples below 0 become 0 and samples above maxval become maxval. Cut to a byte without clamping,
// 300 would come out as 44 instead of 255.
TEST(PpmWriter, ClampsSamplesOutsideZeroToMaxval) {
    EXPECT_EQ(write_image(2, 1, 255, {{-2, 216, 300}, {286, -178, 0}}),
              bytes_of("P6\n2 1\n255\n\x00\xd8\xff\xff\x00\x00"));
    // Two-byte samples could hold 1001, but the limit is maxval: 1001 becomes 1000 (\x03\xe8),
    // while 999 (\x03\xe7) passes unchanged.
    EXPECT_EQ(write_image(1, 1, 1000, {{-5, 1001, 999}}),
              bytes_of("P6\n1 1\n1000\n\x00\x00\x03\xe8\x03\xe7"));
}

TEST(PpmWriter, WhatIsWrittenReadsBackTheSame) {
    std::vector<rgb_pixel> pixels;
    // The samples stay within 0 to 65535 (the largest red is 11 * 5000 = 55000), so clamping
    // changes none and the round trip must be exact.
    for (int i = 0; i < 12; ++i) pixels.push_back({i * 5000, 65535 - i * 3, i});
    std::vector<image> images;
    read_all(write_image(4, 3, 65535, pixels), &images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(flat(images[0].pixels), flat(pixels));
}

// ---- readers and writers of their own ----

// Reads two streams an image at a time in turn, row by row in turn, each
// through its own reader, until both end.
void read_in_turn(const std::string& first, const std::string& second, std::vector<image>* got) {
    // got points to two vectors, one a stream, and images are appended to them without clearing.
    const std::string* bytes[2] = {&first, &second};
    const char* names[2] = {"first.ppm", "second.ppm"};
    FILE* streams[2];
    ppm_reader readers[2];
    for (int s = 0; s < 2; ++s) {
        streams[s] = fmemopen(const_cast<char*>(bytes[s]->data()), bytes[s]->size(), "rb");
        ppm_reader_open(&readers[s], streams[s], names[s]);
    }
    int eof[2] = {0, 0};
    // Goes on until both streams have ended, so the one with more images is read on alone after
    // the other stops.
    while (!eof[0] || !eof[1]) {
        // The zeros matter: a stream that has ended keeps 0 rows here and adds nothing to the row
        // loop.
        image im[2] = {};
        for (int s = 0; s < 2; ++s)
            if (!eof[s]) ppm_readppminit_r(&readers[s], &im[s].cols, &im[s].rows, &im[s].maxval, &im[s].format);
        // Runs to the larger of the two row counts; the shorter image is passed over once its rows
        // are used up.
        for (int r = 0; r < im[0].rows || r < im[1].rows; ++r)
            for (int s = 0; s < 2; ++s) {
                if (eof[s] || r >= im[s].rows) continue;
                std::vector<rgb_pixel> row(im[s].cols);
                ppm_readppmrow_r(&readers[s], row.data(), im[s].cols, im[s].maxval);
                im[s].pixels.insert(im[s].pixels.end(), row.begin(), row.end());
            }
        for (int s = 0; s < 2; ++s)
            if (!eof[s]) {
                // The image is stored before ppm_nextimage_r, which may set eof for this stream
                // and so shut it out of the next round.
                got[s].push_back(im[s]);
                ppm_nextimage_r(&readers[s], &eof[s]);
            }
    }
    for (int s = 0; s < 2; ++s) {
        ppm_reader_close(&readers[s]);
        std::fclose(streams[s]);
    }
}

// Each stream reads as it does alone, and a fault in one is named with that
// stream's own name and image number.
TEST(PpmReaderRecords, TwoStreamsReadInTurnKeepTheirOwnPlace) {
    // The streams differ on purpose in number of images (three and two), in row counts and in
    // sample width, so that state shared between the readers would spoil one of them. In the
    // second image the twelve plain samples make 2 by 2 pixels.
    const std::string first = RAW_PPM + "P3 2 2 15\n1 2 3 4 5 6 7 8 9 10 11 12\n" + RAW_PBM;
    const std::string second = RAW_PGM16 + RAW_PPM16;
    std::vector<image> alone[2], got[2];
    read_all(first, &alone[0]);
    read_all(second, &alone[1]);
    read_in_turn(first, second, got);
    for (int s = 0; s < 2; ++s) {
        // An ASSERT, because the loop below indexes alone with the positions of got.
        ASSERT_EQ(got[s].size(), alone[s].size()) << "stream " << s;
        for (size_t k = 0; k < got[s].size(); ++k) {
            EXPECT_EQ(got[s][k].cols, alone[s][k].cols);
            EXPECT_EQ(got[s][k].maxval, alone[s][k].maxval);
            EXPECT_EQ(flat(got[s][k].pixels), flat(alone[s][k].pixels)) << "stream " << s << ", image " << k + 1;
        }
    }
    pm_setprogram("tvlegal", nullptr, nullptr);
    // The extra image has 1 of its 3 raster bytes. The fault must count images within its own
    // stream: it is the third of second.ppm, whatever the other reader has read. The child's
    // additions to got are lost with it.
    EXPECT_EXIT(read_in_turn(first, second + bytes_of("P6 1 1 255\n\x01"), got), testing::ExitedWithCode(1),
                "^tvlegal: second.ppm: image 3, row 1 of 1: raster cut short");
}

// Two writers filled in turn write what each would alone, and a failing run
// still hands on what every open writer holds.
TEST(PpmWriterRecords, TwoWritersInTurnAndOnFailure) {
    const std::vector<rgb_pixel> a = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const std::vector<rgb_pixel> b = {{300, 0, 65535}, {1, 1, 1}};
    char* data[2] = {nullptr, nullptr};
    size_t size[2] = {0, 0};
    FILE* out[2] = {open_memstream(&data[0], &size[0]), open_memstream(&data[1], &size[1])};
    ppm_writer writers[2];
    for (int s = 0; s < 2; ++s) ppm_writer_open(&writers[s], out[s]);
    // The first writer takes one byte a sample and the second two, with different widths, so
    // mixing up their headers or buffers would change the bytes.
    ppm_writeppminit_r(&writers[0], 2, 2, 255);
    ppm_writeppminit_r(&writers[1], 1, 2, 65535);
    for (int r = 0; r < 2; ++r) {
        ppm_writeppmrow_r(&writers[0], a.data() + 2 * r, 2, 255);
        ppm_writeppmrow_r(&writers[1], b.data() + r, 1, 65535);
    }
    for (int s = 0; s < 2; ++s) {
        // The writer is closed while its stream is still open, since it may hold bytes it has yet
        // to hand on; data and size are read after both closes.
        ppm_writer_close(&writers[s]);
        std::fclose(out[s]);
    }
    // The expected bytes come from write_image, so this also holds the writer records to the same
    // output as the calls that take a FILE.
    EXPECT_EQ(std::string(data[0], size[0]), write_image(2, 2, 255, a));
    EXPECT_EQ(std::string(data[1], size[1]), write_image(1, 2, 65535, b));
    free(data[0]);
    free(data[1]);

    // Half an image in each of two writers, then a failure: both halves
    // reach their files.
    char path[2][64];
    // Real files are needed here, because memory the child writes to is not seen by the parent.
    // The names are made before the child starts, so both processes use the same ones, and the
    // process id keeps test runs at the same time apart.
    for (int s = 0; s < 2; ++s) std::snprintf(path[s], sizeof path[s], "/tmp/plivan-writer-%d-%d", static_cast<int>(getpid()), s);
    pm_setprogram("tvlegal", nullptr, nullptr);
    EXPECT_EXIT(
        {
            ppm_writer w[2];
            for (int s = 0; s < 2; ++s) {
                // Neither the writers nor their streams are closed in this block, so the rows can
                // reach the files through what pm_error does on its way out, or through the normal
                // closing of streams at exit.
                ppm_writer_open(&w[s], std::fopen(path[s], "wb"));
                ppm_writeppminit_r(&w[s], 2, 2, 255);
                ppm_writeppmrow_r(&w[s], a.data(), 2, 255);
            }
            pm_error("stopped");
        },
        testing::ExitedWithCode(1), "^tvlegal: stopped\n$");
    for (int s = 0; s < 2; ++s) {
        FILE* f = std::fopen(path[s], "rb");
        ASSERT_NE(f, nullptr);
        char got[64];
        size_t n = std::fread(got, 1, sizeof got, f);
        std::fclose(f);
        std::remove(path[s]);
        // The header "P6\n2 2\n255\n" is 11 bytes and one row of two pixels is 6, so 17 of the
        // full image's 23 bytes are expected. got has room for 64, so surplus bytes would be
        // noticed.
        EXPECT_EQ(std::string(got, n), write_image(2, 2, 255, a).substr(0, 11 + 6)) << "writer " << s;
    }
}

// ---- PAM ----

// A PAM image of the given depth holding the colours (and, for depths 2
// and 4, the alphas) given.
std::string pam_image(int cols, int rows, int depth, sample maxval, const char* tupltype,
                      const std::vector<rgb_pixel>& pixels, const std::vector<sample>& alpha) {
    std::string out = "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
                      std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\n";
    // A null tupltype leaves the line out, for the case without TUPLTYPE.
    if (tupltype) out += std::string("TUPLTYPE ") + tupltype + "\n";
    out += "ENDHDR\n";
    for (size_t i = 0; i < pixels.size(); ++i) {
        std::vector<sample> v;
        // Depths 1 and 2 store a single grey sample, taken from red, so callers pass pixels whose
        // three samples are equal.
        if (depth <= 2)
            v = {pixels[i].r};
        else
            v = {pixels[i].r, pixels[i].g, pixels[i].b};
        // Alpha is the last sample of its pixel. For depths 1 and 3 alpha is not looked at and may
        // be empty.
        if (depth == 2 || depth == 4) v.push_back(alpha[i]);
        for (sample x : v) {
            if (maxval > 255) out += static_cast<char>(x >> 8);
            out += static_cast<char>(x & 0xff);
        }
    }
    return out;
}

// The same colours as a raw PPM, used as the reference for what a PAM must read as. Samples must
// already be within maxval, as nothing is clamped here.
std::string p6_image(int cols, int rows, sample maxval, const std::vector<rgb_pixel>& pixels) {
    std::string out = "P6 " + std::to_string(cols) + " " + std::to_string(rows) + " " + std::to_string(maxval) + "\n";
    for (const rgb_pixel& p : pixels)
        for (sample x : {p.r, p.g, p.b}) {
            if (maxval > 255) out += static_cast<char>(x >> 8);
            out += static_cast<char>(x & 0xff);
        }
    return out;
}

// The colours of the first image of the bytes, read with ppm_readppmrow.
std::vector<rgb_pixel> colours_of(const std::string& bytes) {
    FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    // ASSERT cannot be used in a function that returns a value, so the null stream is reported
    // here and the early return below keeps it from being read.
    EXPECT_NE(stream, nullptr);
    std::vector<rgb_pixel> pixels;
    if (!stream) return pixels;
    int cols, rows, format;
    sample maxval;
    // The calls that take a FILE are used without a reader being opened. ppm_readppmrow has no
    // place for alpha, so for a PAM with alpha this gives the colours alone.
    ppm_readppminit(stream, &cols, &rows, &maxval, &format);
    std::vector<rgb_pixel> row(cols);
    for (int r = 0; r < rows; ++r) {
        ppm_readppmrow(stream, row.data(), cols, maxval, format);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    pm_close(stream);
    return pixels;
}

TEST(PamReader, EveryTupleTypeAtEightAndSixteenBitsReadsAsItsP6) {
    struct tuple_case {
        const char* tupltype;
        int depth;
        sample maxval;
    };
    // The name and the depth disagree in {"RGB", 4, 255}, and SOMETHING_ELSE is no standard name;
    // both must read as colour with alpha because their depth is 4.
    const tuple_case cases[] = {
        {"GRAYSCALE", 1, 255},        {"GRAYSCALE", 1, 65535},         {"BLACKANDWHITE", 1, 1},
        {"GRAYSCALE_ALPHA", 2, 255},  {"GRAYSCALE_ALPHA", 2, 65535},   {"BLACKANDWHITE_ALPHA", 2, 1},
        {"RGB", 3, 255},              {"RGB", 3, 65535},               {"RGB", 3, 1000},
        {"RGB_ALPHA", 4, 255},        {"RGB_ALPHA", 4, 65535},         {nullptr, 3, 255},  // no TUPLTYPE
        {"SOMETHING_ELSE", 4, 200},   {"RGB", 4, 255},  // DEPTH decides the layout
    };
    // Widths that end inside and past the reader's vector passes.
    for (const tuple_case& c : cases)
        for (int cols : {1, 5, 33, 130}) {
            SCOPED_TRACE(std::string(c.tupltype ? c.tupltype : "(none)") + " maxval " + std::to_string(c.maxval) +
                         " width " + std::to_string(cols));
            std::vector<rgb_pixel> colours;
            std::vector<sample> alpha;
            for (int i = 0; i < cols * 3; ++i) {
                // The remainders spread the samples over 0 to maxval in a fixed pattern, so a
                // failure repeats. With maxval 255 and i = 1, a is 7919 % 256 = 239, b is 104732 %
                // 256 = 28 and d is 31.
                sample a = (i * 7919) % (c.maxval + 1), b = (i * 104729 + 3) % (c.maxval + 1), d = (i * 31) % (c.maxval + 1);
                // Grey depths get three equal samples, because pam_image keeps red alone and the
                // P6 reference writes all three.
                colours.push_back(c.depth <= 2 ? rgb_pixel{a, a, a} : rgb_pixel{a, b, d});
                alpha.push_back((i * 977 + 1) % (c.maxval + 1));
            }
            std::vector<image> pam, p6;
            const std::string pam_bytes = pam_image(cols, 3, c.depth, c.maxval, c.tupltype, colours, alpha);
            read_all(pam_bytes, &pam);
            read_all(p6_image(cols, 3, c.maxval, colours), &p6);
            ASSERT_EQ(pam.size(), 1u);
            EXPECT_EQ(pam[0].cols, cols);
            EXPECT_EQ(pam[0].rows, 3);
            EXPECT_EQ(pam[0].maxval, c.maxval);
            // For BLACKANDWHITE this also fixes the sense of the samples: 1 stays 1, the lighter
            // value, unlike a PBM, where 1 is black.
            EXPECT_EQ(flat(pam[0].pixels), flat(p6[0].pixels));
            bool has_alpha = c.depth == 2 || c.depth == 4;
            EXPECT_EQ(pm_format_has_alpha(pam[0].format), has_alpha);
            if (has_alpha) {
                EXPECT_EQ(pam[0].alpha, alpha);
            }
            // Read as colour alone, the alpha dropped.
            EXPECT_EQ(flat(colours_of(pam_bytes)), flat(p6[0].pixels));
        }
}

TEST(PamReader, HeaderLinesInAnyOrderWithCommentsAndAStreamOfKinds) {
    // The two TUPLTYPE lines, the indented DEPTH line with a tab after it and the bare "#" must
    // all be accepted. Each pixel is four bytes, so the alphas are 4 and 0, and the raster's final
    // zero byte is why the literal goes through bytes_of. Images follow one another here with no
    // separator after a raw raster.
    const std::string pam = bytes_of(
        "P7\n# made by hand\nTUPLTYPE RGB\nMAXVAL 255\n  DEPTH 4\t\nHEIGHT 1\nTUPLTYPE _ALPHA\n"
        "#\nWIDTH 2\nENDHDR\n\x01\x02\x03\x04\xff\xfe\xfd\x00");
    std::vector<image> images;
    read_all(RAW_PPM + pam + "P2 1 1 9 3\n" + pam, &images);
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(flat(images[0].pixels), "1,2,3 255,128,0 ");
    EXPECT_EQ(flat(images[1].pixels), "1,2,3 255,254,253 ");
    EXPECT_EQ(images[1].alpha, (std::vector<sample>{4, 0}));
    EXPECT_EQ(flat(images[2].pixels), "3,3,3 ");
    EXPECT_EQ(flat(images[3].pixels), "1,2,3 255,254,253 ");
}

// The messages leave out the program and input names, which the test below puts in front. In
// "cut-short raster" a row is 2 * 4 = 8 bytes, so 9 bytes are one whole row and one byte of row 2.
// In the last two sample cases the excess is in the alpha, which is held to maxval like a colour.
const bad_case BAD_PAM[] = {
    {"no WIDTH", "P7\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "image 1: PAM header: no WIDTH\n$"},
    {"no MAXVAL", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nENDHDR\n", "image 1: PAM header: no MAXVAL\n$"},
    {"WIDTH twice", "P7\nWIDTH 1\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "image 1: PAM header: WIDTH given twice\n$"},
    {"depth 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n", "image 1: depth 0 is not one this reader takes \\(1 to 4\\)\n$"},
    {"depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "image 1: depth 5 is not one"},
    {"maxval 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 0\nENDHDR\n", "image 1: maxval 0 is out of range \\(1 to 65535\\)\n$"},
    {"maxval 65536", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65536\nENDHDR\n", "image 1: maxval 65536 is out of range"},
    {"negative width", "P7\nWIDTH -1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "image 1: WIDTH is not a number \\(found '-'\\)\n$"},
    {"width too large", "P7\nWIDTH 2147483648\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "image 1: WIDTH is too large"},
    {"junk after a number", "P7\nWIDTH 12a\n", "image 1: WIDTH is not a number \\(found 'a' after its digits\\)\n$"},
    {"no ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "image 1: header cut short: no ENDHDR\n$"},
    {"unknown line", "P7\nWIDTH 1\nCOLOURS 3\n", "image 1: PAM header: unknown line 'COLOURS'\n$"},
    {"magic not alone on its line", "P7 WIDTH 1\n", "image 1: PAM header: the magic number P7 must stand alone"},
    {"cut-short raster", bytes_of("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n\x01\x02\x03\x04\x05\x06\x07\x08\x09"),
     "image 1, row 2 of 2: raster cut short"},
    {"sample above maxval", bytes_of("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 100\nENDHDR\n\x10\x65"),
     "image 1, row 1 of 1: sample 101 exceeds maxval 100\n$"},
    {"16-bit alpha above maxval", bytes_of("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 1000\nENDHDR\n\x00\x01\x00\x02\x00\x03\x03\xe9"),
     "image 1, row 1 of 1: sample 1001 exceeds maxval 1000\n$"},
    {"bad PAM after a good PPM", RAW_PPM + "P7\nWIDTH 1\nENDHDR\n", "image 2: PAM header: no HEIGHT\n$"},
};

TEST(PamReaderDeathTest, BadHeadersEndTheRunWithOneLine) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    for (const bad_case& c : BAD_PAM) {
        SCOPED_TRACE(c.why);
        std::vector<image> images;
        // The ^ put in front ties each message to the start of the output, so the image number
        // must follow the input's name directly.
        EXPECT_EXIT(read_all(c.bytes, &images), testing::ExitedWithCode(1), std::string("^tvlegal: standard input: ") + c.message);
    }
}

TEST(PamWriter, RgbAlphaHeaderAndSamplesReadBack) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    // With maxval 1000, 300 passes as \x01\x2c, -4 becomes 0, and 65535 becomes 1000 (\x03\xe8) in
    // blue and alpha alike. The values read back below are therefore the clamped ones.
    const std::vector<rgb_pixel> pixels = {{1, 2, 3}, {300, -4, 65535}};
    const std::vector<sample> alpha = {0, 65535};
    ppm_writer writer;
    ppm_writer_open(&writer, out);
    pam_writepaminit_r(&writer, 2, 1, 1000);
    pam_writepamrow_r(&writer, pixels.data(), alpha.data(), 2, 1000);
    ppm_writer_close(&writer);
    std::fclose(out);
    std::string bytes(data, size);
    free(data);
    EXPECT_EQ(bytes, bytes_of("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 1000\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                              "\x00\x01\x00\x02\x00\x03\x00\x00\x01\x2c\x00\x00\x03\xe8\x03\xe8"));
    std::vector<image> images;
    read_all(bytes, &images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(flat(images[0].pixels), "1,2,3 300,0,1000 ");
    EXPECT_EQ(images[0].alpha, (std::vector<sample>{0, 1000}));
}

// Rows of every width the writer's passes treat apart, at one and two
// bytes a sample, with samples below 0 and above maxval: each sample comes
// out clamped, in the order red, green, blue, alpha, high byte first.
TEST(PamWriter, RowsOfManyWidthsClampEverySampleInPlace) {
    // 200 and 1000 lie below what one and two bytes can hold, so clamping to 255 or 65535 instead
    // of maxval would be caught.
    for (sample maxval : {255, 200, 65535, 1000})
        for (int cols : {1, 5, 33, 130}) {
            SCOPED_TRACE("maxval " + std::to_string(maxval) + " width " + std::to_string(cols));
            std::vector<rgb_pixel> pixels;
            std::vector<sample> alpha;
            std::string expected;
            for (int i = 0; i < cols; ++i) {
                // Red, green and alpha run from -300 to maxval + 299, while blue stays within 0 to
                // maxval and must pass unchanged between them. With maxval 255 and i = 1 the
                // samples are -76, 122, 31 and -177, so the bytes expected are 0, 122, 31 and 0.
                const sample v[4] = {(i * 7919) % (maxval + 600) - 300, (i * 104729 + 3) % (maxval + 600) - 300,
                                     (i * 31) % (maxval + 1), (i * 977 + 1) % (maxval + 600) - 300};
                pixels.push_back({v[0], v[1], v[2]});
                alpha.push_back(v[3]);
                for (sample x : v) {
                    const sample c = x < 0 ? 0 : (x > maxval ? maxval : x);
                    if (maxval > 255) expected += static_cast<char>(c >> 8);
                    expected += static_cast<char>(c & 0xff);
                }
            }
            char* data = nullptr;
            size_t size = 0;
            FILE* out = open_memstream(&data, &size);
            ASSERT_NE(out, nullptr);
            ppm_writer writer;
            ppm_writer_open(&writer, out);
            pam_writepaminit_r(&writer, cols, 1, maxval);
            pam_writepamrow_r(&writer, pixels.data(), alpha.data(), cols, maxval);
            ppm_writer_close(&writer);
            std::fclose(out);
            const std::string bytes(data, size);
            free(data);
            // Keeps the subtraction below from wrapping round, which would make substr throw.
            ASSERT_GE(bytes.size(), expected.size());
            // The raster is split off from the end, and what is left must be exactly the header,
            // so a lost or extra byte in either part fails one of the two checks.
            EXPECT_EQ(bytes.substr(bytes.size() - expected.size()), expected);
            EXPECT_EQ(bytes.substr(0, bytes.size() - expected.size()),
                      "P7\nWIDTH " + std::to_string(cols) + "\nHEIGHT 1\nDEPTH 4\nMAXVAL " + std::to_string(maxval) +
                          "\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
        }
}

}  // namespace
