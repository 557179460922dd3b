#!/usr/bin/env bash
# tvlegal-deliver on masters made here from ffmpeg's sources: ProRes 422 HQ
# 10-bit at 25p and at 1080i29.97 with 24-bit stereo PCM, and an 8-bit 4:2:0
# x264 delivery in MP4 with AAC. Each delivery must keep the master's
# codec, profile, pixel format, field order and per-frame coding, rate,
# duration, colour tags and timecode, and its audio packet for packet; its
# QC pass must pass; --dry-run's commands must make the same file; and a
# broken master, a missing encoder or a bad tvlegal option must end with
# status 1 and one line naming the step.
set -u
deliver=$(realpath "$1")
tvlegal=$(realpath "$2")
export TVLEGAL=$tvlegal
if ! command -v ffmpeg > /dev/null || ! command -v ffprobe > /dev/null; then
  echo "ffmpeg is not installed: skipped"
  exit 77
fi
ffmpeg -hide_banner -encoders 2> /dev/null | grep -q ' libx264 ' || { echo "ffmpeg has no libx264: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

tone='-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000'
tags='color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv'
# Saturated bars and ramps, so that there is something to correct.
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 $tone \
  -filter_complex "[0]setparams=$tags[v];[1][2]amerge=inputs=2[a]" -map '[v]' -map '[a]' -t 1 \
  -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -c:a pcm_s24le -timecode 10:00:00:00 p25.mov || exit 1
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 $tone \
  -filter_complex "[0]setparams=field_mode=tff:$tags[v];[1][2]amerge=inputs=2[a]" -map '[v]' -map '[a]' -t 1 \
  -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -flags +ildct+ilme -c:a pcm_s24le \
  -timecode 01:00:00:00 i2997.mov || exit 1
ffmpeg -v error -y -f lavfi -i smptehdbars=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -map 0:v -map 1:a -t 1 -vf "setparams=$tags" -c:v libx264 -pix_fmt yuv420p -c:a aac x264.mp4 || exit 1

stream_facts() {  # what must be the same in IN and OUT
  ffprobe -v error -select_streams v:0 -show_entries \
    stream=codec_name,profile,pix_fmt,field_order,r_frame_rate,nb_frames,color_range,color_space,color_transfer,color_primaries:stream_tags=timecode \
    -of default=noprint_wrappers=1 "$1"
  ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1 "$1"
  ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$1"
}
frame_coding() {
  ffprobe -v error -select_streams v:0 -show_entries frame=interlaced_frame,top_field_first -of csv=p=0 "$1" |
    grep . | cut -d, -f1,2 | sort | uniq -c  # side data may add fields and lines
}
audio_md5() {
  ffmpeg -v error -i "$1" -map 0:a -c copy -f md5 -
}

for master in p25.mov i2997.mov x264.mp4; do
  out=legal-$master
  "$deliver" "$master" "$out" --report=qc.csv 2> err
  status=$?
  [ $status -eq 0 ] || fail "$master: status $status: $(cat err)"
  [ "$(stream_facts "$master")" = "$(stream_facts "$out")" ] ||
    fail "$master: the delivery differs: $(diff <(stream_facts "$master") <(stream_facts "$out") | tr '\n' ' ')"
  [ "$(frame_coding "$master")" = "$(frame_coding "$out")" ] ||
    fail "$master: frames coded otherwise: $(frame_coding "$out" | tr '\n' ' ')"
  [ "$(audio_md5 "$master")" = "$(audio_md5 "$out")" ] || fail "$master: the audio changed"
  grep -q "QC: 0 of [0-9]* frames over the tolerance of 1 %: pass" err || fail "$master: no QC pass said: $(cat err)"
  [ "$(head -1 qc.csv | cut -c1-5)" = "image" ] || fail "$master: no QC report: $(head -2 qc.csv)"
  # The delivery was corrected: without tvlegal the master's own frames fail.
  ffmpeg -v error -i "$master" -pix_fmt "$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$master")" \
    -strict -1 -f yuv4mpegpipe - | "$tvlegal" --tolerance=1 > /dev/null
  [ $? -eq 2 ] || fail "$master: the master itself passes, so nothing was tested"
  # The commands --dry-run prints make the same file.
  "$deliver" "$master" by-hand-$master --dry-run > commands || fail "$master: --dry-run failed"
  [ "$(wc -l < commands)" -eq 2 ] || fail "$master: --dry-run printed $(wc -l < commands) lines"
  head -1 commands | bash 2> err-hand || fail "$master: the dry run's first command failed: $(cat err-hand)"
  [ "$(ffmpeg -v error -i "by-hand-$master" -map 0 -c copy -f streamhash -)" = \
    "$(ffmpeg -v error -i "$out" -map 0 -c copy -f streamhash -)" ] || fail "$master: --dry-run's commands make another file"
