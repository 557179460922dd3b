#!/usr/bin/env bash
# Writes 100% colour bars as a raw PPM to standard output: white, yellow,
# cyan, green, magenta, red, blue and black, each BAR_WIDTH pixels wide.
# Every bar but white and black is illegal for NTSC broadcast.
# Usage: examples/make-bars.sh [BAR_WIDTH [HEIGHT]] > bars.ppm
set -euo pipefail
bar_width=${1:-20}
height=${2:-90}
colours=('\377\377\377' '\377\377\000' '\000\377\377' '\000\377\000'
         '\377\000\377' '\377\000\000' '\000\000\377' '\000\000\000')
row=
for colour in "${colours[@]}"; do
  for ((i = 0; i < bar_width; i++)); do row+=$colour; done
done
printf 'P6\n%d %d\n255\n' $((bar_width * ${#colours[@]})) "$height"
for ((y = 0; y < height; y++)); do printf "$row"; done
