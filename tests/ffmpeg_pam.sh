#!/usr/bin/env bash
# Graphics with alpha made by ffmpeg as a PAM stream (-c:v pam, rgba and
# rgba64be) pass through tvlegal and back into ffmpeg: the colours that come
# out must be those of tvlegal run on the colours alone, the alpha exactly
# the alpha that went in. Exits 77 (skipped) when ffmpeg is not installed.
#   tests/ffmpeg_pam.sh TVLEGAL
set -euo pipefail
tvlegal=$1
if ! command -v ffmpeg > /dev/null; then
  echo "ffmpeg not found: PAM round trip skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
w=97 h=61

check() {  # NAME PIX_FMT RGB_FMT ALPHA_FMT ALPHA_TOP TVLEGAL_OPTIONS...
  local name=$1 pix_fmt=$2 rgb_fmt=$3 alpha_fmt=$4 top=$5; shift 5
  # A test card with a ramp of alpha across it, three frames.
  ff -f lavfi -i "testsrc=size=${w}x${h}:rate=5,format=$pix_fmt,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*5+Y*3,256)*$top/255'" \
     -frames:v 3 -f image2pipe -c:v pam -pix_fmt "$pix_fmt" "$name-in.pam"
  head -c 2 "$name-in.pam" | grep -q P7 || { echo "$name: ffmpeg did not write PAM"; exit 1; }
  "$tvlegal" "$@" < "$name-in.pam" > "$name-out.pam"
  ff -f image2pipe -c:v pam -i "$name-out.pam" -f rawvideo -pix_fmt "$pix_fmt" "$name-back.raw"
  # What came back, split into colour and alpha.
  ff -f rawvideo -pix_fmt "$pix_fmt" -s ${w}x${h} -i "$name-back.raw" -f rawvideo -pix_fmt "$rgb_fmt" "$name-back-rgb.raw"
  ff -f rawvideo -pix_fmt "$pix_fmt" -s ${w}x${h} -i "$name-back.raw" -vf alphaextract -f rawvideo -pix_fmt "$alpha_fmt" "$name-back-alpha.raw"
  # The colours alone through tvlegal, and the alpha that went in.
  ff -f image2pipe -c:v pam -i "$name-in.pam" -f image2pipe -c:v ppm -pix_fmt "$rgb_fmt" - |
    "$tvlegal" "$@" |
    ff -f image2pipe -c:v ppm -i - -f rawvideo -pix_fmt "$rgb_fmt" "$name-expected-rgb.raw"
  ff -f image2pipe -c:v pam -i "$name-in.pam" -vf alphaextract -f rawvideo -pix_fmt "$alpha_fmt" "$name-in-alpha.raw"
  cmp "$name-back-rgb.raw" "$name-expected-rgb.raw" || { echo "$name: colours differ"; exit 1; }
  cmp "$name-back-alpha.raw" "$name-in-alpha.raw" || { echo "$name: alpha differs"; exit 1; }
  ff -f image2pipe -c:v pam -i "$name-in.pam" -f rawvideo -pix_fmt "$rgb_fmt" "$name-in-rgb.raw"
  if cmp -s "$name-back-rgb.raw" "$name-in-rgb.raw"; then echo "$name: nothing was corrected"; exit 1; fi
  echo "$name: $(stat -c %s "$name-back.raw") bytes back, colours and alpha as expected"
}

check rgba rgba rgb24 gray 255
check rgba64 rgba64be rgb48be gray16be 65535 --scale
