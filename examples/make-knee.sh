#!/usr/bin/env bash
# Writes examples/knee-ramp.png, the picture the README shows: a ramp from
# an orange inside the NTSC limit to full yellow, far past it, as read (the
# top strip), corrected by the hard limit (left) and with --knee=10 (right).
# Needs python3 to draw the ramp and ffmpeg for the PNG.
#   examples/make-knee.sh [TVLEGAL]
set -euo pipefail
cd "$(dirname "$0")"
tvlegal=${1:-../build/tvlegal}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
width=384
python3 - "$work/ramp.ppm" "$width" <<'EOF'
import sys
path, width = sys.argv[1], int(sys.argv[2])
row = bytearray()
for x in range(width):
    t = x / (width - 1)
    row += bytes([round(200 + 55 * t), round(120 + 135 * t), 0])
with open(path, "wb") as f:
    f.write(b"P6\n%d 48\n255\n" % width)
    f.write(bytes(row) * 48)
EOF
"$tvlegal" --ensure-legal "$work/ramp.ppm" > "$work/hard.ppm"
"$tvlegal" --ensure-legal --knee=10 "$work/ramp.ppm" > "$work/knee.ppm"
python3 - "$work" "$width" <<'EOF'
import sys
work, width = sys.argv[1], int(sys.argv[2])
def rows(name):
    data = open("%s/%s.ppm" % (work, name), "rb").read()
    body = data.split(b"\n", 3)[3]
    return body[:width * 3]
gap = bytes([255, 255, 255]) * 8
ramp, hard, knee = rows("ramp"), rows("hard"), rows("knee")
with open("%s/picture.ppm" % work, "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (2 * width + 8, 48 + 8 + 96))
    f.write((ramp + gap + ramp) * 48)
    f.write(bytes([255, 255, 255]) * (2 * width + 8) * 8)
    f.write((hard + gap + knee) * 96)
EOF
if command -v ffmpeg > /dev/null; then
  ffmpeg -loglevel error -y -i "$work/picture.ppm" knee-ramp.png
else
  echo "ffmpeg not found: knee-ramp.png is left as it was" >&2
fi
