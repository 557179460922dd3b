#!/usr/bin/env bash
# Builds the Release binary and the benchmark tools, makes the inputs, and
# prints for each input and mode the median wall time of tvlegal and of
# `cat input > /dev/null` (run in turn with it), their ratio, ns per pixel, MB/s
# and tvlegal's peak resident memory; then --threads=2 against one thread,
# from the file and piped from cat (the YCbCr streams, 1080p 4:2:0 8-bit
# and 4:2:2 10-bit, photo-like, among them: their frames go to the
# threads whole); then runs the limiter benchmark. bench/encode_effect.sh
# measures what survives an encode.
#   bench/run.sh [RUNS]        (default 9 timed runs each, after a warm-up)
# Inputs go to $BENCH_DATA (default: build-bench/data), made once.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
build=build-bench
data=${BENCH_DATA:-$build/data}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVLEGAL_BENCH=ON -DTVLEGAL_TESTS=OFF > /dev/null
cmake --build "$build" -j2 > /dev/null
mkdir -p "$data"

make_once() {  # FILE ARGS...
  local file=$data/$1; shift
  [ -s "$file" ] || "$build/make_input" "$@" > "$file"
}
make_once allcolours.ppm allcolours
make_once picture-4k.ppm picture 3840 2160
make_once deep-1080p.ppm deep 1920 1080
make_once stream-60x1080p.ppm stream 1920 1080 60
make_once tall-64x1000000.ppm tall 64 1000000
make_once testcard-4k.ppm testcard 3840 2160
make_once photo-4k.ppm photo 3840 2160
make_once photo-bright-4k.ppm photo-bright 3840 2160
make_once graphics-alpha-4k.pam graphics-alpha 3840 2160
make_once deep-4k.ppm deep 3840 2160
make_once stream-30x1080p-420.y4m y4m 1920 1080 30 420
make_once stream-30x1080p-422p10.y4m y4m 1920 1080 30 422p10

pixels() {  # total pixels of all images in FILE, from its name
  case $1 in
    allcolours.ppm) echo $((4096 * 4096)) ;;
    picture-4k.ppm) echo $((3840 * 2160)) ;;
    deep-1080p.ppm) echo $((1920 * 1080)) ;;
    stream-60x1080p.ppm) echo $((1920 * 1080 * 60)) ;;
    tall-64x1000000.ppm) echo $((64 * 1000000)) ;;
    stream-30x1080p-*.y4m) echo $((1920 * 1080 * 30)) ;;
    testcard-4k.ppm | photo-4k.ppm | photo-bright-4k.ppm | graphics-alpha-4k.pam | deep-4k.ppm) echo $((3840 * 2160)) ;;
  esac
}

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
printf '%-22s %-34s %10s %10s %7s %8s %9s %9s\n' input mode "tvlegal ms" "cat ms" ratio ns/pixel MB/s "peak KiB"
for input in picture-4k.ppm photo-4k.ppm photo-bright-4k.ppm testcard-4k.ppm graphics-alpha-4k.pam allcolours.ppm deep-1080p.ppm stream-60x1080p.ppm tall-64x1000000.ppm stream-30x1080p-420.y4m stream-30x1080p-422p10.y4m; do
  file=$data/$input
  bytes=$(stat -c %s "$file")
  modes=("" "--pal" "--verbose")
  [ "$input" = deep-1080p.ppm ] && modes+=("--scale")
  case $input in
    picture-4k.ppm | allcolours.ppm) modes+=("--upper-limit=110 --lower-limit=-20" "--ensure-legal" "--report=/dev/null") ;;
    stream-60x1080p.ppm) modes+=("--report=/dev/null") ;;
    *.y4m) modes+=("--ensure-legal" "--upper-limit=200 --lower-limit=-100" "--safe-upsampling" "--ebu-r103"
                   "--report=/dev/null" "--ebu-r103 --report=/dev/null" "--arrowhead=/dev/null" "--diamond=/dev/null"
                   "--report=/dev/null --report-format=json" "--report-html=/dev/null" "--active-area=auto"
                   "--transfer=pq" "--gamut-limit=709 --matrix=2020" "--transfer=pq --max-nits=400") ;;
  esac
  for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086
    read -r t_tool peak t_cat _ < <("$build/timeit" "$runs" "$file" "$build/tvlegal" $mode :: cat)
    awk -v i="$input" -v m="${mode:-ntsc}" -v a="$t_tool" -v c="$t_cat" -v p="$(pixels "$input")" \
        -v b="$bytes" -v k="$peak" 'BEGIN {
      printf "%-22s %-34s %10.2f %10.2f %7.2f %8.2f %9.0f %9d\n", i, m, a * 1e3, c * 1e3, a / c, a * 1e9 / p, b / a / 1e6, k
    }'
  done
