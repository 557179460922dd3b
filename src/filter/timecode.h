// Frame rates and SMPTE 12M timecodes (HH:MM:SS:FF), drop frame included.
#ifndef TIMECODE_H
#define TIMECODE_H

#include <cstdint>

// A frame rate as timecodes count it.
struct timecode_rate {
    int64_t num, den;  // frames a second, num / den
    int fps;   // frames a timecode second holds (30 at 30000/1001); 0 when the rate is not known
    int drop;  // frame numbers left out at each minute but every tenth: 2 at 30000/1001, 4 at 60000/1001, else 0
};

// The rate of num / den frames a second: not known (fps 0) unless both are
// positive. 30000/1001 and 60000/1001 count in drop frame.
void timecode_rate_of(int64_t num, int64_t den, timecode_rate* rate);

// Reads "N" or "N/D" (positive whole numbers) as a frame rate; false for
// any other text.
bool timecode_parse_rate(const char* text, int64_t* num, int64_t* den);

// Reads "HH:MM:SS:FF", with ';' (or '.') allowed before the frames: hours
// 0..23, minutes and seconds 0..59, frames 0..999. False for any other
// text.
bool timecode_parse(const char* text, int fields[4]);

// The frames counted from 00:00:00:00 to the label at the rate; false when
// its frames are not below the rate's, or drop frame leaves the label out
// (frames 0 and 1, or 0 to 3, of each minute but every tenth).
bool timecode_frames_of(const timecode_rate& rate, const int fields[4], int64_t* frames);

// The label of a frame count (a day, 24 hours, wraps to 00:00:00:00), with
// ';' before the frames in drop frame.
const int TIMECODE_TEXT = 24;
void timecode_label(const timecode_rate& rate, int64_t frames, char text[TIMECODE_TEXT]);

#endif