done

# Another delivery of the interlaced master: H.264 4:2:0 in MOV, converted
# to 4:2:0 field by field before tvlegal, coded interlaced as the master.
"$deliver" i2997.mov h264.mov --codec=libx264 --profile=high --pix-fmt=yuv420p 2> err || fail "to H.264: $(cat err)"
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,pix_fmt,color_space -of csv=p=0 h264.mov)" = \
  "h264,High,yuv420p,bt709" ] || fail "to H.264: not the delivery asked for"
[ "$(frame_coding i2997.mov)" = "$(frame_coding h264.mov)" ] || fail "to H.264: frames coded otherwise"
[ "$(audio_md5 i2997.mov)" = "$(audio_md5 h264.mov)" ] || fail "to H.264: the audio changed"
grep -q ': pass$' err || fail "to H.264: no QC pass: $(cat err)"

# Standard error alone carries the progress; a delivery made with it is the
# same.
"$deliver" p25.mov progress.mov --progress > progress-out 2> progress-err || fail "--progress: status $?"
[ ! -s progress-out ] || fail "--progress wrote to standard output"
grep -q "25/25 frames, " progress-err || fail "--progress showed no frame count: $(cat progress-err)"
[ "$(ffmpeg -v error -i progress.mov -map 0 -c copy -f streamhash -)" = \
  "$(ffmpeg -v error -i legal-p25.mov -map 0 -c copy -f streamhash -)" ] || fail "--progress changed the delivery"
grep -q "/[0-9]* frames, " err && fail "progress shown without a terminal or --progress"

# A JSON report, and a fail: limits so tight that the encode cannot meet
# them with no margin, judged with no tolerance.
"$deliver" p25.mov tight.mov --margin=0 --tolerance=0 --report=qc.json -- --upper-limit=60 --lower-limit=-5 2> err
[ $? -eq 2 ] || fail "a failing QC pass did not exit 2: $(cat err)"
grep -q ': fail$' err || fail "no fail said: $(cat err)"
grep -q '"verdict": "fail"' qc.json || fail "the JSON report has no verdict: $(head -c 200 qc.json)"

# Errors: one line naming the step, status 1.
head -c 3000000 p25.mov > broken.mov
cases=(
  "broken.mov|out1.mov||^tvlegal-deliver: (probe|decode) failed"
  "missing.mov|out2.mov||^tvlegal-deliver: probe failed"
  "p25.mov|out3.mov|--codec=no_such_encoder|^tvlegal-deliver: encode failed: ffmpeg: "
  "p25.mov|out4.mov|-- --upper-limit=300|^tvlegal-deliver: tvlegal failed: tvlegal: "
  "p25.mov|p25.mov||^tvlegal-deliver: OUT is IN"
  "p25.mov|out5.mp4||^tvlegal-deliver: encode failed: ffmpeg: "
)
for c in "${cases[@]}"; do
  IFS='|' read -r in out opts want <<< "$c"
  # shellcheck disable=SC2086
  "$deliver" "$in" "$out" $opts 2> err
  status=$?
  [ $status -eq 1 ] || fail "$in $opts: status $status, not 1: $(cat err)"
  [ "$(grep -c . err)" -le 3 ] || fail "$in $opts: more than the step's lines: $(cat err)"
  tail -1 err | grep -Eq "$want" || fail "$in $opts: $(tail -1 err), not /$want/"
done

[ $failures -eq 0 ] && echo "tvlegal-deliver: all checks passed"
[ $failures -eq 0 ]
