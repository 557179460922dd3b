#!/usr/bin/env python3
"""The report page as a browser shows it: headless Chromium renders it to a
screenshot, and the screenshot (not the HTML) must show the verdict at a
glance: a red banner for a programme that fails, a green one for one that
passes, across the top of the page; and, below, the timeline and both
pictures drawn (dark pixels of the arrowhead and the diamond).

Skipped (status 77), with the reason, where Chromium or ffmpeg (which
decodes the screenshot) is missing.

Usage: report_page.py TVLEGAL
"""
import os
import shutil
import subprocess
import sys
import tempfile

TVLEGAL = os.path.realpath(sys.argv[1])
chromium = shutil.which("chromium") or shutil.which("chromium-browser") or shutil.which("google-chrome")
if not chromium:
    print("Chromium is not installed: skipped")
    sys.exit(77)
if not shutil.which("ffmpeg"):
    print("ffmpeg is not installed (it decodes the screenshot): skipped")
    sys.exit(77)

W, H = 64, 36
WIDTH, HEIGHT = 1000, 1500


def programme(title):
    """Grey, with a super-white title for 40 frames from frame 10 when asked."""
    out = bytearray(b"YUV4MPEG2 W%d H%d F25:1 Ip C444 XCOLORRANGE=LIMITED\n" % (W, H))
    for f in range(60):
        y = bytearray([60] * (W * H))
        if title and 10 <= f < 50:
            for r in range(20, 30):
                for c in range(8, 56):
                    y[r * W + c] = 250
        out += b"FRAME\n" + bytes(y) + bytes([128] * (2 * W * H))
    return bytes(out)


def screenshot(work, page):
    shot = os.path.join(work, "shot.png")
    subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--user-data-dir=" + os.path.join(work, "profile"), "--window-size=%d,%d" % (WIDTH, HEIGHT),
                    "--screenshot=" + shot, "file://" + page], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120, check=False)
    if not os.path.exists(shot):
        return None
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", shot, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return raw if len(raw) == WIDTH * HEIGHT * 3 else None


def share(raw, x0, y0, x1, y1, want, slack=40):
    """The share of the pixels of a box within slack of the colour wanted."""
    hits = total = 0
    for y in range(y0, y1):
        for x in range(x0, x1, 2):
            p = raw[3 * (y * WIDTH + x):3 * (y * WIDTH + x) + 3]
            total += 1
            hits += all(abs(p[i] - want[i]) <= slack for i in range(3))
    return hits / total


def main():
    work = tempfile.mkdtemp()
    failures = 0
    for title, status_wanted, colour, word in ((True, 2, (198, 40, 40), "FAILED"), (False, 0, (46, 125, 50), "PASSED")):
        page = os.path.join(work, "page-%s.html" % word)
        p = subprocess.run([TVLEGAL, "--ebu-r103", "--report-html=" + page], input=programme(title),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if p.returncode != status_wanted:
            print("FAIL: %s: status %d (%s)" % (word, p.returncode, p.stderr.decode()))
            failures += 1
            continue
        raw = screenshot(work, page)
        if raw is None:
            print("FAIL: %s: Chromium gave no screenshot" % word)
            failures += 1
            continue
        banner = share(raw, 30, 30, 900, 80, colour)  # the verdict's band across the top
        dark = share(raw, 30, 800, 900, 1400, (0, 0, 0), 20)  # the pictures, black with their points
        print("%s: banner %.2f of its box in the verdict's colour, pictures %.2f black" % (word, banner, dark))
        if banner < 0.6:
            print("FAIL: %s: the verdict's banner is not in the screenshot" % word)
            failures += 1
        if dark < 0.3:
            print("FAIL: %s: the pictures are not in the screenshot" % word)
            failures += 1
    shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % failures if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
