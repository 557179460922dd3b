#!/usr/bin/env bash
# What survives an encode: YCbCr streams legalised by tvlegal, encoded with
# ProRes 422 HQ (10-bit 4:2:2) and x264 (8-bit 4:2:0, CRF 18), decoded, and
# judged again by tvlegal at the default NTSC limits; and the same decoded
# to 4:4:4 with bilinear chroma, as a player rebuilds it. Prints the
# percentage of pixels illegal for each way of legalising.
#   bench/encode_effect.sh BUILD_DIR [FRAMES]
# Needs ffmpeg with libx264 and prores_ks; BUILD_DIR holds tvlegal and
# make_input (built with -DTVLEGAL_BENCH=ON).
set -euo pipefail
build=$(cd "$1" && pwd)
frames=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Percent of the pixels illegal in a stream, as tvlegal counts them.
illegal() {
  "$build/tvlegal" --verbose "$1" 2>&1 > /dev/null |
    awk -v px="$2" '/images processed/ { n = $2 } /saturation limit/ { s += $2 } END { printf "%.3f", 100 * s / (n * px) }'
}

sources() {  # FORMAT: the synthetic and the photo-like source in that format
  ff -f lavfi -i "smptehdbars=size=1920x1080:rate=25" -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
     -filter_complex "[0][1]concat=n=2:v=1,trim=start_frame=$((25 - frames / 2)):end_frame=$((25 + frames - frames / 2))" \
     -pix_fmt "$1" -strict -1 -f yuv4mpegpipe "synthetic-$1.y4m"
  "$build/make_input" y4m 1920 1080 "$frames" "$([ "$1" = yuv420p ] && echo 420 || echo 422p10)" > "photo-$1.y4m"
}

encode() {  # CODEC IN OUT: encoded and decoded back into the input's format
  local fmt
  fmt=$(head -n 1 "$2" | grep -q C422p10 && echo yuv422p10le || echo yuv420p)
  if [ "$1" = prores ]; then
    ff -i "$2" -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le enc.mov
  else
    ff -i "$2" -c:v libx264 -crf 18 -preset fast -pix_fmt yuv420p enc.mov
  fi
  ff -i enc.mov -pix_fmt "$fmt" -strict -1 -f yuv4mpegpipe "$3"
}

printf '%-10s %-10s %-48s %9s %9s %9s %12s\n' codec source legalised "in" written decoded "bilinear 444"
for codec in prores x264; do
  fmt=$([ $codec = prores ] && echo yuv422p10le || echo yuv420p)
  sources "$fmt"
  for src in synthetic photo; do
    in="$src-$fmt.y4m"
    px=$((1920 * 1080))
    for options in "" "--ensure-legal" "--ensure-legal --safe-upsampling" \
                   "--ensure-legal --upper-limit=98 --lower-limit=-23" \
                   "--ensure-legal --safe-upsampling --upper-limit=98 --lower-limit=-23"; do
      # shellcheck disable=SC2086
      "$build/tvlegal" $options "$in" > legal.y4m
      encode $codec legal.y4m back.y4m
      ff -i back.y4m -vf "scale=flags=bilinear,format=yuv444p" -f yuv4mpegpipe back444.y4m
      printf '%-10s %-10s %-48s %9s %9s %9s %12s\n' $codec $src "${options:-(corrected)}" "$(illegal "$in" $px)" \
        "$(illegal legal.y4m $px)" "$(illegal back.y4m $px)" "$(illegal back444.y4m $px)"
    done
  done
done
