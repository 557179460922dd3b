#!/usr/bin/env python3
"""Events, the JSON report and the active area, on programmes made here.

A 150-frame YUV4MPEG2 programme, grey but for a flash of red for 3 frames
from frame 10, a super-white title held for 2 s from frame 40 and one frame
of illegal blue at frame 120, at 25 frames a second and at 29.97 drop frame
(starting at 00:00:59;20, so that the flash crosses the minute's dropped
labels). The events must come out with the right timecodes, lengths, worst
values (worked out here from BT.601's formulas) and channels;
--min-duration=4 must ignore the flash and the blue frame and keep the
title; the JSON document must parse and hold every key of the README's
schema with its type; a letterboxed or pillarboxed stream judged within
its active area (given, or found) must give the figures and the pixels of
the crop alone, its bars as read; bad values of the new options must give
one line naming the option and status 1.

Usage: events.py TVLEGAL README.md
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

TVLEGAL = os.path.realpath(sys.argv[1])
README = os.path.realpath(sys.argv[2])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


W, H = 64, 36
FLASH = (8, 20, 8, 30, 81, 40, 255)  # rows, columns, Y, Cb, Cr: red past every limit
TITLE = (24, 30, 10, 50, 250, 128, 128)  # a white above 100 %
BLUE = (0, 10, 40, 60, 30, 255, 110)


def programme(rate, title_frames, frames=150):
    out = bytearray(b"YUV4MPEG2 W%d H%d F%s Ip A1:1 C444 XCOLORRANGE=LIMITED\n" % (W, H, rate.encode()))
    for f in range(frames):
        planes = [bytearray([60] * (W * H)), bytearray([128] * (W * H)), bytearray([128] * (W * H))]
        boxes = []
        if 10 <= f < 13:
            boxes.append(FLASH)
        if 40 <= f < 40 + title_frames:
            boxes.append(TITLE)
        if f == 120:
            boxes.append(BLUE)
        for r0, r1, c0, c1, y, cb, cr in boxes:
            for r in range(r0, r1):
                for c in range(c0, c1):
                    for plane, v in zip(planes, (y, cb, cr)):
                        plane[r * W + c] = v
        out += b"FRAME\n" + planes[0] + planes[1] + planes[2]
    return bytes(out)


def rgb_percent(y, cb, cr):
    """R, G, B and Y of limited-range BT.601 samples, in percent."""
    yl = (y - 16) / 219
    cbl = (cb - 128) / 224
    crl = (cr - 128) / 224
    r = yl + 1.402 * crl
    b = yl + 1.772 * cbl
    g = (yl - 0.299 * r - 0.114 * b) / 0.587
    return [100 * v for v in (r, g, b, yl)]


def label(frame, fps, drop):
    """SMPTE 12M label of a frame count, worked out apart from the program."""
    if drop:
        per10 = 10 * 60 * fps - 9 * drop
        d, m = divmod(frame, per10)
        frame += 9 * drop * d + (drop * ((m - drop) // (60 * fps - drop)) if m >= drop else 0)
    ff = frame % fps
    s = frame // fps
    return "%02d:%02d:%02d%s%02d" % (s // 3600 % 24, s // 60 % 60, s % 60, ";" if drop else ":", ff)


def run(args, stdin_bytes, cwd):
    p = subprocess.run([TVLEGAL] + args, input=stdin_bytes, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def readme_schema():
    """(key, type) of each row of the README's table of the JSON report."""
    text = open(README, encoding="utf-8").read()
    section = text.split("### Events, and the report as JSON", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        m = re.match(r"^\| (`[^|]+`) \| ([^|]+) \|", line)
        if not m:
            continue
        for key in re.findall(r"`([^`]+)`", m.group(1)):
            if key.endswith("..."):
                continue
            rows.append((key, m.group(2).strip()))
        if "..." in m.group(1):  # r_low ... y_high: every channel and side between
            first, last = re.findall(r"`images\[\]\.(\w+)`", m.group(1))
            names = ["%s_%s" % (c, s) for c in "rgby" for s in ("low", "high")] if first.endswith(("low", "high")) \
                else ["%s_%s" % (c, s) for c in "rgby" for s in ("min", "max")]
            rows += [("images[]." + n, m.group(2).strip()) for n in names]
    return rows


def type_ok(value, type_text):
    kinds = {"string": str, "integer": int, "number": (int, float), "boolean": bool, "object": dict,
             "array of objects": list, "array of strings": list}
    allowed = [t.strip() for t in type_text.split(" or ")]
    if value is None:
        return "null" in allowed
    for t in allowed:
        if t == "null":
            continue
        if t in ("integer", "number") and isinstance(value, bool):
            continue
        if isinstance(value, kinds[t]):
            if t == "array of strings" and not all(isinstance(v, str) for v in value):
                continue
            if t == "array of objects" and not all(isinstance(v, dict) for v in value):
                continue
            return True
    return False


def check_schema(doc, what):
    schema = readme_schema()
    check(len(schema) > 40, "the README's schema table was found (%d keys)" % len(schema))
    for key, type_text in schema:
        parts = key.split(".")
        holders = [doc]
        for part in parts:
            nxt = []
            for h in holders:
                name = part[:-2] if part.endswith("[]") else part
                if not isinstance(h, dict) or name not in h:
                    check(False, "%s: key %s is there" % (what, key))
                    nxt = []
                    break
                v = h[name]
                nxt += v if part.endswith("[]") else [v]
            holders = nxt
        for v in holders:
            if not type_ok(v, type_text):
                check(False, "%s: %s is %s (got %r)" % (what, key, type_text, v))
                break


def event_set(doc):
    return {(e["test"], e["channel"], e["direction"], e["first_image"], e["last_image"]): e for e in doc["events"]}


def main():
    work = tempfile.mkdtemp()
    for rate, fps, drop, start in (("25:1", 25, 0, None), ("30000:1001", 30, 2, "00:00:59;20")):
        title_frames = 2 * fps  # 2 s
        data = programme(rate, title_frames)
        first_frame = 0 if start is None else 59 * 30 + 20
        tc = lambda image: label(first_frame + image - 1, fps, drop)
        extra = [] if start is None else ["--start-timecode=" + start]
        flash, title_last, blue = (11, 13), 40 + title_frames, 121  # images, from 1

        # R 103: channels and filtered extremes (the inside of each box is
        # its own level after the filter).
        status, out, err = run(["--ebu-r103", "-v", "--report=r.json"] + extra, data, work)
        check(status == 2, "%s: --ebu-r103 fails the programme (status %d: %s)" % (rate, status, err))
        doc = json.load(open(os.path.join(work, "r.json")))
        check_schema(doc, rate + " --ebu-r103")
        events = event_set(doc)
        fr, fg, fb, fy = rgb_percent(*FLASH[4:])
        tr = rgb_percent(*TITLE[4:])[0]
        br, bg, bb, by = rgb_percent(*BLUE[4:])
        expected = {
            ("rgb", "red", "high", flash[0], flash[1]): fr,
            ("rgb", "blue", "low", flash[0], flash[1]): fb,
            ("rgb", "red", "high", 41, title_last): tr,
            ("rgb", "green", "high", 41, title_last): tr,
            ("rgb", "blue", "high", 41, title_last): tr,
            ("luma", "luma", "high", 41, title_last): tr,
            ("rgb", "green", "low", blue, blue): bg,
            ("rgb", "blue", "high", blue, blue): bb,
        }
        check(set(events) == set(expected), "%s: R 103 events %s, expected %s" % (rate, sorted(events), sorted(expected)))
        for key, worst in expected.items():
            e = events.get(key)
            if not e:
                continue
            check(abs(e["worst"] - worst) < 0.006, "%s: %s worst %.2f, expected %.4f" % (rate, key, e["worst"], worst))
            check(e["frames"] == key[4] - key[3] + 1, "%s: %s length" % (rate, key))
            check(e["first_timecode"] == tc(key[3]) and e["last_timecode"] == tc(key[4]),
                  "%s: %s timecodes %s to %s, expected %s to %s" % (rate, key, e["first_timecode"],
                                                                   e["last_timecode"], tc(key[3]), tc(key[4])))
            check(e["worst_timecode"] == tc(e["worst_image"]), "%s: %s worst's timecode" % (rate, key))
            check(not e["ignored"], "%s: %s not ignored without --min-duration" % (rate, key))
            check(e["unit"] == "%" and e["limit"] == (105.0 if key[2] == "high" else -5.0), "%s: %s limit" % (rate, key))
            line = [l for l in err.splitlines() if l == "tvlegal: " + e["text"]]
            check(len(line) == 1, "%s: --verbose gives the line of %s" % (rate, key))
        for key, e in events.items():  # the largest area is the images' largest share of its kind
            column = {"red": "r", "green": "g", "blue": "b", "luma": "y"}[key[1]] + "_" + key[2]
            shares = [i[column] for i in doc["images"][key[3] - 1:key[4]]]
            check(e["largest_area_percent"] == max(shares), "%s: %s area %s, images %s" % (rate, key, e, shares))
        check(doc["run"]["rate"] == rate.replace(":", "/") and doc["run"]["drop_frame"] == bool(drop),
              "%s: the run's rate" % rate)
        check(doc["verdict"]["failed"] and doc["verdict"]["exit_status"] == 2 and doc["verdict"]["judged"],
              "%s: the verdict" % rate)
        check(len(doc["images"]) == 150 and doc["images"][10]["fails"] and not doc["images"][0]["fails"],
              "%s: the images' records" % rate)
        # An image fails by a test's own area: over R 103's 1 %.
        check(all(i["fails"] == (i["rgb_area"] > 1 or i["luma_area"] > 1) and i["composite_area"] is None and
                  i["rgb_area"] >= max(i["r_low"], i["r_high"], i["b_low"]) for i in doc["images"]),
              "%s: each test's area gives the image's verdict" % rate)
        want = "tvlegal: RGB GAMUT ERROR (HIGH, RED) %s to %s (3 frames): worst %.2f %% (limit 105 %%, filtered) " \
               "at %s; largest area %.2f %%." % (tc(11), tc(13), fr, tc(11), doc["images"][10]["r_high"])
        check(want in err.splitlines(), "%s: the flash's line reads %r" % (rate, want))

        # --min-duration=4: the title alone fails the run.
        status, out, err = run(["--ebu-r103", "--min-duration=4", "--report=m.json"] + extra, data, work)
        doc = json.load(open(os.path.join(work, "m.json")))
        kept = sorted(k for k, e in event_set(doc).items() if not e["ignored"])
        check(status == 2 and all(k[3] == 41 and k[4] == title_last for k in kept) and len(kept) == 4,
              "%s: --min-duration=4 keeps the title's events alone (status %d, %s)" % (rate, status, kept))
        check(doc["verdict"]["ignored_events"] == 4 and doc["run"]["min_duration"] == 4,
              "%s: four events ignored" % rate)
        short = programme(rate, 3)  # the title for 3 frames: nothing lasts 4
        status, out, err = run(["--ebu-r103", "--min-duration=4", "-v"] + extra, short, work)
        check(status == 0 and "ignored (shorter than --min-duration=4)" in err,
              "%s: a programme of short events passes --min-duration=4 (status %d)" % (rate, status))

        # The composite test: the title is a grey, Y + S is its luma.
        status, out, err = run(["-v", "--report=c.json"] + extra, data, work)
        check(status == 0, "%s: no verdict without a tolerance (status %d)" % (rate, status))
        doc = json.load(open(os.path.join(work, "c.json")))
        check_schema(doc, rate + " composite")
        events = event_set(doc)
        kinds = sorted((k[2], k[3], k[4]) for k in events)
        check(kinds == [("above", 11, 13), ("above", 41, title_last), ("below", 121, 121)],
              "%s: composite events %s" % (rate, kinds))
        e = events.get(("composite", None, "above", 41, title_last))
        check(e is not None and abs(e["worst"] - 100 * (250 - 16) / 219) < 0.006 and e["unit"] == "IRE",
              "%s: the title's peak in IRE" % rate)
        peaks = [i["peak"] for i in doc["images"][10:13]]
        e = events.get(("composite", None, "above", 11, 13))
        check(e is not None and e["worst"] == max(peaks), "%s: the flash's worst is its images' peak" % rate)
        status, out, err = run(["-v", "--pal", "--report=pal.json"] + extra, data, work)
        doc = json.load(open(os.path.join(work, "pal.json")))
        units = {e["unit"] for e in doc["events"]}
        check(units == {"mV"} or not doc["events"], "%s: PAL's events are in mV (%s)" % (rate, units))

    # The events' worst values are the same whether a run finds the frames'
    # peaks and troughs for a report, for the arrowhead (every pixel), or
    # for the events alone (--verbose: the illegal pixels, blocks met before
    # included). Random samples hold pixels above and below at once.
    import random
    rnd = random.Random(7)
    for space, depth in (("420jpeg", 8), ("422p10", 10)):
        w, h = 34, 18
        chroma = (w // 2) * (h // 2 if space == "420jpeg" else h)
        top = (1 << depth) - 1
        stream = bytearray(b"YUV4MPEG2 W%d H%d F25:1 It C%s\n" % (w, h, space.encode()))
        blocks = [[rnd.randint(0, top) for _ in range(w * h + 2 * chroma)] for _ in range(3)]
        for f in range(12):
            samples = blocks[f % 3] if f % 4 else [min(top, v + f) for v in blocks[0]]
            stream += b"FRAME\n" + b"".join(v.to_bytes(depth // 8 + (depth > 8), "little") if depth > 8
                                             else bytes([v]) for v in samples)
        lines = []
        for args in (["-v"], ["-v", "--report=x.csv"], ["-v", "--arrowhead=x.ppm"], ["-v", "--pal"],
                     ["-v", "--pal", "--report=x.csv"]):
            status, out, err = run(args, bytes(stream), work)
            lines.append(err[err.index("Judged by"):])
        check(lines[0] == lines[1] == lines[2] and lines[3] == lines[4] and "(LOW)" in lines[0],
              "%s: the events are the same with or without a report or the arrowhead" % space)

    # --active-area: a letterboxed or pillarboxed programme gives the
    # figures and the pixels of its active area alone, and its bars come
    # out as read; auto finds the bars (black within a few codes) frame by
    # frame, as the area given.
    for space, depth, inter, area in (("420jpeg", 8, "t", (40, 16, 0, 4)), ("422p10", 10, "p", (28, 28, 6, 0)),
                                      ("444", 8, "p", (37, 13, 3, 9))):
        W2, H2 = 40, 28
        aw, ah, ax, ay = area
        sx = 1 if space != "444" else 0
        sy = 1 if space == "420jpeg" else 0
        cw, ch = W2 >> sx, H2 >> sy
        top = (1 << depth) - 1
        width = 2 if depth > 8 else 1
        black, neutral = 16 << (depth - 8), 128 << (depth - 8)

        def plane(w, h, inside, lo_x, lo_y, hi_x, hi_y, bar):
            return [inside() if lo_x <= c < hi_x and lo_y <= r < hi_y else bar() for r in range(h) for c in range(w)]

        def pack(samples):
            return b"".join(v.to_bytes(width, "little") for v in samples)

        full = bytearray(b"YUV4MPEG2 W%d H%d F25:1 I%s C%s\n" % (W2, H2, inter.encode(), space.encode()))
        crop = bytearray(b"YUV4MPEG2 W%d H%d F25:1 I%s C%s\n" % (aw, ah, inter.encode(), space.encode()))
        for f in range(6):
            noise = (lambda: black + rnd.randint(0, 3 << (depth - 8))) if f % 2 else (lambda: black)
            cnoise = (lambda: neutral + rnd.randint(-3, 3)) if f % 2 else (lambda: neutral)
            y = plane(W2, H2, lambda: rnd.randint(0, top), ax, ay, ax + aw, ay + ah, noise)
            cb = plane(cw, ch, lambda: rnd.randint(0, top), ax >> sx, ay >> sy, (ax + aw + sx) >> sx,
                       (ay + ah + sy) >> sy, cnoise)
            cr = plane(cw, ch, lambda: rnd.randint(0, top), ax >> sx, ay >> sy, (ax + aw + sx) >> sx,
                       (ay + ah + sy) >> sy, cnoise)
            full += b"FRAME\n" + pack(y) + pack(cb) + pack(cr)
            acw, ach = (aw + sx) >> sx, (ah + sy) >> sy
            crop += b"FRAME\n" + pack([y[(ay + r) * W2 + ax + c] for r in range(ah) for c in range(aw)]) + \
                pack([cb[((ay >> sy) + r) * cw + (ax >> sx) + c] for r in range(ach) for c in range(acw)]) + \
                pack([cr[((ay >> sy) + r) * cw + (ax >> sx) + c] for r in range(ach) for c in range(acw)])
        given = "--active-area=%dx%d+%d+%d" % area
        status, out, err = run([given, "--report=area.json"], bytes(full), work)
        doc = json.load(open(os.path.join(work, "area.json")))
        check(doc["run"]["active_area"] == given.split("=")[1] and doc["run"]["width"] == W2 and
              doc["images"][0]["width"] == aw, "%s: the JSON report names the area" % space)
        for opts in ([], ["--ebu-r103"], ["--safe-upsampling", "--ensure-legal"], ["--threads=2"]):
            st_c, out_c, err_c = run(opts + ["--report=crop.csv"], bytes(crop), work)
            st_g, out_g, err_g = run(opts + [given, "--report=given.csv"], bytes(full), work)
            st_a, out_a, err_a = run(opts + ["--active-area=auto", "--report=auto.csv"], bytes(full), work)
            what = "%s %s" % (space, " ".join(opts))
            check(st_c == st_g == st_a and err_g == "" and err_a == "", "%s: status and no messages (%s)" % (what, err_a))
            reports = [open(os.path.join(work, n)).read() for n in ("crop.csv", "given.csv", "auto.csv")]
            check(reports[0] == reports[1] == reports[2] and reports[0].count("\n") == 7,
                  "%s: the area's report is the crop's" % what)
            check(out_g == out_a, "%s: auto finds the area given" % what)
            # The area's pixels are the crop's output; the bars as read.
            frames_in, frames_g, frames_c = (x.split(b"FRAME\n")[1:] for x in (bytes(full), out_g, out_c))
            same_area = same_bars = True
            for fin, fg, fc in zip(frames_in, frames_g, frames_c):
                ys = [fg[i * width:(i + 1) * width] for i in range(W2 * H2)]
                ys_in = [fin[i * width:(i + 1) * width] for i in range(W2 * H2)]
                area_y = b"".join(ys[(ay + r) * W2 + ax + c] for r in range(ah) for c in range(aw))
                same_area &= area_y == fc[:aw * ah * width]
                same_bars &= all(ys[i] == ys_in[i] for i in range(W2 * H2)
                                 if not (ax <= i % W2 < ax + aw and ay <= i // W2 < ay + ah))
            check(same_area and same_bars, "%s: area as the crop, bars as read" % what)
        bad = ["--active-area=%dx%d+%d+%d" % (W2 - ax + 2, ah, ax, ay)]
        if sx:
            bad.append("--active-area=%dx%d+%d+%d" % (aw - 2, ah, ax + 1, ay))
        if space == "420jpeg":
            bad.append("--active-area=%dx%d+%d+%d" % (aw, ah - 4, ax, ay + 2))  # a field's blocks split
        for b in bad:
            status, out, err = run([b], bytes(full), work)
            check(status == 1 and out == b"" and len(err.splitlines()) == 1 and "--active-area" in err,
                  "%s %s: one line naming the option, status 1 (%d %r)" % (space, b, status, err))

    # Light in cd/m² (--transfer=pq|hlg): each frame's brightest pixel and
    # average, and the run's MaxCLL and MaxFALL, worked out here from ST 2084
    # and BT.2100 (the BT.2020 matrix, 4:2:2 chroma shared by two pixels).
    from hdr_formulas import P2020, P3, P709, convert, hlg, pq, rgb2020

    hw, hh = 6, 2
    hdr = bytearray(b"YUV4MPEG2 W%d H%d F25:1 Ip C422p10 XCOLORRANGE=LIMITED\n" % (hw, hh))
    frames = []
    for f in range(4):
        ys = [rnd.randint(0, 1023) for _ in range(hw * hh)]
        cbs = [rnd.randint(0, 1023) for _ in range(hw * hh // 2)]
        crs = [rnd.randint(0, 1023) for _ in range(hw * hh // 2)]
        if f == 1:
            ys, cbs, crs = [502] * (hw * hh), [512] * (hw * hh // 2), [512] * (hw * hh // 2)  # PQ's 92.25 cd/m²
        frames.append([rgb2020(ys[i], cbs[i // 2], crs[i // 2]) for i in range(hw * hh)])
        hdr += b"FRAME\n" + b"".join(v.to_bytes(2, "little") for v in ys + cbs + crs)
    for args, light in ((["--transfer=pq"], lambda p_: pq(max(p_))),
                        (["--transfer=hlg"], lambda p_: max(hlg(p_, 1000))),
                        (["--transfer=hlg", "--display-peak=4000"], lambda p_: max(hlg(p_, 4000)))):
        status, out, err = run(args + ["-v", "--report=light.json"], bytes(hdr), work)
        doc = json.load(open(os.path.join(work, "light.json")))
        per_frame = [[light(p_) for p_ in fr] for fr in frames]
        good = status == 0 and len(doc["images"]) == 4
        for rec, lights in zip(doc["images"], per_frame):
            good &= abs(rec["max_light"] - max(lights)) < 0.006 and \
                abs(rec["average_light"] - sum(lights) / len(lights)) < 0.006
        cll = max(max(l) for l in per_frame)
        fall = max(sum(l) / len(l) for l in per_frame)
        good &= abs(doc["verdict"]["max_cll"] - cll) < 0.006 and abs(doc["verdict"]["max_fall"] - fall) < 0.006
        check(good and "--max-cll=%d,%d" % (round(cll), round(fall)) in err and doc["run"]["matrix"] == "2020",
              "%s: light, MaxCLL %.2f and MaxFALL %.2f (%s)" % (args, cll, fall,
                                                               [(i["max_light"], i["average_light"]) for i in doc["images"]]))
    check(abs(pq(0.5) - 92.2457) < 0.001, "the PQ formula of this test")

    # --max-nits: a test of light, judging alone unless other tests are
    # named; its area and the tolerance give the images' verdicts, and its
    # events are worded as the others. It dims the pixels above to the
    # bound: judged again here, none is above, and the blocks with no pixel
    # above come out as read.
    lights = [[pq(max(p_)) for p_ in fr] for fr in frames]
    status, out, err = run(["--transfer=pq", "--max-nits=400", "-v", "--report=nits.json"], bytes(hdr), work)
    doc = json.load(open(os.path.join(work, "nits.json")))
    areas = [round(100 * sum(l > 400 for l in fr) / len(fr), 2) for fr in lights]
    check(doc["run"]["tests"] == ["light"] and doc["run"]["max_nits"] == 400 and
          [i["light_area"] for i in doc["images"]] == areas and
          [i["fails"] for i in doc["images"]] == [a > 0 for a in areas],
          "--max-nits=400: its areas (%s, %s)" % ([i["light_area"] for i in doc["images"]], areas))

    def frames_of(data, n):
        words = []
        for f in data.split(b"FRAME\n")[1:]:
            w_ = [int.from_bytes(f[i:i + 2], "little") for i in range(0, len(f), 2)]
            words.append((w_[:n], w_[n:n + n // 2], w_[n + n // 2:]))
        return words

    good, dimmed = len(out) == len(hdr), 0
    for (ys, cbs, crs), (ys0, cbs0, crs0) in zip(frames_of(out, hw * hh), frames_of(bytes(hdr), hw * hh)):
        for b_ in range(hw * hh // 2):
            before = [pq(max(rgb2020(ys0[2 * b_ + i], cbs0[b_], crs0[b_]))) for i in (0, 1)]
            after = [pq(max(rgb2020(ys[2 * b_ + i], cbs[b_], crs[b_]))) for i in (0, 1)]
            good &= max(after) <= 400
            if max(before) <= 400:
                good &= (ys[2 * b_:2 * b_ + 2], cbs[b_], crs[b_]) == (ys0[2 * b_:2 * b_ + 2], cbs0[b_], crs0[b_])
            dimmed += max(before) > 400
    check(good and dimmed > 0, "--max-nits=400: %d blocks dimmed to it, the others as read" % dimmed)
    # Monochrome frames: each pixel its own block, in the views too.
    grey = bytes(rnd.randint(16, 235) for _ in range(64))
    mono = b"YUV4MPEG2 W8 H8 F25:1 Ip Cmono XCOLORRANGE=LIMITED\nFRAME\n" + grey
    pq8 = [pq((v - 16) / 219) for v in grey]
    views = {}
    for view in ("", "--illegalonly", "--legalonly", "--correctedonly"):
        status, out, err = run(["--transfer=pq", "--max-nits=100"] + ([view] if view else []), mono, work)
        views[view] = out[-64:] if status == 0 and len(out) == len(mono) else None
    good = all(v is not None for v in views.values())
    if good:
        for i, v in enumerate(grey):
            above = pq8[i] > 100
            good &= pq((views[""][i] - 16) / 219) <= 100 and (views[""][i] == v) != above
            good &= views["--illegalonly"][i] == (v if above else 16)
            good &= views["--legalonly"][i] == (16 if above else v)
            good &= views["--correctedonly"][i] == (views[""][i] if above else 16)
    check(good and any(l > 100 for l in pq8), "--max-nits on monochrome frames, and its views")
    # In 4:4:4 each pixel is its own block: dimmed in linear light, it keeps
    # its hue (the channels' shares of the brightest) and comes close to
    # the bound.
    px = 64
    full = bytearray(b"YUV4MPEG2 W%d H1 F25:1 Ip C444p10 XCOLORRANGE=LIMITED\nFRAME\n" % px)
    planes = [[rnd.randint(500, 940) for _ in range(px)], [rnd.randint(300, 724) for _ in range(px)],
              [rnd.randint(300, 724) for _ in range(px)]]
    full += b"".join(v.to_bytes(2, "little") for plane in planes for v in plane)
    status, out, err = run(["--transfer=pq", "--max-nits=300"], bytes(full), work)
    w_ = [int.from_bytes(out[i:i + 2], "little") for i in range(out.index(b"FRAME\n") + 6, len(out), 2)]
    good, dimmed = status == 0 and len(w_) == 3 * px, 0
    for i in range(px):
        lin0 = [pq(v) for v in rgb2020(planes[0][i], planes[1][i], planes[2][i])]
        lin1 = [pq(v) for v in rgb2020(w_[i], w_[px + i], w_[2 * px + i])]
        if max(lin0) <= 300:
            continue
        dimmed += 1
        good &= 285 <= max(lin1) <= 300 and all(abs(a / max(lin0) - b / max(lin1)) < 0.03 for a, b in zip(lin0, lin1))
    check(good and dimmed > px // 4, "--max-nits=300 on 4:4:4: %d pixels dimmed near 300 cd/m2, hue kept (%d)"
          % (dimmed, status))
    kinds = {(e["test"], e["direction"]) for e in doc["events"]}
    check(kinds == ({("light", "high")} if any(areas) else set()) and
          all(e["unit"] == "cd/m2" and e["limit"] == 400 and e["text"].startswith("LIGHT LEVEL ERROR (HIGH)")
              for e in doc["events"]), "--max-nits: its events (%s)" % kinds)
    tol = sorted(areas)[1]  # a tolerance that lets the images at or under it pass
    status, out, err = run(["--transfer=pq", "--max-nits=400", "--tolerance=%.2f" % tol, "--report=nt.json"],
                           bytes(hdr), work)
    doc = json.load(open(os.path.join(work, "nt.json")))
    check(status == (2 if max(areas) > tol else 0) and [i["fails"] for i in doc["images"]] == [a > tol for a in areas],
          "--max-nits with a tolerance of %.2f %%" % tol)
    # --gamut-limit: the container's light converted to the gamut's
    # primaries (matrices worked out here from the chromaticities, checked
    # against BT.2087's 2020-to-709 figures), a pixel out when a component
    # lies past 0..peak by more than the tolerance.
    to709 = convert(P2020, P709)
    check(all(abs(a - b) < 1e-3 for a, b in zip(to709[0], (1.6605, -0.5876, -0.0728))),
          "this test's 2020-to-709 matrix is BT.2087's (%s)" % to709[0])

    for transfer, gamut, matrix, peak, linear in (
            ("bt1886", "709", P709, 1.0, lambda p_: [max(0.0, min(1.0, v)) ** 2.4 for v in p_]),
            ("pq", "p3", P3, 10000.0, lambda p_: [pq(v) for v in p_]),
            ("hlg", "709", P709, 1000.0, lambda p_: hlg(p_, 1000))):
        conv = convert(P2020, matrix)
        status, out, err = run(["--transfer=" + transfer, "--matrix=2020", "--gamut-limit=" + gamut,
                                "--report=gl.json"], bytes(hdr), work)
        doc = json.load(open(os.path.join(work, "gl.json")))
        want = []
        for fr in frames:
            n = 0
            for p_ in fr:
                c = linear(p_)
                t_ = [sum(conv[r][k] * c[k] for k in range(3)) for r in range(3)]
                n += any(v < -1e-4 * peak or v > peak * (1 + 1e-4) for v in t_)
            want.append(round(100 * n / len(fr), 2))
        got = [i["gamut_area"] for i in doc["images"]]
        check(got == want and doc["run"]["tests"] == ["gamut"] and
              doc["run"]["gamut_limit"] == gamut, "--gamut-limit=%s with %s: areas %s, expected %s" %
              (gamut, transfer, got, want))
        # Corrected: judged again, nothing is outside; every luma sample is
        # as read, and so is the chroma of the frame that was inside.
        status, again, err = run(["--transfer=" + transfer, "--matrix=2020", "--gamut-limit=" + gamut,
                                  "--report=gl2.json"], out, work)
        doc = json.load(open(os.path.join(work, "gl2.json")))
        frames_in, frames_out = bytes(hdr).split(b"FRAME\n")[1:], out.split(b"FRAME\n")[1:]
        luma_bytes = 2 * hw * hh
        check(all(i["gamut_area"] == 0 for i in doc["images"]) and again == out and
              all(a[:luma_bytes] == b[:luma_bytes] for a, b in zip(frames_in, frames_out)) and
              all(a == b for a, b, w_ in zip(frames_in, frames_out, want) if w_ == 0) and out != bytes(hdr),
              "--gamut-limit=%s with %s: corrected inside, luma kept (%s)" % (gamut, transfer,
                                                                             [i["gamut_area"] for i in doc["images"]]))
    # The block rule on interlaced 4:2:0 (chroma shared by two rows of a
    # field) and at odd sizes: corrected, nothing is outside.
    w3, h3 = 13, 10
    s420 = bytearray(b"YUV4MPEG2 W%d H%d F25:1 It C420jpeg\n" % (w3, h3))
    for f in range(3):
        s420 += b"FRAME\n" + bytes(rnd.randint(16, 235) for _ in range(w3 * h3)) + \
            bytes(rnd.randint(16, 240) for _ in range(2 * ((w3 + 1) // 2) * (h3 // 2)))
    for args in (["--gamut-limit=709", "--matrix=2020"], ["--gamut-limit=p3", "--transfer=pq", "--threads=2"]):
        status, out, err = run(args + ["--report=g420.json"], bytes(s420), work)
        before = [i["gamut_area"] for i in json.load(open(os.path.join(work, "g420.json")))["images"]]
        status, again, err = run(args + ["--report=g420b.json"], out, work)
        after = [i["gamut_area"] for i in json.load(open(os.path.join(work, "g420b.json")))["images"]]
        check(max(before) > 0 and max(after) == 0 and again == out, "%s on 4:2:0: %s, then %s" % (args, before, after))
    # With other tests and --ensure-legal, the gamut's correction leaves
    # what they made legal legal: judged again by all, nothing fails.
    for others in (["--with-composite"], ["--tests=composite,rgb,luma"], ["--ebu-r103"]):
        args = ["--gamut-limit=709", "--matrix=2020"] + others
        status, out, err = run(args + ["--ensure-legal"], bytes(s420), work)
        status, again, err = run(args + ["--report=both.json", "--tolerance=0"], out, work)
        doc = json.load(open(os.path.join(work, "both.json")))
        check(status == 0 and not any(i["fails"] for i in doc["images"]),
              "%s --ensure-legal: legal by every test once written (%s)" % (" ".join(args), err))

    # The views take the gamut's blocks as the other tests' (4:2:0, 2x2
    # blocks): a block the correction changes is illegal, as read in
    # --illegalonly, black in --legalonly, as corrected in --correctedonly,
    # its chroma neutral in --highlight; every other block the reverse.
    w4, h4 = 14, 10
    s4 = bytearray(b"YUV4MPEG2 W%d H%d F25:1 Ip C420jpeg\n" % (w4, h4))
    s4 += b"FRAME\n" + bytes(rnd.randint(16, 235) for _ in range(w4 * h4)) + \
        bytes(rnd.choice([128, 129, 127, rnd.randint(16, 240)]) for _ in range(2 * (w4 // 2) * (h4 // 2)))
    views = {}
    for v in ("", "--legalonly", "--illegalonly", "--correctedonly", "--highlight"):
        status, out, err = run(["--gamut-limit=709", "--matrix=2020"] + ([v] if v else []), bytes(s4), work)
        views[v] = out.split(b"FRAME\n")[1]
    frame_in = bytes(s4).split(b"FRAME\n")[1]
    cw4 = w4 // 2
    luma_n, chroma_n = w4 * h4, cw4 * (h4 // 2)

    def block(frame, bx, by):
        ys = tuple(frame[(2 * by + j) * w4 + 2 * bx + i] for j in (0, 1) for i in (0, 1))
        return ys, frame[luma_n + by * cw4 + bx], frame[luma_n + chroma_n + by * cw4 + bx]

    good, changed_blocks = True, 0
    for by in range(h4 // 2):
        for bx in range(cw4):
            orig, fixed = block(frame_in, bx, by), block(views[""], bx, by)
            changed = fixed[1:] != orig[1:]
            changed_blocks += changed
            black = ((16,) * 4, 128, 128)
            good &= block(views["--illegalonly"], bx, by) == (orig if changed else black)
            good &= block(views["--legalonly"], bx, by) == (black if changed else orig)
            good &= block(views["--correctedonly"], bx, by) == (fixed if changed else black)
            hl = block(views["--highlight"], bx, by)
            good &= (hl[1:] == (128, 128)) if changed else hl == orig
            good &= fixed[0] == orig[0]
    check(good and 0 < changed_blocks < cw4 * (h4 // 2), "the views of the gamut's blocks (%d changed)" % changed_blocks)
    status, out, err = run(["--transfer=pq", "--max-nits=400", "--with-composite", "--report=nc.json"],
                           bytes(hdr), work)
    check(json.load(open(os.path.join(work, "nc.json")))["run"]["tests"] == ["composite", "light"],
          "--with-composite beside --max-nits")
    status, out, err = run(["--report=sdr.json"], bytes(hdr), work)
    doc = json.load(open(os.path.join(work, "sdr.json")))
    check(doc["verdict"]["max_cll"] is None and doc["images"][0]["max_light"] is None and
          doc["run"]["transfer"] == "bt1886", "SDR: no light measured")

    # The pictures as PNG hold the PPM's pixels; the report page is
    # self-contained (nothing fetched: no script, no link, no remote
    # source) and holds the timeline and both pictures.
    data = programme("25:1", 50)
    status, out, err = run(["--arrowhead=a.ppm", "--diamond=d.ppm"], data, work)
    status, out, err = run(["--arrowhead=a.png", "--diamond=d.PNG", "--report-html=page.html"], data, work)
    check(status == 0 and err == "", "pictures as PNG and the page (%s)" % err)
    for png_name, ppm_name in (("a.png", "a.ppm"), ("d.PNG", "d.ppm")):
        png = open(os.path.join(work, png_name), "rb").read()
        ppm = open(os.path.join(work, ppm_name), "rb").read()
        good = png[:8] == b"\x89PNG\r\n\x1a\n"
        chunks, at = {}, 8
        while good and at < len(png):
            n = int.from_bytes(png[at:at + 4], "big")
            kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + n]
            good &= int.from_bytes(png[at + 8 + n:at + 12 + n], "big") == zlib.crc32(kind + body)
            chunks[kind] = chunks.get(kind, b"") + body
            at += 12 + n
        w_, h_ = int.from_bytes(chunks[b"IHDR"][:4], "big"), int.from_bytes(chunks[b"IHDR"][4:8], "big")
        raw = zlib.decompress(chunks[b"IDAT"])
        rows = [raw[r * (3 * w_ + 1):(r + 1) * (3 * w_ + 1)] for r in range(h_)]
        good &= all(row[0] == 0 for row in rows)
        check(good and b"".join(row[1:] for row in rows) == ppm[-3 * w_ * h_:] and
              ppm.startswith(b"P6\n%d %d\n255\n" % (w_, h_)), "%s holds the pixels of %s" % (png_name, ppm_name))
    page = open(os.path.join(work, "page.html"), encoding="utf-8").read()
    check(not re.search(r"<script|<link|src=\"(?!data:)|url\(|@import", page) and page.count("data:image/png;base64,") == 2
          and "<svg" in page and "<polyline" in page and "NOT JUDGED" in page,
          "the page is self-contained, with its timeline and pictures")
    # The page beside a report, with the page's own pictures (no files).
    for report in ("both.csv", "both.json"):
        status, out, err = run(["--report-html=both.html", "--report=" + report], data, work)
        check(status == 0 and err == "" and os.path.getsize(os.path.join(work, report)) > 0 and
              "data:image/png;base64," in open(os.path.join(work, "both.html"), encoding="utf-8").read(),
              "the page beside --report=%s (%d: %s)" % (report, status, err))

    # PPM images: named by number, no timecodes; the CSV stays the CSV.
    ppm = b"P6\n2 1\n255\n\xff\xff\x00\x80\x80\x80" * 2 + b"P6\n2 1\n255\n\x80\x80\x80\x80\x80\x80"
    status, out, err = run(["-v", "--report=p.json"], ppm, work)
    doc = json.load(open(os.path.join(work, "p.json")))
    check(status == 0 and doc["run"]["kind"] == "ppm" and doc["run"]["rate"] is None and doc["run"]["input"] is None,
          "PPM: the run (%s)" % err)
    check(len(doc["events"]) == 1 and doc["events"][0]["first_timecode"] is None and doc["events"][0]["frames"] == 2,
          "PPM: one event of two images")
    check("tvlegal: COMPOSITE GAMUT ERROR (HIGH) image 1 to image 2 (2 frames)" in err, "PPM: its line names images")
    status, out, err = run(["--active-area=auto"], ppm, work)
    check(status == 0 and "warning: --active-area has no effect on PPM-family images" in err, "PPM: --active-area warns")
    status, out, err = run(["--report=p.csv", "--report-format=json"], ppm, work)
    check(status == 0 and json.load(open(os.path.join(work, "p.csv")))["verdict"]["images"] == 3,
          "--report-format=json whatever the name")
    status, out, err = run(["--report=q.json", "--report-format=csv"], ppm, work)
    check(open(os.path.join(work, "q.json")).readline().startswith("image,"), "--report-format=csv whatever the name")
    status, out, err = run(["--report=e.json"], b"YUV4MPEG2 W4 H2 F25:1 C420jpeg\n", work)
    doc = json.load(open(os.path.join(work, "e.json")))
    check(status == 0 and doc["verdict"]["images"] == 0 and doc["run"]["width"] is None and
          doc["run"]["kind"] == "yuv4mpeg2" and doc["run"]["colour_space"] == "420jpeg" and doc["run"]["matrix"] is None,
          "a stream without frames: its report")

    # A file name of any bytes still makes a document of UTF-8.
    name = b"odd\xff\xc3\xa9 \"name\"\n.ppm"
    with open(os.path.join(work.encode(), name), "wb") as f:
        f.write(ppm)
    status, out, err = run(["--report=name.json", name.decode("utf-8", "surrogateescape")], b"", work)
    doc = json.load(open(os.path.join(work, "name.json"), encoding="utf-8"))
    check(status == 0 and doc["run"]["input"] == "odd\ufffd\u00e9 \"name\"\n.ppm", "an odd file name: %r" %
          doc["run"]["input"])

    # Whole or not at all: a run that fails keeps the old file.
    with open(os.path.join(work, "old.json"), "w") as f:
        f.write("old")
    status, out, err = run(["--report=old.json"], ppm + b"P6\n2 1\n255\n\x01", work)
    check(status == 1 and open(os.path.join(work, "old.json")).read() == "old" and
          not [n for n in os.listdir(work) if n.startswith(".old.json")],
          "a failed run leaves the report as it was (status %d)" % status)

    # Bad values: one line naming the option, status 1, no output.
    for args in (["--min-duration=0"], ["--min-duration=x"], ["--min-duration=1.5"], ["--min-duration="],
                 ["--report-format=xml", "--report=a"], ["--report-format=json"], ["--active-area=10x10"],
                 ["--active-area=0x5+0+0"], ["--active-area=10x10+1+-1"], ["--active-area=10x10+1+1x"],
                 ["--active-area=+10x10+1+1"], ["--active-area=1234567x10+0+0"], ["--active-area=Auto"],
                 ["--transfer=hdr10"], ["--display-peak=2000"], ["--transfer=hlg", "--display-peak=50"],
                 ["--max-nits=1000"], ["--transfer=pq", "--max-nits=0"], ["--gamut-limit=2020"],
                 ["--primaries=dci"], ["--gamut-tolerance=0.1"], ["--gamut-limit=p3", "--gamut-tolerance=2"]):
        status, out, err = run(args, ppm, work)
        option = args[-1].split("=")[0]
        check(status == 1 and out == b"" and len(err.splitlines()) == 1 and option in err,
              "%s: one line naming the option, status 1 (status %d, %r)" % (args, status, err))

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
