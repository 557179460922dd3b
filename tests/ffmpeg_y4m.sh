#!/usr/bin/env bash
# YCbCr video made by ffmpeg as YUV4MPEG2 (yuv420p, yuv422p10le, yuv444p and
# yuva444p) passes through tvlegal and back into ffmpeg: ffmpeg must read
# the output as the very samples tvlegal wrote, and corrections made legal
# must still pass once ffmpeg has written them again. Exits 77 (skipped)
# when ffmpeg is not installed.
#   tests/ffmpeg_y4m.sh TVLEGAL
set -euo pipefail
tvlegal=$1
if ! command -v ffmpeg > /dev/null; then
  echo "ffmpeg not found: YUV4MPEG2 round trip skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
frames=3

# The planes of each frame of a stream as our own reader takes them (the
# stream header and each frame's "FRAME\n" left out, ffmpeg writes no frame
# tags) against ffmpeg's raw frames.
same_planes() {  # Y4M RAW FRAME_BYTES
  local header frame
  header=$(head -n 1 "$1" | wc -c)
  [ "$(stat -c %s "$1")" -eq $((header + frames * ($3 + 6))) ] || { echo "$1 is not $frames frames"; return 1; }
  [ "$(stat -c %s "$2")" -eq $((frames * $3)) ] || { echo "$2 is not $frames frames"; return 1; }
  for ((frame = 0; frame < frames; frame++)); do
    cmp --ignore-initial=$((header + frame * ($3 + 6) + 6)):$((frame * $3)) --bytes="$3" "$1" "$2" || return 1
  done
}

illegal() {  # FILE TVLEGAL_OPTIONS...: the pixels above and below, as tvlegal counts them
  "$tvlegal" --verbose "$@" 2>&1 > /dev/null | awk '/saturation limit/ { n += $2 } END { print n }'
}

check() {  # PIX_FMT WIDTH HEIGHT TVLEGAL_OPTIONS...
  local fmt=$1 w=$2 h=$3; shift 3
  local luma=$((w * h)) cw=$(((w + 1) / 2)) ch=$(((h + 1) / 2)) bytes
  case $fmt in
    yuv420p) bytes=$((luma + 2 * cw * ch)) ;;
    yuv422p10le) bytes=$((2 * (luma + 2 * cw * h))) ;;
    yuv444p) bytes=$((3 * luma)) ;;
    yuva444p) bytes=$((4 * luma)) ;;
  esac
  ff -f lavfi -i "testsrc2=size=$((w + 1))x$((h + 1)):rate=5,format=rgb24,crop=$w:$h:0:0" -frames:v $frames -pix_fmt "$fmt" -strict -1 \
     -f yuv4mpegpipe "$fmt-in.y4m"
  "$tvlegal" "$@" "$fmt-in.y4m" > "$fmt-out.y4m"
  cmp -s "$fmt-in.y4m" "$fmt-out.y4m" && { echo "$fmt: nothing was corrected"; exit 1; }
  ff -i "$fmt-out.y4m" -f rawvideo -pix_fmt "$fmt" "$fmt-back.raw"
  same_planes "$fmt-out.y4m" "$fmt-back.raw" "$bytes" || { echo "$fmt: ffmpeg reads other samples than tvlegal wrote"; exit 1; }
  # Written again by ffmpeg, the stream holds what tvlegal judged.
  ff -i "$fmt-out.y4m" -strict -1 -f yuv4mpegpipe "$fmt-again.y4m"
  [ "$(illegal "$fmt-again.y4m" "$@")" = "$(illegal "$fmt-out.y4m" "$@")" ] || { echo "$fmt: counts differ once rewritten"; exit 1; }
  "$tvlegal" --ensure-legal "$@" "$fmt-in.y4m" | ff -i - -strict -1 -f yuv4mpegpipe "$fmt-legal.y4m"
  [ "$(illegal "$fmt-legal.y4m" "$@")" = 0 ] || { echo "$fmt: --ensure-legal output is not legal once rewritten"; exit 1; }
  echo "$fmt $*: $(illegal "$fmt-in.y4m" "$@") pixels illegal in, $(illegal "$fmt-out.y4m" "$@") after correction, 0 with --ensure-legal"
}

# Odd sizes, but for the deep format: ffmpeg 5 writes an odd width's deep
# chroma rows a byte short of a whole sample.
check yuv420p 97 61
check yuv422p10le 96 61 --matrix=709 --luma-share=0
check yuv444p 97 61 --matrix=2020
check yuva444p 97 61 --pal --upper-limit=95 --lower-limit=-20
