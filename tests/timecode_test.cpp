// Timecodes: labels at whole and drop-frame rates, starts, and the text
// of rates and labels.
#include <gtest/gtest.h>

#include <string>

#include "timecode.h"

namespace {

// The text is copied into the returned string, so nothing refers to the local buffer after the
// call.
std::string label(int64_t num, int64_t den, int64_t frames) {
    timecode_rate rate;
    timecode_rate_of(num, den, &rate);
    char text[TIMECODE_TEXT];
    timecode_label(rate, frames, text);
    return text;
}

TEST(Timecode, LabelsAtWholeAndDropFrameRates) {
    struct label_case {
        int64_t num, den, frames;
        const char* text;
    };
    // The drop-frame figures come from the nominal count. At 30 a second a minute is 1800 frames,
    // so frame 1800 opens minute 1 at label ;02. Ten minutes drop two labels nine times, 18000 -
    // 18 = 17982 frames, and an hour is 6 * 17982 = 107892. At 60000/1001 four labels go each
    // time: 36000 - 36 = 35964.
    for (const label_case& c : {
             // Naming the type here lets the loop deduce the list's element type; the entries
             // below can then be plain braces.
             label_case{24, 1, 0, "00:00:00:00"},
             {24, 1, 23, "00:00:00:23"},
             {24, 1, 24, "00:00:01:00"},
             {24, 1, 24 * 3600, "01:00:00:00"},
             {24000, 1001, 24 * 60, "00:01:00:00"},  // counted as 24, no frames left out
             {25, 1, 25 * 86400 - 1, "23:59:59:24"},
             {25, 1, 25 * 86400, "00:00:00:00"},  // a day wraps
             {25, 1, 90000 + 25 * 83 + 7, "01:01:23:07"},
             // 30000/1001: frames 00 and 01 are left out at each minute but every tenth.
             {30000, 1001, 1799, "00:00:59;29"},
             {30000, 1001, 1800, "00:01:00;02"},
             {30000, 1001, 1801, "00:01:00;03"},
             {30000, 1001, 17981, "00:09:59;29"},
             {30000, 1001, 17982, "00:10:00;00"},  // the tenth minute keeps them
             {30000, 1001, 17983, "00:10:00;01"},
             {30000, 1001, 17982 + 1800, "00:11:00;02"},
             {30000, 1001, 107892, "01:00:00;00"},
             {30000, 1001, 107892 * 24, "00:00:00;00"},
             {15000, 500, 1800, "00:01:00:00"},  // 30/1: no frames left out
             {60000, 1001, 3599, "00:00:59;59"},
             {60000, 1001, 3600, "00:01:00;04"},
             {60000, 1001, 35964, "00:10:00;00"},
             {60, 1, 3600, "00:01:00:00"},
         }) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " frame " + std::to_string(c.frames));
        EXPECT_EQ(label(c.num, c.den, c.frames), c.text);
    }
}

TEST(Timecode, StartsCountToTheirLabels) {
    timecode_rate df, pal;
    timecode_rate_of(30000, 1001, &df);
    timecode_rate_of(25, 1, &pal);
    // Every label of the first eleven minutes in drop frame reads back.
    for (int64_t frames = 0; frames < 17982 + 1900; ++frames) {
        // The loop ends 100 frames into minute 11, which starts at 17982 + 1800 = 19782, so it
        // crosses minutes that drop labels and the tenth, which does not.
        char text[TIMECODE_TEXT];
        timecode_label(df, frames, text);
        int fields[4];
        ASSERT_TRUE(timecode_parse(text, fields)) << text;
        int64_t back = -1;
        // ASSERT stops at the first label that fails, instead of repeating the failure for
        // thousands of frames.
        ASSERT_TRUE(timecode_frames_of(df, fields, &back)) << text;
        ASSERT_EQ(back, frames) << text;
    }
    int fields[4];
    int64_t frames;
    // 4403 seconds at 25 a second, plus 18, is frame 110093.
    ASSERT_TRUE(timecode_parse("01:13:23:18", fields));
    ASSERT_TRUE(timecode_frames_of(pal, fields, &frames));
    EXPECT_EQ(frames, (3600 + 13 * 60 + 23) * 25 + 18);
    // Labels the rate has not.
    ASSERT_TRUE(timecode_parse("00:00:00:25", fields));
    // Parsing knows no rate, so frame 25 passes there and is refused here, where 25 fps ends at
    // 24.
    EXPECT_FALSE(timecode_frames_of(pal, fields, &frames));
    ASSERT_TRUE(timecode_parse("00:01:00;01", fields));
    EXPECT_FALSE(timecode_frames_of(df, fields, &frames));  // left out
    ASSERT_TRUE(timecode_parse("00:10:00;01", fields));
    EXPECT_TRUE(timecode_frames_of(df, fields, &frames));
    EXPECT_EQ(frames, 17983);
    timecode_rate unknown;
    // A 0/0 rate yields fps 0. The fields still hold the label df has just accepted, so the
    // refusal below is due to the rate.
    timecode_rate_of(0, 0, &unknown);
    EXPECT_EQ(unknown.fps, 0);
    EXPECT_FALSE(timecode_frames_of(unknown, fields, &frames));
}

TEST(Timecode, TextOfRatesAndLabels) {
    int64_t num, den;
    EXPECT_TRUE(timecode_parse_rate("25", &num, &den));
    EXPECT_TRUE(num == 25 && den == 1);
    EXPECT_TRUE(timecode_parse_rate("30000/1001", &num, &den));
    EXPECT_TRUE(num == 30000 && den == 1001);
    // Zero on either side, signs, spaces, decimals, a missing half, trailing characters and an
    // oversized number must all be refused.
    for (const char* bad : {"", "0", "25/0", "-25", "25/", "/2", "2.5", "25x", "99999999999", " 25"})
        EXPECT_FALSE(timecode_parse_rate(bad, &num, &den)) << bad;
    int fields[4];
    // The last separator may be a colon, semicolon or point.
    for (const char* good : {"00:00:00:00", "23:59:59:29", "10:00:00;00", "01:02:03.04"})
        EXPECT_TRUE(timecode_parse(good, fields)) << good;
    // Hour 24 is refused here, although a label wraps to 00 after a day.
    for (const char* bad : {"", "1:02:03:04", "24:00:00:00", "00:60:00:00", "00:00:60:00", "00;00:00:00",
                            "00:00:00:00:00", "00:00:00", "00:00:00:0x", "aa:bb:cc:dd"})
        EXPECT_FALSE(timecode_parse(bad, fields)) << bad;
}

}  // namespace
