// The report page: HTML with its style inline, the timeline as inline SVG
// and the pictures as PNG data, so that it opens anywhere on its own.
#include "html_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "plivan.h"
#include "version.h"

namespace {

// Makes one pass over the bytes, so the ampersand of an entity just written is not escaped again:
// a<b gives a&lt;b. Other bytes, those of UTF-8 among them, go through as they are. The result can
// stand in text or between double quotes; a single quote is left alone, so an attribute that takes
// it must use double quotes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Three bytes become four digits of six bits, highest first: Man is 0x4D616E, whose digits 19, 22,
// 5 and 46 give TWFu. An empty string gives an empty one.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts come before the shifts because char may be signed: a byte from 0x80 up would
        // otherwise spread its sign over the bits of the bytes before it.
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[v >> shift & 63];
    }
    // One or two bytes remain, the missing ones counting as zero bits, and = fills the group up to
    // four: M gives TQ== and Ma gives TWE=.
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += two ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Images are numbered from 1 here, as in the events; a caller with an index from 0 adds one first.
std::string label_of(const html_page& page, int64_t image) {
    return image_label(page.rate, page.start, image);
}

// Fixed decimals, never an exponent. A number too long for the buffer is cut short, not written
// past its end.
std::string figure(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The worst event: of those that fail the run, the one that covered the
// most of an image (the first of equals); null when none.
const qc_event* worst_event(const event_log& log) {
    const qc_event* worst = nullptr;
    for (int64_t i = 0; i < log.count; ++i) {
        const qc_event& e = log.ended[i];
        // The strict comparison is what keeps the earlier of two events with equal areas. The
        // pointer returned leads into the log's own array and holds only while that array stays in
        // place.
        if (!e.ignored && (!worst || e.largest_area > worst->largest_area)) worst = &e;
    }
    return worst;
}

// The timeline: the area out of each test over the programme, as many
// points across as there are images up to 1,000 (each the most of the
// images it stands for), with the tolerance dashed and timecodes below.
std::string timeline_svg(const html_page& page) {
    // The areas lie three to an image (composite, RGB, luma), already in percent, with -1 where a
    // test gave no figure.
    const html_timeline& t = *page.timeline;
    const int width = 1000, height = 260, left = 60, right = 20, top = 14, bottom = 40;
    const int64_t points = t.count < 1000 ? t.count : 1000;
    // The scale's top starts above zero, so the divisions by it below are sound even when nothing
    // is out. With a tolerance of 2 it starts at 2.5, which puts the dashed line at four fifths of
    // the height unless a larger area raises the top. The -1 entries can't raise it.
    double most = page.tolerance > 0 ? page.tolerance * 1.25 : 1.0;
    for (int64_t i = 0; i < t.count * 3; ++i) most = t.area[i] > most ? t.area[i] : most;
    const double plot_w = width - left - right, plot_h = height - top - bottom;
    std::string svg = "<svg width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" role=\"img\" aria-label=\"area out per test\">\n";
    svg += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
           figure(plot_w, 0) + "\" height=\"" + figure(plot_h, 0) + "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
    for (int k = 0; k <= 4; ++k) {  // the area's scale
        // SVG's y grows downwards, so heights are taken off the plot's bottom edge; the 4 added to
        // y below lowers the text's baseline to centre it on its value.
        const double v = most * k / 4.0, y = top + plot_h - plot_h * k / 4.0;
        svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + figure(y + 4, 1) +
               "\" text-anchor=\"end\" font-size=\"11\">" + figure(v, most < 4 ? 2 : 1) + " %</text>\n";
    }
    if (page.tolerance > 0) {
        const double y = top + plot_h - plot_h * page.tolerance / most;
        svg += "<line x1=\"" + std::to_string(left) + "\" x2=\"" + figure(left + plot_w, 0) + "\" y1=\"" +
               figure(y, 1) + "\" y2=\"" + figure(y, 1) + "\" stroke=\"#c62828\" stroke-dasharray=\"6 4\"/>\n";
    }
    if (t.count > 0) {
        for (int k = 0; k <= 4; ++k) {  // timecodes (or image numbers) across
            const int64_t image = 1 + (t.count - 1) * k / 4;
            // Placed by the image's number and not by k, since the division above rounds down: the
            // label then stands under the image it names. Of 101 images, k = 1 names image 26, at
            // 60 + 920 * 25 / 100 = 290. A single image would divide by zero, hence the test.
            const double x = left + (t.count > 1 ? plot_w * static_cast<double>(image - 1) / (t.count - 1) : 0.0);
            const char* anchor = k == 0 ? "start" : k == 4 ? "end" : "middle";
            svg += "<text x=\"" + figure(x, 1) + "\" y=\"" + std::to_string(height - bottom + 16) +
                   "\" text-anchor=\"" + anchor + "\" font-size=\"11\">" + escaped(label_of(page, image)) +
                   "</text>\n";
        }
        static const char* const colours[3] = {"#ef6c00", "#c62828", "#1565c0"};
        static const char* const names[3] = {"composite", "RGB", "luma"};
        // The order of these three tables must match that of the areas html_timeline_add stores,
        // as c indexes all of them.
        const bool shown[3] = {page.tests.composite, page.tests.rgb, page.tests.luma};
        int legend = 0;
        for (int c = 0; c < 3; ++c) {
            if (!shown[c]) continue;
            std::string line;
            for (int64_t p = 0; p < points; ++p) {
                // The ranges meet without gap or overlap, so no image is missed: 2,500 images on
                // 1,000 points give 0 to 2, 2 to 5 and so on, the end excluded. Points never
                // outnumber images, so no range is empty.
                const int64_t from = t.count * p / points, to = t.count * (p + 1) / points;
                // Starting from zero draws an image marked -1 on the base line, not below the
                // plot.
                double v = 0.0;
                for (int64_t i = from; i < to; ++i) v = t.area[3 * i + c] > v ? t.area[3 * i + c] : v;
                const double x = left + (points > 1 ? plot_w * p / (points - 1) : 0.0);
                line += figure(x, 1) + "," + figure(top + plot_h - plot_h * v / most, 1) + " ";
            }
            svg += std::string("<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"") + colours[c] +
                   "\" points=\"" + line + "\"/>\n";
            // The legend counts only the tests drawn, so its entries close up when one is left
            // out.
            svg += "<text x=\"" + std::to_string(left + 10 + 110 * legend++) + "\" y=\"" +
                   std::to_string(height - 6) + "\" font-size=\"12\" fill=\"" + colours[c] + "\">&#9632; " +
                   names[c] + "</text>\n";
        }
    }
    return svg + "</svg>\n";
}

// A null picture gives an empty string, so the caller can join both pictures without asking. The
// name goes into the markup unescaped and must hold no special characters.
std::string picture_img(const picture* p, const char* what) {
    if (!p) return "";
    if (!picture_png_built())
        return std::string("<p>The ") + what + " is left out: this tvlegal was built without zlib, for PNG.</p>\n";
    std::string png;
    picture_png(*p, &png);
    return std::string("<figure><img alt=\"") + what + "\" width=\"" + std::to_string(p->width) + "\" height=\"" +
           std::to_string(p->height) + "\" src=\"data:image/png;base64," + base64(png) + "\"><figcaption>" + what +
           "</figcaption></figure>\n";
}

}  // namespace

void html_timeline_add(html_timeline* timeline, const image_stats& stats, const report_tests& tests) {
    if (timeline->count == timeline->room) {
        // Room is counted in images, three floats each, and doubles (1,024, 2,048, 4,096), which
        // keeps the copying in proportion to the images added.
        const int64_t room = timeline->room ? 2 * timeline->room : 1024;
        float* more = static_cast<float*>(pm_alloc(static_cast<size_t>(room) * 3, sizeof(float), "the timeline"));
        if (timeline->count) std::memcpy(more, timeline->area, static_cast<size_t>(timeline->count) * 3 * sizeof(float));
        pm_free(timeline->area);
        timeline->area = more;
        timeline->room = room;
    }
    const double pixels = static_cast<double>(static_cast<int64_t>(stats.cols) * stats.rows);
    // Taken only after the growth above, which may have moved the array.
    float* a = timeline->area + 3 * timeline->count++;
    const gamut_stats& g = stats.gamut;
    // Percent of the image's pixels: 20,736 out of 1920 by 1080 give 1.0. The -1 keeps a test not
    // run, or an image without pixels, apart from one with nothing out.
    a[0] = tests.composite && pixels > 0 ? static_cast<float>(100.0 * (stats.above + stats.below) / pixels) : -1.0f;
    // A pixel with several of R, G and B out counts once in rgb_out, so this can't pass 100.
    a[1] = tests.rgb && g.measured && pixels > 0 ? static_cast<float>(100.0 * g.rgb_out / pixels) : -1.0f;
    a[2] = tests.luma && g.measured && pixels > 0 ? static_cast<float>(100.0 * g.luma_out / pixels) : -1.0f;
}

// Clearing the counts along with the pointer leaves an empty timeline, which the next add
// allocates afresh.
void html_timeline_free(html_timeline* timeline) {
    pm_free(timeline->area);
    *timeline = html_timeline{};
}

// The events and the timeline must not be null; the input's name and either picture may be. Names,
// labels and units from outside go through escaped before they join the page.
void html_report_write(const html_page& page, pm_whole_file* file) {
    const std::string input = page.input ? page.input : "standard input";
    // Not judged comes first: failed has no say in a run without a verdict.
    const char* verdict = !page.judged ? "NOT JUDGED" : page.failed ? "FAILED" : "PASSED";
    const char* colour = !page.judged ? "#616161" : page.failed ? "#c62828" : "#2e7d32";
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>tvlegal: " +
                    escaped(input) + " " + verdict + "</title>\n";
    h += "<style>\nbody{font-family:sans-serif;margin:24px;color:#212121;max-width:1100px}\n"
         ".verdict{color:#fff;font-size:40px;font-weight:bold;padding:18px 24px;border-radius:6px}\n"
         ".worst{font-size:18px;margin:12px 0}\n"
         "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #bbb;padding:3px 6px;text-align:left}\n"
         "th{background:#eee}tr.ignored{color:#888}figure{display:inline-block;margin:8px}\n</style>\n</head>\n<body>\n";
    h += std::string("<div class=\"verdict\" style=\"background:") + colour + "\">" + verdict + "</div>\n";
    h += "<p><b>" + escaped(input) + "</b>: " + std::to_string(page.images) + " images, " +
         std::to_string(page.failing) + " failing. " + escaped(page.judged_by) + "</p>\n";
    if (!page.judged) h += "<p>No tolerance and no --min-duration were given: the run gives no verdict.</p>\n";
    const event_log& log = *page.events;
    // Chosen from the log alone, so a worst event can be shown under any verdict.
    const qc_event* worst = worst_event(log);
    if (worst)
        h += "<p class=\"worst\">Worst event: " +
             escaped(event_text(*worst, page.wording, label_of(page, worst->first), label_of(page, worst->last),
                                label_of(page, worst->worst_image))) +
             "</p>\n";
    else
        h += "<p class=\"worst\">No event fails the run.</p>\n";
    h += "<h2>Events</h2>\n";
    if (log.count == 0) {
        h += "<p>None.</p>\n";
    } else {
        h += "<table>\n<tr><th>#</th><th>test</th><th>channel</th><th>direction</th><th>from</th><th>to</th>"
             "<th>frames</th><th>worst</th><th>limit</th><th>at</th><th>largest area</th><th></th></tr>\n";
        for (int64_t i = 0; i < log.count; ++i) {
            const qc_event& e = log.ended[i];
            const char *test, *channel, *direction, *unit;
            event_kind_names(e.kind, &test, &channel, &direction);
            double value, limit;
            event_values(e, page.wording, &value, &limit, &unit);
            // Each row must keep the twelve cells of the header above, in its order. First and
            // last are both part of an event, so images 10 to 14 make 5 frames. The largest area
            // is a fraction here, unlike the timeline's percentages, hence the factor of 100.
            h += std::string("<tr") + (e.ignored ? " class=\"ignored\"" : "") + "><td>" + std::to_string(i + 1) +
                 "</td><td>" + test + "</td><td>" + channel + "</td><td>" + direction + "</td><td>" +
                 escaped(label_of(page, e.first)) + "</td><td>" + escaped(label_of(page, e.last)) + "</td><td>" +
                 std::to_string(e.last - e.first + 1) + "</td><td>" + figure(value, 2) + " " + escaped(unit) +
                 "</td><td>" + figure(limit, 2) + " " + escaped(unit) + "</td><td>" +
                 escaped(label_of(page, e.worst_image)) + "</td><td>" + figure(100.0 * e.largest_area, 2) +
                 " %</td><td>" + (e.ignored ? "ignored" : "") + "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "<h2>Area out per test</h2>\n" + timeline_svg(page);
    if (page.arrowhead || page.diamond) h += "<h2>Gamut</h2>\n";
    h += picture_img(page.arrowhead, "arrowhead") + picture_img(page.diamond, "diamond");
    h += std::string("<p style=\"color:#888;font-size:12px\">tvlegal ") + TVLEGAL_VERSION + "</p>\n</body>\n</html>\n";
    // The file is opened only once the whole page stands in memory.
    FILE* out = pm_whole_file_open(file);
    std::fwrite(h.data(), 1, h.size(), out);
    pm_whole_file_close(file);
}
