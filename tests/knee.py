#!/usr/bin/env python3
"""Ramps through the limits, corrected with the hard limit and with --knee.

Each ramp runs from below the knee to the largest value its input can hold:
greys (a luma ramp) and one hue at growing chroma, on PPM at 8 and 16 bits
(--upper-limit=90, where greys cross the limit) and on YUV4MPEG2 at 8 and
10 bits (4:4:4 pixel by pixel, 4:2:2 in pairs). The levels are worked out
here from the samples written, with the NTSC and BT.709 formulas, apart
from tvlegal's code: a level is the output's excursion for the test (Y + S,
S - Y, or the channel of a range) to its code step.

Checked on every ramp, with --ensure-legal:
- nothing written lies beyond a limit;
- pixels within the knees come out as read (pairs of 4:2:2 likewise);
- the levels keep their order, to within the rounding of the samples;
- a ramp of chroma keeps its hue, to within the rounding of its samples;
- the longest run of ramp steps at one level is at most an eighth of the
  hard limit's plateau (the steps past the limit, which it puts on the
  limit) at 10 and 16 bits, and at most half of it at 8 bits, where the
  codes between knee and limit are few (the printed figures show how near
  the run comes to the least any curve can give: the steps past the knee
  over the codes between knee and limit).
"""
import math
import subprocess
import sys

TV = sys.argv[1]
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)


# NTSC's Y, I and Q of levels r, g, b (units of white).
def ntsc(r, g, b):
    y = 0.299 * r + 0.587 * g + 0.114 * b
    i = 0.596 * r - 0.274 * g - 0.322 * b
    q = 0.211 * r - 0.523 * g + 0.312 * b
    return y, i, q


def ppm_bytes(pixels, maxval):
    out = bytearray(b"P6\n%d 1\n%d\n" % (len(pixels), maxval))
    n = 2 if maxval > 255 else 1
    for p in pixels:
        for v in p:
            out += v.to_bytes(n, "big")
    return bytes(out)


def read_ppm(data):
    lines = data.split(b"\n", 3)
    maxval = int(lines[2])
    n = 2 if maxval > 255 else 1
    body = lines[3]
    vals = [int.from_bytes(body[i:i + n], "big") for i in range(0, len(body), n)]
    return [tuple(vals[i:i + 3]) for i in range(0, len(vals), 3)]


def y4m_bytes(pixels, depth, pairs):
    """4:4:4 pixels, or with pairs 4:2:2: each pixel twice, its chroma once."""
    n = 2 if depth > 8 else 1
    sampling = ("422" if pairs else "444") + ("" if depth == 8 else "p%d" % depth)
    width = len(pixels) * (2 if pairs else 1)
    out = bytearray(b"YUV4MPEG2 W%d H1 F25:1 Ip A1:1 C%s\nFRAME\n" % (width, sampling.encode()))
    for p in pixels:
        for _ in range(2 if pairs else 1):
            out += p[0].to_bytes(n, "little")
    for ch in (1, 2):
        for p in pixels:
            out += p[ch].to_bytes(n, "little")
    return bytes(out)


def read_y4m(data, depth, count, pairs):
    n = 2 if depth > 8 else 1
    body = data.split(b"\n", 2)[2]
    width = count * (2 if pairs else 1)
    words = [int.from_bytes(body[i:i + n], "little") for i in range(0, (width + 2 * count) * n, n)]
    luma, cb, cr = words[:width], words[width:width + count], words[width + count:]
    step = 2 if pairs else 1
    return [((luma[i * step], luma[i * step + step - 1]), cb[i], cr[i]) for i in range(count)]


def rgb_of_codes(y, cb, cr, depth):
    """BT.709 limited range: levels r, g, b of luma and chroma samples."""
    s = 1 << (depth - 8)
    yl = (y - 16 * s) / (219 * s)
    cbl = (cb - 128 * s) / (224 * s)
    crl = (cr - 128 * s) / (224 * s)
    kr, kb = 0.2126, 0.0722
    r = yl + 2 * (1 - kr) * crl
    b = yl + 2 * (1 - kb) * cbl
    return r, (yl - kr * r - kb * b) / (1 - kr - kb), b