done
echo
echo "Threads: --threads=2 against the default single thread (the 4K 16-bit picture with --scale)"
printf '%-22s %14s %14s %7s %9s\n' input "1 thread ms" "2 threads ms" ratio "peak KiB"
for input in picture-4k.ppm photo-4k.ppm photo-bright-4k.ppm testcard-4k.ppm graphics-alpha-4k.pam allcolours.ppm deep-1080p.ppm deep-4k.ppm stream-60x1080p.ppm tall-64x1000000.ppm stream-30x1080p-420.y4m stream-30x1080p-422p10.y4m; do
  file=$data/$input
  options=()
  [ "$input" = deep-4k.ppm ] && options=(--scale)
  read -r t_one _ t_two peak < <("$build/timeit" "$runs" "$file" "$build/tvlegal" "${options[@]}" :: "$build/tvlegal" "${options[@]}" --threads=2)
  awk -v i="$input" -v a="$t_one" -v b="$t_two" -v k="$peak" 'BEGIN {
    printf "%-22s %14.2f %14.2f %7.2f %9d\n", i, a * 1e3, b * 1e3, b / a, k
  }'
done
echo
echo "Threads with the ranges on PPM (their measure by bands): --ebu-r103 and an RGB range of 16-235 of 255"
printf '%-22s %-34s %14s %14s %7s\n' input mode "1 thread ms" "2 threads ms" ratio
for input in photo-4k.ppm stream-60x1080p.ppm; do
  for mode in "--ebu-r103" "--rgb-low=6.27 --rgb-high=92.16"; do
    # shellcheck disable=SC2086
    read -r t_one _ t_two _ < <("$build/timeit" "$runs" "$data/$input" "$build/tvlegal" $mode :: "$build/tvlegal" $mode --threads=2)
    awk -v i="$input" -v m="$mode" -v a="$t_one" -v b="$t_two" 'BEGIN {
      printf "%-22s %-34s %14.2f %14.2f %7.2f\n", i, m, a * 1e3, b * 1e3, b / a
    }'
  done
done
echo
echo "Pipes: the same piped from cat, which takes a core of its own to copy into the pipe"
printf '%-22s %14s %14s %7s\n' input "1 thread ms" "2 threads ms" ratio
for input in picture-4k.ppm allcolours.ppm graphics-alpha-4k.pam stream-60x1080p.ppm; do
  file=$data/$input
  # shellcheck disable=SC2016
  read -r t_one _ t_two _ < <("$build/timeit" "$runs" "$file" sh -c 'cat | "$0" "$@"' "$build/tvlegal" \
    :: sh -c 'cat | "$0" "$@"' "$build/tvlegal" --threads=2)
  awk -v i="$input" -v a="$t_one" -v b="$t_two" 'BEGIN {
    printf "%-22s %14.2f %14.2f %7.2f\n", i, a * 1e3, b * 1e3, b / a
  }'
done
echo
"$build/limit_bench" --benchmark_min_time=0.2
