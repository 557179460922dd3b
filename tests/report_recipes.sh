#!/usr/bin/env bash
# Runs the README's recipes for the worst frames of a report (the block
# that begins with "col() {") as they stand there, on reports of both
# layouts: a PPM stream's (no timecode column) and a YUV4MPEG2 stream's
# (with it, and with the RGB and luma columns). Each recipe must pick the
# frames a reading of the columns by name picks.
#   tests/report_recipes.sh TVLEGAL README
set -uo pipefail
tvlegal=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The README's block, a recipe a line, its comment dropped.
awk '/^    col\(\) \{/ { on = 1 } on && /^    / { print substr($0, 5); next } on { exit }' "$readme" |
  sed 's/ *# .*$//' > recipes
[ "$(wc -l < recipes)" -eq 4 ] || { echo "the README's block of recipes was not found"; cat recipes; exit 1; }

# Five images of 8 pixels, with 1, 4, 2, 8 and 3 of them yellow (above in
# NTSC) and the rest grey.
ppm_stream() {
  for n in 1 4 2 8 3; do
    printf 'P3 8 1 255\n'
    for x in $(seq 1 8); do
      if [ "$x" -le "$n" ]; then printf '255 255 0 '; else printf '128 128 128 '; fi
    done
    printf '\n'
  done
}
# The same as YCbCr 4:4:4 (BT.601 limited range: yellow 210 16 146).
y4m_stream() {
  printf 'YUV4MPEG2 W8 H1 F25:1 Ip C444 XCOLORRANGE=LIMITED\n'
  for n in 1 4 2 8 3; do
    printf 'FRAME\n'
    for plane in 0 1 2; do
      for x in $(seq 1 8); do
        if [ "$x" -le "$n" ]; then v=$(echo "210 16 146" | cut -d' ' -f$((plane + 1))); else v=$([ $plane = 0 ] && echo 126 || echo 128); fi
        printf "\\$(printf '%03o' "$v")"
      done
    done
  done
}

failures=0
for kind in ppm y4m; do
  if [ $kind = ppm ]; then ppm_stream > in; else y4m_stream > in; fi
  args=--report=frames.csv
  [ $kind = y4m ] && args="$args --ebu-r103 --with-composite --tolerance=100"
  "$tvlegal" $args in > /dev/null || { echo "$kind: tvlegal failed"; failures=$((failures + 1)); continue; }
  # The images by illegal share, most first: 4 (8 of 8), 2 (4), 5 (3), 3 (2), 1 (1).
  got=$(bash -c "$(sed -n 1p recipes); $(sed -n 2p recipes)" | cut -d, -f1 | tr '\n' ' ')
  [ "$got" = "4 2 5 3 1 " ] || { echo "$kind: most illegal area gives '$got'"; failures=$((failures + 1)); }
  got=$(bash -c "$(sed -n 1p recipes); $(sed -n 3p recipes)" | wc -l)
  [ "$got" -eq 5 ] || { echo "$kind: highest peaks gives $got lines"; failures=$((failures + 1)); }
  got=$(bash -c "$(sed -n 1p recipes); $(sed -n 4p recipes)" | tr '\n' ' ')
  [ "$got" = "1 2 3 4 5 " ] || { echo "$kind: frames over 1 % gives '$got'"; failures=$((failures + 1)); }
  head -1 frames.csv
done
[ "$failures" -eq 0 ] && echo "the report recipes read their columns on both layouts"
exit $((failures > 0))