def longest_run(levels):
    best = run = 1
    for a, b in zip(levels, levels[1:]):
        run = run + 1 if a == b else 1
        best = max(best, run)
    return best


def tvlegal(data, options):
    p = subprocess.run([TV, "--ensure-legal"] + options, input=data, capture_output=True)
    if p.returncode not in (0, 2):  # 2: images failed their tests as read
        sys.exit("tvlegal %s failed: %s" % (" ".join(options), p.stderr.decode()))
    return p.stdout


# Each ramp: a name, the input's kind and depth, the samples, and how to
# read a pixel's excursion (in code steps) and its hue from its samples.
def composite_ramps():
    ramps = []
    for maxval in (255, 65535):
        bits = 8 if maxval == 255 else 16
        g = maxval // 2 + 1
        ramps.append(("PPM %d-bit greys" % bits, "ppm", maxval, [(v, v, v) for v in range(int(0.7 * maxval), maxval + 1)],
                      "above"))
        ramps.append(("PPM %d-bit red-cyan chroma" % bits, "ppm", maxval, [(g + t, g, g - t) for t in range(g)], "above"))
        q = maxval // 4
        ramps.append(("PPM %d-bit blue chroma, below" % bits, "ppm", maxval,
                      [(max(q - t, 0), max(q - t, 0), min(q + 2 * t, maxval)) for t in range(0, 3 * q // 2 + 1)],
                      "below"))
    for depth in (8, 10):
        s = 1 << (depth - 8)
        top = (1 << depth) - 1
        ramps.append(("Y4M %d-bit greys" % depth, "y4m", depth, [(v, 128 * s, 128 * s) for v in range(200 * s, top + 1)],
                      "above"))
        ramps.append(("Y4M %d-bit chroma" % depth, "y4m", depth,
                      [(126 * s, 128 * s - t, 128 * s + t) for t in range(128 * s)], "above"))
        ramps.append(("Y4M %d-bit chroma, below" % depth, "y4m", depth,
                      [(40 * s, 128 * s + t, 128 * s - t // 2) for t in range(128 * s)], "below"))
    return ramps


def excursion(kind, depth_or_max, pixel, side):
    """The composite excursion past zero on the ramp's side, in units of
    white, and the chroma's angle and amplitude in code steps."""
    if kind == "ppm":
        r, g, b = (v / depth_or_max for v in pixel)
        unit = depth_or_max
    else:
        r, g, b = rgb_of_codes(pixel[0], pixel[1], pixel[2], depth_or_max)
        unit = 219 << (depth_or_max - 8)
    y, i, q = ntsc(r, g, b)
    s = math.hypot(i, q)
    return (y + s if side == "above" else s - y), math.atan2(q, i), s * unit, unit


def composite_case(name, kind, depth_or_max, ramp, side, pairs):
    upper, knee_upper = (0.9, 0.8) if kind == "ppm" else (1.0, 0.9)
    lower, knee_lower = 0.251, 0.151
    limit, knee = (upper, knee_upper) if side == "above" else (lower, knee_lower)
    options = ["--scale", "--upper-limit=90"] if kind == "ppm" else ["--matrix=709"]
    deep = (depth_or_max > 255) if kind == "ppm" else depth_or_max > 8
    runs = {}
    for mode, extra in (("hard", []), ("knee", ["--knee=10"])):
        if kind == "ppm":
            out = read_ppm(tvlegal(ppm_bytes(ramp, depth_or_max), options + extra))
            written = out
        else:
            out = read_y4m(tvlegal(y4m_bytes(ramp, depth_or_max, pairs), options + extra), depth_or_max, len(ramp), pairs)
            written = [((o[0][0]), o[1], o[2]) for o in out]
            check(all(o[0][0] == o[0][1] for o in out), "%s %s: a pair's pixels differ" % (name, mode))
        levels, past_limit = [], 0
        last = None
        for p, o, w in zip(ramp, out, written):
            e_in, angle_in, amp_in, unit = excursion(kind, depth_or_max, p, side)
            e_out, angle_out, amp_out, _ = excursion(kind, depth_or_max, w, side)
            # Nothing beyond a limit once written, on either side.
            high, _, _, _ = excursion(kind, depth_or_max, w, "above")
            low, _, _, _ = excursion(kind, depth_or_max, w, "below")
            check(high <= upper + 1e-9 and low < lower, "%s %s: %s written beyond a limit (%.5f, %.5f)" %
                  (name, mode, w, high, -low))
            e_other, _, _, _ = excursion(kind, depth_or_max, p, "below" if side == "above" else "above")
            other_knee = knee_lower if side == "above" else knee_upper
            if e_in <= knee and e_other <= other_knee:
                if mode == "knee":
                    check(o == p if kind == "ppm" else (o[0] == (p[0], p[0]) and o[1:] == p[1:]),
                          "%s: %s within the knees came out as %s" % (name, p, o))
                continue
            if e_in <= knee:
                continue
            past_limit += e_in > limit
            level = round(e_out * unit)
            if mode == "knee" and last is not None:
                # A level may fall by what a step of each sample moves it:
                # the rounding of the samples written.
                slack = 1.0
                if kind == "y4m":
                    for ch in range(3):
                        nudged = list(w)
                        nudged[ch] += 1
                        slack += abs(excursion(kind, depth_or_max, nudged, side)[0] - e_out) * unit
                check(level >= last - slack, "%s: the levels fall from %d to %d at %s" % (name, last, level, p))
            last = level if last is None else max(last, level)
            levels.append(level)
            # Hue: the chroma's direction, within its samples' rounding.
            if mode == "knee" and amp_in > 0 and amp_out >= 4:
                turn = abs(math.remainder(angle_out - angle_in, 2 * math.pi))
                check(turn <= 2.0 / amp_out, "%s: %s came out as %s, its hue turned %.4f rad" % (name, p, w, turn))
        runs[mode] = (longest_run(levels), len(levels), past_limit)
    knee_run, steps, _ = runs["knee"]
    plateau = runs["hard"][2]
    codes = int(round((limit - knee) * (depth_or_max if kind == "ppm" else 219 << (depth_or_max - 8))))
    least = math.ceil(steps / codes)
    bound = plateau / 8 if deep else plateau / 2
    print("%-40s hard plateau %5d steps (hard run %5d); knee run %3d of %5d steps past the knee (bound %.1f; "
          "a curve can give %d)" % (name + (" 4:2:2" if pairs else ""), plateau, runs["hard"][0], knee_run, steps, bound,
                                    least))
    check(plateau > 0, "%s: the ramp does not cross the limit" % name)
    check(knee_run <= bound, "%s: a run of %d steps at one level, against the hard limit's plateau of %d" %
          (name, knee_run, plateau))


def channels_of(kind, depth_or_max, pixel):
    """R, G, B and Y in code steps of the range (samples; luma samples in
    YCbCr, 0 % at black's), and the step's size in percent."""
    if kind == "ppm":
        r, g, b = pixel
        return (r, g, b, 0.2126 * r + 0.7152 * g + 0.0722 * b), 100.0 / depth_or_max, 0.0
    s = 1 << (depth_or_max - 8)
    r, g, b = rgb_of_codes(pixel[0], pixel[1], pixel[2], depth_or_max)
    span, black = 219 * s, 16 * s
    y = (pixel[0] - black) / span
    return tuple(pixel[0] + span * (v - y) for v in (r, g, b)) + (pixel[0],), 100.0 / span, black


def range_ramps():
    ramps = []
    for maxval in (255, 65535):
        bits = 8 if maxval == 255 else 16
        g = maxval // 2 + 1
        rgb = ["--tests=rgb", "--rgb-low=10", "--rgb-high=90"]
        ramps.append(("PPM %d-bit greys, RGB range" % bits, "ppm", maxval, rgb, 3,
                      [(v, v, v) for v in range(int(0.7 * maxval), maxval + 1)], "above"))
        ramps.append(("PPM %d-bit red, RGB range" % bits, "ppm", maxval, rgb, 0,
                      [(g + t, g - t // 2, g - t // 2) for t in range(g)], "above"))
        ramps.append(("PPM %d-bit cyan, RGB range, below" % bits, "ppm", maxval, rgb, 0,
                      [(g - t, g + t // 2, g + t // 2) for t in range(g)], "below"))
    for depth in (8, 10):
        s = 1 << (depth - 8)
        top = (1 << depth) - 1
        ramps.append(("Y4M %d-bit greys, R 103" % depth, "y4m", depth, ["--ebu-r103", "--matrix=709"], 3,
                      [(v, 128 * s, 128 * s) for v in range(200 * s, top + 1)], "above"))
        ramps.append(("Y4M %d-bit red, R 103" % depth, "y4m", depth, ["--ebu-r103", "--matrix=709"], 0,
                      [(126 * s, 128 * s, 128 * s + t) for t in range(128 * s)], "above"))
        ramps.append(("Y4M %d-bit red low, R 103" % depth, "y4m", depth, ["--ebu-r103", "--matrix=709"], 0,
                      [(40 * s, 128 * s + t, 128 * s - t) for t in range(128 * s)], "below"))
    return ramps


def range_case(name, kind, depth_or_max, options, channel, ramp, side, pairs):
    """The ranges: channel's level (3: luma) in code steps, its bounds and
    knees as options give them (those of R 103: -5 and 105 %)."""
    low_pc, high_pc = (10.0, 90.0) if kind == "ppm" else (-5.0, 105.0)
    deep = (depth_or_max > 255) if kind == "ppm" else depth_or_max > 8
    runs = {}
    for mode, extra in (("hard", []), ("knee", ["--knee=10"])):
        if kind == "ppm":
            written = read_ppm(tvlegal(ppm_bytes(ramp, depth_or_max), options + extra))
            out = written
        else:
            out = read_y4m(tvlegal(y4m_bytes(ramp, depth_or_max, pairs), options + extra), depth_or_max, len(ramp), pairs)
            written = [(o[0][0], o[1], o[2]) for o in out]
        levels, past_limit, last = [], 0, None
        for p, o, w in zip(ramp, out, written):
            chin, step, black = channels_of(kind, depth_or_max, p)
            chout, _, _ = channels_of(kind, depth_or_max, w)
            pc_in = [(v - black) * step for v in chin]
            pc_out = [(v - black) * step for v in chout]
            # Within the ranges once written, to the bounds' rounding to a
            # sample (the luma of an RGB image is not among its tests).
            judged = pc_out[:3] if kind == "ppm" else pc_out
            check(all(low_pc - step / 2 - 1e-9 <= v <= high_pc + step / 2 + 1e-9 for v in judged),
                  "%s %s: %s written outside a range (%s)" % (name, mode, w, ["%.3f" % v for v in judged]))
            judged_in = pc_in[:3] if kind == "ppm" else pc_in
            if all(low_pc + 10.0 < v < high_pc - 10.0 for v in judged_in):
                if mode == "knee":
                    check(o == p if kind == "ppm" else (o[0] == (p[0], p[0]) and o[1:] == p[1:]),
                          "%s: %s within the knees came out as %s" % (name, p, o))
                continue
            v_in, v_out = pc_in[channel], pc_out[channel]
            past_knee = v_in > high_pc - 10.0 if side == "above" else v_in < low_pc + 10.0
            if not past_knee:
                continue
            past_limit += v_in > high_pc if side == "above" else v_in < low_pc
            level = round(v_out / step)
            if mode == "knee" and last is not None:
                slack = 1.0 if kind == "ppm" else 3.0  # the channel moves by up to 1.6 luma steps a chroma step
                falls = level < last - slack if side == "above" else level > last + slack
                check(not falls, "%s: the levels go back from %d to %d at %s" % (name, last, level, p))
            last = level if last is None else (max(last, level) if side == "above" else min(last, level))
            levels.append(level)
        runs[mode] = (longest_run(levels), len(levels), past_limit)
    knee_run, steps, _ = runs["knee"]
    plateau = runs["hard"][2]
    bound = plateau / 8 if deep else plateau / 2
    print("%-40s hard plateau %5d steps (hard run %5d); knee run %3d of %5d steps past the knee (bound %.1f)" %
          (name + (" 4:2:2" if pairs else ""), plateau, runs["hard"][0], knee_run, steps, bound))
    check(plateau > 0, "%s: the ramp does not cross the range" % name)
    check(knee_run <= bound, "%s: a run of %d steps at one level, against the hard limit's plateau of %d" %
          (name, knee_run, plateau))


def light_case(transfer):
    """Greys of a 10-bit BT.2100 stream through --max-nits=400, the light's
    knee 10 % of the signal below the signal of 400 cd/m²: the light each
    shows worked out with BT.2100's formulas (hdr_formulas)."""
    sys.path.insert(0, __import__("os").path.dirname(__file__))
    import hdr_formulas

    def light(code):
        e = min(max((code - 64) / 876, 0.0), 1.0)
        return hdr_formulas.pq(e) if transfer == "pq" else hdr_formulas.hlg((e, e, e))[0]

    name = "Y4M 10-bit greys, %s, --max-nits=400" % transfer.upper()
    ramp = [(v, 512, 512) for v in range(400, 941)]  # past code 940 (signal 1) the light is the same
    bound = 400.0
    top = next(v for v in range(64, 1024) if light(v + 1) > bound)  # the greys' last code within the bound
    knee_code = 64 + 876 * ((top - 64) / 876 - 0.1)
    runs = {}
    for mode, extra in (("hard", []), ("knee", ["--knee=10"])):
        data = tvlegal(y4m_bytes(ramp, 10, False), ["--transfer=" + transfer, "--max-nits=400"] + extra)
        out = read_y4m(data, 10, len(ramp), False)
        levels, last, past_limit = [], None, 0
        for p, o in zip(ramp, out):
            code = o[0][0]
            check(light(code) <= bound * (1 + 1e-9), "%s %s: %s shows %.1f cd/m2" % (name, mode, o, light(code)))
            if p[0] < knee_code - 1:
                if mode == "knee":
                    check(code == p[0] and o[1:] == p[1:], "%s: %s within the knee came out as %s" % (name, p, o))
                continue
            if p[0] <= knee_code + 1:
                continue  # the knee itself lies between codes
            past_limit += light(p[0]) > bound
            if mode == "knee" and last is not None:
                check(code >= last, "%s: the levels fall from %d to %d at %s" % (name, last, code, p))
            last = code if last is None else max(last, code)
            levels.append(code)
        runs[mode] = (longest_run(levels), len(levels), past_limit)
    knee_run, steps, _ = runs["knee"]
    plateau = runs["hard"][2]
    print("%-40s hard plateau %5d steps (hard run %5d); knee run %3d of %5d steps past the knee (bound %.1f)" %
          (name, plateau, runs["hard"][0], knee_run, steps, plateau / 8))
    check(plateau > 0, "%s: the ramp does not cross the bound" % name)
    check(knee_run <= plateau / 8, "%s: a run of %d steps at one level, against the hard limit's plateau of %d" %
          (name, knee_run, plateau))


for transfer in ("pq", "hlg"):
    light_case(transfer)

for name, kind, depth_or_max, options, channel, ramp, side in range_ramps():
    range_case(name, kind, depth_or_max, options, channel, ramp, side, False)
    if kind == "y4m":
        range_case(name, kind, depth_or_max, options, channel, ramp, side, True)

for name, kind, depth_or_max, ramp, side in composite_ramps():
    composite_case(name, kind, depth_or_max, ramp, side, False)
    if kind == "y4m":
        composite_case(name, kind, depth_or_max, ramp, side, True)

if failures:
    for f in failures[:40]:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    sys.exit(1)
print("all ramps pass")
