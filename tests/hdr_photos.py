#!/usr/bin/env python3
"""Light and the gamut on HDR streams made from photographs.

Two photographs (tests/data) are made into 10-bit BT.2020 streams by
ffmpeg's zscale, in PQ and in HLG, 4:2:2 and 4:2:0: graded in BT.709 (the
pictures as they are), in P3 (their values taken as P3's) and pushed past
P3 (their values taken as BT.2020's, the container's own). tvlegal's MaxCLL
and MaxFALL, each frame's light and the pixels outside BT.709 and P3 must
agree with the same figures worked out here from ST 2084, BT.2100 (its
OOTF at 1,000 cd/m²) and the primaries' chromaticities. --max-nits must
leave no pixel above its bound, and the blocks with none above as read.

Usage: hdr_photos.py TVLEGAL DATA_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from hdr_formulas import P2020, P3, P709, convert, hlg, pq, rgb2020

TVLEGAL = os.path.realpath(sys.argv[1])
DATA = os.path.realpath(sys.argv[2])
PHOTOS = ["ladybird.jpg", "freshflower.jpg"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def zscale_works():
    if not shutil.which("ffmpeg"):
        return False
    filters = subprocess.run(["ffmpeg", "-hide_banner", "-filters"], capture_output=True, text=True).stdout
    return re.search(r"\szscale\s", filters) is not None


def make_stream(pin, transfer, pix_fmt, extra, work):
    """The photographs as one YUV4MPEG2 stream, a frame each."""
    frames, header = [], None
    for photo in PHOTOS:
        chain = ("zscale=min=470bg:rin=full:pin=%s:tin=709:m=gbr:p=%s:t=linear:npl=203,format=gbrpf32le,"
                 "zscale=p=2020:t=%s:m=2020_ncl:r=limited:npl=203,format=%s%s" % (pin, pin, transfer, pix_fmt, extra))
        data = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", os.path.join(DATA, photo), "-vf", chain,
                               "-f", "yuv4mpegpipe", "-strict", "-1", "-"], capture_output=True, check=True).stdout
        head, body = data.split(b"\n", 1)
        header = header or head
        frames.append(body)
    return header + b"\n" + b"".join(frames)


def parse(data):
    head, rest = data.split(b"\n", 1)
    w = int(re.search(rb" W(\d+)", head).group(1))
    h = int(re.search(rb" H(\d+)", head).group(1))
    sub = (2, 2) if b"C420" in head else (2, 1)
    cw, ch = w // sub[0], h // sub[1]
    frames = []
    for body in rest.split(b"FRAME\n")[1:]:
        words = [int.from_bytes(body[i:i + 2], "little") for i in range(0, len(body), 2)]
        frames.append((words[:w * h], words[w * h:w * h + cw * ch], words[w * h + cw * ch:]))
    return w, h, sub, frames


TO = {"709": convert(P2020, P709), "p3": convert(P2020, P3)}


def pixels(w, h, sub, frame):
    """Each pixel's R', G', B' (BT.2020 matrix, narrow range), its block's chroma."""
    ys, cbs, crs = frame
    cw = w // sub[0]
    for y in range(h):
        for x in range(w):
            b = (y // sub[1]) * cw + x // sub[0]
            yield (y, x, b), rgb2020(ys[y * w + x], cbs[b], crs[b])


def figures(data, transfer):
    """Each frame's most and average light, and the pixels outside each gamut."""
    w, h, sub, frames = parse(data)
    peak = 10000.0 if transfer == "pq" else 1000.0
    lights, outside = [], {"709": 0, "p3": 0}
    for frame in frames:
        most, total = 0.0, 0.0
        for _, rgb in pixels(w, h, sub, frame):
            c = [pq(v) for v in rgb] if transfer == "pq" else hlg(rgb)
            most = max(most, max(c))
            total += max(c)
            for g, m in TO.items():
                t = [m[r][0] * c[0] + m[r][1] * c[1] + m[r][2] * c[2] for r in range(3)]
                outside[g] += any(v < -1e-4 * peak or v > peak * (1 + 1e-4) for v in t)
        lights.append((most, total / (w * h)))
    return lights, outside


def run(args, data, work):
    p = subprocess.run([TVLEGAL] + args, input=data, capture_output=True, cwd=work)
    return p.returncode, p.stdout, p.stderr.decode()


def main():
    if not zscale_works():
        print("ffmpeg with zscale is not installed: skipped")
        return 77
    work = tempfile.mkdtemp()
    grades = (("BT.709 grade", "709", ""), ("P3 grade", "smpte432", ""), ("pushed past P3", "2020", ""))
    for transfer, zt in (("pq", "smpte2084"), ("hlg", "arib-std-b67")):
        for pix_fmt in ("yuv422p10le", "yuv420p10le"):
            for name, pin, extra in grades:
                what = "%s %s %s" % (transfer, pix_fmt, name)
                data = make_stream(pin, zt, pix_fmt, extra, work)
                lights, outside = figures(data, transfer)
                for g in ("709", "p3"):
                    status, out, err = run(["--transfer=" + transfer, "--gamut-limit=" + g, "-v",
                                            "--report=r.json"], data, work)
                    doc = json.load(open(os.path.join(work, "r.json")))
                    m = re.search(r"(\d+) pixels \([0-9.]+ %\) were outside the", err)
                    check(status == 0 and m and int(m.group(1)) == outside[g],
                          "%s: pixels outside %s, %s here (%s)" % (what, g, outside[g], m and m.group(1)))
                    good = len(doc["images"]) == len(lights)
                    for rec, (most, average) in zip(doc["images"], lights):
                        good &= abs(rec["max_light"] - most) < 0.006 and abs(rec["average_light"] - average) < 0.006
                    cll, fall = max(l[0] for l in lights), max(l[1] for l in lights)
                    good &= abs(doc["verdict"]["max_cll"] - cll) < 0.006 and abs(doc["verdict"]["max_fall"] - fall) < 0.006
                    check(good, "%s: MaxCLL %.2f, MaxFALL %.2f and each frame's light (%s)" %
                          (what, cll, fall, [(i["max_light"], i["average_light"]) for i in doc["images"]]))
                if name == "P3 grade" and pix_fmt == "yuv422p10le":
                    # The diamond draws the gamut's outline (magenta), the
                    # arrowhead BT.2408's reference white and grey (amber).
                    marks = []
                    for args in (["--gamut-limit=p3"], []):
                        run(["--transfer=" + transfer, "--diamond=d.ppm", "--arrowhead=a.ppm"] + args, data, work)
                        d = open(os.path.join(work, "d.ppm"), "rb").read()
                        a = open(os.path.join(work, "a.ppm"), "rb").read()
                        marks.append((d.count(bytes([230, 90, 200])), a.count(bytes([220, 180, 70]))))
                    check(marks[0][0] > 200 and marks[1][0] == 0 and marks[0][1] > 100 and marks[1][1] > 100,
                          "%s: the gamut's outline and the reference levels drawn (%s)" % (what, marks))
                # What the grades are: BT.709's inside BT.709 and P3 but for
                # chroma's rounding, P3's inside P3 and much outside BT.709,
                # the pushed one outside P3 too. zscale renders HLG with a
                # power of each channel, not BT.2100's OOTF: its saturated
                # colours come back a little outside their grade.
                n = len(lights) * 256 * 144
                few = n // 500 if transfer == "pq" else n // 100
                if name == "BT.709 grade":
                    check(outside["709"] < few and outside["p3"] < n // 5000, "%s: inside (%s)" % (what, outside))
                elif name == "P3 grade":
                    check(outside["p3"] < few and outside["709"] > n // 10, "%s: P3's (%s)" % (what, outside))
                else:
                    check(outside["p3"] > n // 100, "%s: past P3 (%s)" % (what, outside))
                # --max-nits dims the pixels above it, and only their blocks.
                if name == "pushed past P3":
                    bound = 150.0
                    status, out, err = run(["--transfer=" + transfer, "--max-nits=%g" % bound], data, work)
                    w, h, sub, before = parse(data)
                    _, _, _, after = parse(out)
                    light = (lambda p_: max(pq(v) for v in p_)) if transfer == "pq" else (lambda p_: max(hlg(p_)))
                    good, dimmed, above = status == 0 and len(after) == len(before), 0, 0
                    for f0, f1 in zip(before, after):
                        over = set()
                        for (y, x, b), rgb in pixels(w, h, sub, f0):
                            if light(rgb) > bound:
                                over.add(b)
                                above += 1
                        for (y, x, b), rgb in pixels(w, h, sub, f1):
                            good &= light(rgb) <= bound
                            if b not in over:
                                good &= f1[0][y * w + x] == f0[0][y * w + x] and f1[1][b] == f0[1][b] and \
                                    f1[2][b] == f0[2][b]
                        dimmed += len(over)
                    check(good and above > 0, "%s: --max-nits=%g, %d pixels above, %d blocks dimmed, the rest as read"
                          % (what, bound, above, dimmed))
    shutil.rmtree(work)
    print("%d failures" % len(failures) if failures else "all passed")
    return 1 if failures else 0


sys.exit(main())
