// plivan's YUV4MPEG2 (Y4M): the stream header, and frames read whole and
// written again byte for byte, through the readers and writers of the PPM
// family.
//
// A stream is "YUV4MPEG2" and its tags on one line, then frames: "FRAME",
// its tags and a newline, then the planes one after another, Y, Cb, Cr (and
// alpha), each row by row, one byte a sample or, deeper than 8 bits, one
// little-endian 16-bit word.
#ifndef Y4M_H
#define Y4M_H

#include <cstddef>
#include <cstdint>

#include "ppm_read.h"
#include "ppm_write.h"

// The longest header line, stream or frame, newline included.
const size_t Y4M_HEADER_MOST = 4096;

enum y4m_sampling {
    y4m_420 = 0,   // one chroma sample for 2 x 2 pixels
    y4m_422 = 1,   // for 2 x 1 pixels
    y4m_444 = 2,   // for each pixel
    y4m_mono = 3,  // no chroma planes
};

enum y4m_range {
    y4m_range_unknown = 0,  // no XCOLORRANGE tag
    y4m_range_limited = 1,  // XCOLORRANGE=LIMITED
    y4m_range_full = 2,     // XCOLORRANGE=FULL
};

// What a stream header says.
struct y4m_header {
    int cols, rows;
    const char* space;    // the colour space as the C tag names it ("420jpeg", "422p10")
    y4m_sampling sampling;
    int depth;            // bits a sample: 8, 10, 12 or 16
    bool alpha;           // 444alpha: a fourth plane, of opacity
    char interlace;       // the I tag's letter, 'p', 't', 'b' or '?'; '?' without one
    int rate_num, rate_den;      // the F tag; 0:0 without one
    y4m_range range;
    // The planes: chroma ones of chroma_cols x chroma_rows, and the bytes
    // a sample and a frame's planes take.
    int chroma_cols, chroma_rows;
    int sample_bytes;
    size_t luma_bytes, chroma_bytes, frame_bytes;
    // The header line as read, newline included, to be written back.
    char text[Y4M_HEADER_MOST];
    size_t text_bytes;
};

// One frame: its header line as read, and its planes. The planes' memory
// belongs to the record and serves frame after frame.
struct y4m_frame {
    long number;  // 1 for the first of the stream
    char text[Y4M_HEADER_MOST];
    size_t text_bytes;
    unsigned char* planes;
    size_t room;
    const char* input;  // the input's name (null for standard input), for messages
    char fault[1024];   // what was wrong with it, when its reading was held
};

// True when the stream's next bytes begin a YUV4MPEG2 stream rather than
// an image of the PPM family (its first byte is 'Y').
bool y4m_next_is_stream(ppm_reader* reader);

// Reads the stream header, or ends the run naming what is wrong with it.
void y4m_readheader_r(ppm_reader* reader, y4m_header* header);

// Reads the next frame whole into frame; false, with nothing read, at the
// end of the input. A frame that is cut short or whose header is not
// "FRAME" ends the run, naming the frame.
bool y4m_readframe_r(ppm_reader* reader, const y4m_header& header, y4m_frame* frame);
// The same, but such a frame does not end the run: the result is false,
// *faulty true, and frame->fault its message, for pm_error once the frames
// before it are written. The frame's number counts on from frame->number.
// Its samples are not checked against the depth: y4m_frame_check_depth
// does that, on whichever thread then takes the frame.
bool y4m_readframe_held_r(ppm_reader* reader, const y4m_header& header, y4m_frame* frame, bool* faulty);
// False, with frame->fault its message, when a frame of 10 or 12 bits
// holds a word above the depth's largest sample.
bool y4m_frame_check_depth(const y4m_header& header, y4m_frame* frame);
void y4m_frame_free(y4m_frame* frame);

// Writes the stream header as read, and a frame: its header line as read
// and its planes.
void y4m_writeheader_r(ppm_writer* writer, const y4m_header& header);
void y4m_writeframe_r(ppm_writer* writer, const y4m_header& header, const y4m_frame& frame);

#endif
