#!/usr/bin/env bash
# Runs the README's recipes for many files (xargs, and GNU parallel) as they
# stand there, on twenty small frames, one of them broken: each good frame's
# output must equal a single run on it, the broken one must be named and
# leave no output. The parallel recipe is skipped, and says so, where GNU
# parallel is missing (exit 77 when nothing could run).
#   tests/many_files.sh TVLEGAL README
set -uo pipefail
tvlegal=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" && ln -s "$tvlegal" "$work/bin/tvlegal"
export PATH="$work/bin:$PATH"

# The indented blocks of the README that begin with "mkdir -p legal".
recipe() {  # N: the Nth such block
  awk -v want="$1" '
    /^    mkdir -p legal$/ { n++; on = (n == want); if (on) next }
    on && /^    / { print substr($0, 5); next }
    on { exit }' "$readme"
}

make_frames() {  # twenty small frames, saturated colours among them
  rm -rf "$work/frames" "$work/legal" && mkdir "$work/frames"
  for i in $(seq 1 20); do
    printf 'P3 4 2 255\n255 0 0  255 255 0  0 0 255  %d %d %d\n255 255 255  0 0 0  127 127 127  10 20 30\n' \
      $((i * 12)) $((255 - i * 10)) $((i * 3)) > "$work/frames/$(printf 'f%02d.ppm' "$i")"
  done
  printf 'P6\n4 2\n255\n\377\000' > "$work/frames/f07.ppm"  # cut short
}

failures=0
check() {  # NAME STATUS-WANTED
  local name=$1 wanted=$2 status=$3
  [ "$status" -eq "$wanted" ] || { echo "$name: status $status, wanted $wanted"; failures=$((failures + 1)); }
  for f in "$work"/frames/*.ppm; do
    base=${f##*/}
    if [ "$base" = f07.ppm ]; then
      [ ! -e "$work/legal/$base" ] || { echo "$name: output left for the broken frame"; failures=$((failures + 1)); }
      continue
    fi
    if ! cmp -s "$work/legal/$base" <(tvlegal "$f"); then
      echo "$name: $base differs from a single run"
      failures=$((failures + 1))
    fi
  done
  if ls "$work/legal" | grep -q '\.part$'; then echo "$name: partial files left"; failures=$((failures + 1)); fi
  grep -q "failed: frames/f07.ppm" "$work/err" || { echo "$name: the broken frame is not named"; failures=$((failures + 1)); }
  grep -q "tvlegal: frames/f07.ppm: image 1, row 1 of 2: raster cut short" "$work/err" ||
    { echo "$name: tvlegal's own line is missing"; failures=$((failures + 1)); }
  echo "$name: done ($(ls "$work/legal" | wc -l) outputs, status $status)"
}

xargs_recipe=$(recipe 1)
parallel_recipe=$(recipe 2)
[ -n "$xargs_recipe" ] && [ -n "$parallel_recipe" ] || { echo "recipes not found in $readme"; exit 1; }

make_frames
(cd "$work" && mkdir -p legal && bash -c "$xargs_recipe") 2> "$work/err"
check xargs 123 $?

ran=1
if command -v parallel > /dev/null && parallel --version 2> /dev/null | grep -q 'GNU parallel'; then
  make_frames
  (cd "$work" && mkdir -p legal && bash -c "$parallel_recipe") 2> "$work/err"
  check parallel 1 $?
  ran=2
else
  echo "GNU parallel not found: its recipe skipped"
fi
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "$ran recipes ran"
