#!/usr/bin/env bash
# Compares the hard limit with --knee=10 on the bench's inputs and on any
# streams given (a pan over photographs, say: see below). For each input and
# mode, with --ensure-legal, it prints for the hard limit and the knee: the
# distinct output levels left in the band from the knee to the limit, the
# PSNR of the output against the input over the pixels that changed, the
# largest change the correction makes to the step between neighbouring
# samples, the share of pixels changed, and the median wall time, with the
# knee's time against the hard limit's.
#   bench/knee.sh [RUNS] [STREAM...]     (default 5 timed runs each)
# Inputs are made as bench/run.sh makes them, in $BENCH_DATA. A pan over
# photographs, from JPEGs that ship in a Debian package:
#   apt-get download mate-backgrounds && dpkg-deb -x mate-backgrounds_*.deb pan
#   ffmpeg -loop 1 -i pan/usr/share/backgrounds/mate/nature/Aqua.jpg -vf \
#     "scale=3840:-2,crop=1920:1080:'40*n':0,format=yuv422p10" -frames:v 30 \
#     -strict -1 pan-422p10.y4m
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
build=build-bench
data=${BENCH_DATA:-$build/data}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVLEGAL_BENCH=ON -DTVLEGAL_TESTS=OFF > /dev/null
cmake --build "$build" -j2 > /dev/null
mkdir -p "$data"
make_once() {  # FILE ARGS...
  local file=$data/$1; shift
  [ -s "$file" ] || "$build/make_input" "$@" > "$file"
}
make_once photo-bright-4k.ppm photo-bright 3840 2160
make_once testcard-4k.ppm testcard 3840 2160
make_once stream-30x1080p-420.y4m y4m 1920 1080 30 420
make_once stream-30x1080p-422p10.y4m y4m 1920 1080 30 422p10

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
printf '%-28s %-11s %-5s %7s %8s %6s %8s %9s %6s\n' input mode limit levels "PSNR dB" step changed "time ms" ratio
inputs=("$data/photo-bright-4k.ppm" "$data/testcard-4k.ppm" "$data/stream-30x1080p-420.y4m"
        "$data/stream-30x1080p-422p10.y4m" "$@")
for file in "${inputs[@]}"; do
  # Each mode: its options, the level the comparison takes, and the knee
  # and the limit of that level in percent.
  for mode in composite r103; do
    case $mode in
      composite) options=(--ensure-legal); level=composite; knee=90; limit=100 ;;
      r103) options=(--ensure-legal --ebu-r103 --tolerance=100); level=rgb; knee=95; limit=105 ;;
    esac
    read -r t_hard _ t_knee _ < <("$build/timeit" "$runs" "$file" "$build/tvlegal" "${options[@]}" :: \
                                   "$build/tvlegal" "${options[@]}" --knee=10)
    "$build/tvlegal" "${options[@]}" < "$file" > "$work/hard" || [ $? -eq 2 ]
    "$build/tvlegal" "${options[@]}" --knee=10 < "$file" > "$work/knee" || [ $? -eq 2 ]
    for kind in hard knee; do
      read -r levels psnr step changed < <("$build/knee_compare" "$level" "$knee" "$limit" "$file" "$work/$kind")
      t=$([ $kind = hard ] && echo "$t_hard" || echo "$t_knee")
      ratio=$([ $kind = hard ] && echo "" || awk -v a="$t_knee" -v b="$t_hard" 'BEGIN { printf "%.2f", a / b }')
      printf '%-28s %-11s %-5s %7s %8s %6s %7s%% %9.1f %6s\n' "$(basename "$file")" "$mode" "$kind" "$levels" \
        "$psnr" "$step" "$changed" "$(awk -v t="$t" 'BEGIN { print t * 1000 }')" "$ratio"
    done
  done
done
