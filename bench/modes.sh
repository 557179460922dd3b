#!/usr/bin/env bash
# Times the options one by one on YUV4MPEG2 streams: for each stream and
# option set, the median wall time of tvlegal on one thread, its ratio to
# the defaults' time (the defaults run in turn with it) and to
# `cat STREAM > /dev/null`, and with --threads=N its time against one
# thread's (run in turn). Output goes to /dev/null, pictures and reports
# to a scratch directory.
#   bench/modes.sh [RUNS] [THREADS] [STREAM...]   (default 5 runs, 8 threads)
# Without streams, the bench's own (bench/run.sh makes them). A pan over
# photographs shows what a delivery costs better than they do: see
# bench/knee.sh for how to make one from JPEGs that ship in Debian.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
threads=${2:-8}
shift $(($# < 2 ? $# : 2))
build=build-bench
data=${BENCH_DATA:-$build/data}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTVLEGAL_BENCH=ON -DTVLEGAL_TESTS=OFF > /dev/null
cmake --build "$build" -j2 > /dev/null
streams=("$@")
if [ ${#streams[@]} -eq 0 ]; then
  mkdir -p "$data"
  for format in 420 422p10; do
    file=$data/stream-30x1080p-$format.y4m
    [ -s "$file" ] || "$build/make_input" y4m 1920 1080 30 "$format" > "$file"
    streams+=("$file")
  done
fi
# Status 2 is a verdict (pixels out of range), not a failure: every run
# goes through the same small shell, the defaults' too.
tv=(sh -c '"$0" "$@" || [ $? -eq 2 ]' "$build/tvlegal")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
modes=("--ensure-legal" "--report=$scratch/r.csv" "--ebu-r103" "--ebu-r103 --report=$scratch/r.csv"
       "--arrowhead=$scratch/a.png" "--diamond=$scratch/d.png" "--safe-upsampling")
printf '| stream | options | one thread s | x defaults | x cat | %d threads / one |\n' "$threads"
printf '|---|---|---|---|---|---|\n'
for file in "${streams[@]}"; do
  name=$(basename "$file")
  read -r t_def _ t_cat _ < <("$build/timeit" "$runs" "$file" "${tv[@]}" :: cat)
  read -r _ _ t_many _ < <("$build/timeit" "$runs" "$file" "${tv[@]}" :: "${tv[@]}" --threads="$threads")
  awk -v n="$name" -v d="$t_def" -v c="$t_cat" -v m="$t_many" \
    'BEGIN { printf "| %s | (defaults) | %.3f | 1 | %.1f | %.2f |\n", n, d, d / c, m / d }'
  for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086  # a mode is several options
    read -r t_one _ t_d _ < <("$build/timeit" "$runs" "$file" "${tv[@]}" $mode :: "${tv[@]}")
    # shellcheck disable=SC2086
    read -r t_1 _ t_n _ < <("$build/timeit" "$runs" "$file" "${tv[@]}" $mode :: "${tv[@]}" $mode --threads="$threads")
    awk -v n="$name" -v o="${mode//$scratch\//}" -v t="$t_one" -v d="$t_d" -v c="$t_cat" -v one="$t_1" -v many="$t_n" \
      'BEGIN { printf "| %s | `%s` | %.3f | %.2f | %.1f | %.2f |\n", n, o, t, t / d, t / c, many / one }'
  done
done
