// Timecodes count frames in seconds of a whole number of frames: 25 frames
// at 25 a second, 30 at 30000/1001. At 30000/1001 that count runs slow
// against the clock, by 18 frames in ten minutes; drop frame leaves out the
// labels of frames 0 and 1 of each minute (0 to 3 at 60000/1001), except
// at every tenth minute, so that the labels keep to the clock.
#include "timecode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// A whole number of 1 to 18 digits at *text, moved past; false when there is none.
bool read_whole(const char** text, int64_t* value) {
    const char* p = *text;
    int64_t v = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 18) {
        v = v * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || std::isdigit(static_cast<unsigned char>(*p))) return false;
    *text = p;
    *value = v;
    return true;
}

}  // namespace

void timecode_rate_of(int64_t num, int64_t den, timecode_rate* rate) {
    *rate = timecode_rate{num, den, 0, 0};
    if (num <= 0 || den <= 0) return;
    const int64_t fps = (num + den / 2) / den;
    if (fps <= 0 || fps > 999) return;
    rate->fps = static_cast<int>(fps);
    // Exactly 30000/1001 or 60000/1001, in any terms.
    if (num * 1001 == den * 30000) rate->drop = 2;
    if (num * 1001 == den * 60000) rate->drop = 4;
}

bool timecode_parse_rate(const char* text, int64_t* num, int64_t* den) {
    const int64_t MOST = 2147483647;
    *den = 1;
    if (!read_whole(&text, num) || *num == 0 || *num > MOST) return false;
    if (*text == '/') {
        ++text;
        if (!read_whole(&text, den) || *den == 0 || *den > MOST) return false;
    }
    return *text == '\0';
}

bool timecode_parse(const char* text, int fields[4]) {
    const int most[4] = {23, 59, 59, 999};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            const char c = *text++;
            if (!(c == ':' || (i == 3 && (c == ';' || c == '.')))) return false;
        }
        const char* start = text;
        int64_t v;
        if (!read_whole(&text, &v) || v > most[i] || (i < 3 && text - start != 2)) return false;
        fields[i] = static_cast<int>(v);
    }
    return *text == '\0';
}

bool timecode_frames_of(const timecode_rate& rate, const int fields[4], int64_t* frames) {
    if (rate.fps == 0 || fields[3] >= rate.fps) return false;
    const int64_t minutes = 60 * fields[0] + fields[1];
    if (rate.drop && fields[2] == 0 && fields[3] < rate.drop && minutes % 10 != 0) return false;
    *frames = (minutes * 60 + fields[2]) * rate.fps + fields[3] - rate.drop * (minutes - minutes / 10);
    return true;
}

void timecode_label(const timecode_rate& rate, int64_t frames, char text[TIMECODE_TEXT]) {
    const int64_t fps = rate.fps, drop = rate.drop;
    // The frames of a day: in drop frame, 144 ten-minute spans of 17982
    // frames (at 30000/1001).
    const int64_t ten_minutes = fps * 600 - drop * 9;
    const int64_t day = drop ? ten_minutes * 144 : fps * 86400;
    frames %= day;
    if (frames < 0) frames += day;
    if (drop) {
        // Back to the count the labels show, with the dropped ones in.
        const int64_t minute = fps * 60 - drop;
        const int64_t spans = frames / ten_minutes, rest = frames % ten_minutes;
        frames += drop * 9 * spans + (rest > drop ? drop * ((rest - drop) / minute) : 0);
    }
    const int64_t ff = frames % fps, seconds = frames / fps;
    std::snprintf(text, TIMECODE_TEXT, "%02d:%02d:%02d%c%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60), drop ? ';' : ':',
                  static_cast<int>(ff));
}
