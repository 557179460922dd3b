#!/usr/bin/env bash
# Frames made by ffmpeg (a real peer that reads and writes PPM streams) pass
# through tvlegal and back into ffmpeg; the frame count, size and pixels
# that come out must be those of tvlegal run on the same frames one by one.
# Exits 77 (skipped) when ffmpeg is not installed.
#   tests/ffmpeg_pipeline.sh TVLEGAL
set -euo pipefail
tvlegal=$1
if ! command -v ffmpeg > /dev/null; then
  echo "ffmpeg not found: pipeline test skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

check() {  # NAME PIX_FMT changed|unchanged TVLEGAL_OPTIONS...
  local name=$1 pix_fmt=$2 change=$3; shift 3
  local w=97 h=61 frames=5
  # Saturated test-card colours, an odd size, several frames, as a PPM stream.
  ff -f lavfi -i "testsrc=size=${w}x${h}:rate=5" -frames:v $frames -pix_fmt "$pix_fmt" \
     -f image2pipe -c:v ppm "$name-in.ppm"
  # Through tvlegal in the middle of a pipeline, and back into ffmpeg.
  ff -f image2pipe -c:v ppm -i "$name-in.ppm" -f image2pipe -c:v ppm - |
    "$tvlegal" "$@" |
    ff -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt "$pix_fmt" "$name-piped.raw"
  # The same frames one by one, each a file of its own.
  mkdir "$name-frames"
  ff -f image2pipe -c:v ppm -i "$name-in.ppm" -f image2 -c:v ppm "$name-frames/%03d.ppm"
  local count=0
  : > "$name-single.raw"
  for frame in "$name-frames"/*.ppm; do
    "$tvlegal" "$@" "$frame" > "$frame.legal"
    ff -f image2pipe -c:v ppm -i "$frame.legal" -f rawvideo -pix_fmt "$pix_fmt" - >> "$name-single.raw"
    count=$((count + 1))
  done
  local bytes_per_pixel=3
  [ "$pix_fmt" = rgb48be ] && bytes_per_pixel=6
  local expected=$((frames * w * h * bytes_per_pixel))
  [ "$count" -eq "$frames" ] || { echo "$name: $count frames one by one, expected $frames"; exit 1; }
  [ "$(stat -c %s "$name-piped.raw")" -eq "$expected" ] ||
    { echo "$name: the pipeline gave $(stat -c %s "$name-piped.raw") bytes, expected $expected"; exit 1; }
  cmp "$name-piped.raw" "$name-single.raw" ||
    { echo "$name: pipeline and one-by-one pixels differ"; exit 1; }
  # The test card has colours illegal in NTSC; every 8-bit colour is legal
  # in PAL.
  ff -f image2pipe -c:v ppm -i "$name-in.ppm" -f rawvideo -pix_fmt "$pix_fmt" "$name-original.raw"
  if cmp -s "$name-original.raw" "$name-piped.raw"; then
    [ "$change" = unchanged ] || { echo "$name: tvlegal changed nothing"; exit 1; }
  else
    [ "$change" = changed ] || { echo "$name: tvlegal changed legal colours"; exit 1; }
  fi
  echo "$name: $frames frames of ${w}x${h} agree"
}

check eight-bit rgb24 changed
check sixteen-bit rgb48be changed --scale
check sixteen-bit-fixed rgb48be changed
check eight-bit-pal rgb24 unchanged --pal
