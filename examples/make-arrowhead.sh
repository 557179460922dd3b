#!/usr/bin/env bash
# Writes the pictures of the bundled colour bars with the tvlegal given
# (default: build/tvlegal): examples/bars-arrowhead.ppm and
# examples/bars-diamond.ppm, and from them, with ffmpeg, the PNG files the
# README shows.
#   examples/make-arrowhead.sh [TVLEGAL]
set -euo pipefail
cd "$(dirname "$0")"
tvlegal=${1:-../build/tvlegal}
"$tvlegal" --arrowhead=bars-arrowhead.ppm --diamond=bars-diamond.ppm bars.ppm > /dev/null
if command -v ffmpeg > /dev/null; then
  for picture in bars-arrowhead bars-diamond; do
    ffmpeg -loglevel error -y -i "$picture.ppm" "$picture.png"
  done
else
  echo "ffmpeg not found: the PNG files are left as they were" >&2
fi
