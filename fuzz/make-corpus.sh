#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into fuzz/corpus/.
# Image inputs start with two settings bytes (see fuzz_image.cpp).
set -euo pipefail
cd "$(dirname "$0")"
image=corpus/image
cmdline=corpus/cmdline
# Found inputs (found-*) stay; the seeds are written afresh.
mkdir -p "$image" "$cmdline"

seed() {  # NAME SETTINGS-BYTES PRINTF-FORMAT...
  local name=$1 settings=$2; shift 2
  { printf "$settings"; printf "$@"; } > "$image/$name"
}
# Valid images of each kind.
seed p6 '\000\000' 'P6\n2 2\n255\n\377\000\000\000\377\377\377\377\000\200\200\200'
seed p6-pal-illegal '\001\000' 'P6 2 1 255\n\377\377\000\000\000\377'
seed p3 '\002\000' 'P3\n2 1\n255\n255 0 0 0 0 255\n'
seed p5 '\004\000' 'P5 3 1 200\n\000\144\310'
seed p2 '\006\000' 'P2 2 2 9\n0 9\n4 5\n'
seed p4 '\000\000' 'P4 10 2\n\240\100\001\200'
seed p1 '\000\000' 'P1 3 2\n010\n1 1 0'
seed p6-16bit '\010\000' 'P6 1 2 65535\n\377\377\000\000\177\377\000\001\200\000\377\377'
seed p3-16bit-fixed '\020\000' 'P3 2 1 1000 0 1000 0 300 300 300'
seed comments '\000\000' 'P3 # c\n#x\n1 # w\n1 #h\n255 #m\n4 5 6'
seed zero-rows '\000\000' 'P6 5 0 255\n'
seed zero-cols '\000\000' 'P6 0 4 255\n'
seed multi '\022\000' 'P6 1 1 255\n\377\000\000\nP3 1 1 255 0 0 255\nP5 1 1 255\n\200  \n'
seed multi-changing '\003\000' 'P2 2 1 9 1 9\nP6 1 1 65535\n\000\001\000\002\000\003P4 1 1\n\200'
# Bad inputs.
seed bad-magic '\000\000' 'GIF89a'
seed lone-p '\000\000' 'P'
seed p7-not-alone '\000\000' 'P7 1 1 255\n'
seed header-short '\000\000' 'P6 10'
seed no-maxval '\000\000' 'P6 10 10\n'
seed width-not-number '\000\000' 'P6 x 1 255\n'
seed negative-height '\000\000' 'P6 1 -1 255\n'
seed digits-junk '\000\000' 'P6 12a 1 255\n'
seed thirty-digits '\000\000' 'P6 123456789012345678901234567890 1 255\n'
seed width-2-31 '\000\000' 'P6 2147483648 1 255\n'
seed huge-row '\000\000' 'P6 2147483647 1 255\nabc'
seed huge-image '\000\000' 'P6 2147483647 2147483647 65535\nabcdef'
seed maxval-0 '\000\000' 'P6 1 1 0\n'
seed maxval-65536 '\000\000' 'P6 1 1 65536\n'
seed maxval-70000 '\000\000' 'P3 1 1 70000\n'
seed comment-to-end '\000\000' 'P6 1 1 # no end'
seed raw-short '\000\000' 'P6 2 3 255\naaaaaaaaaaaaaa'
seed plain-short '\000\000' 'P3 1 2 255\n1 2 3\n4 5'
seed raw-above-maxval '\000\000' 'P6 1 1 100\n\001\145\002'
seed raw16-above-maxval '\000\000' 'P6 1 1 1000\n\000\001\003\351\000\000'
seed plain-above-maxval '\000\000' 'P3 1 1 255 1 256 1'
seed plain-negative '\000\000' 'P3 1 1 255 1 -2 3'
seed plain-nondigit '\000\000' 'P2 2 1 255 1 x'
seed pbm-digit-2 '\000\000' 'P1 2 1 0 2'
seed junk-after '\000\000' 'P6 1 1 255\n\000\000\000\njunk'
seed second-short '\000\000' 'P6 1 1 255\n\000\000\000P6 1 1 255\n\001'
# PAM: every depth, 8 and 16 bits, a stream mixing kinds, and bad headers.
seed pam-rgba '\000\000' 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\377\000\000\200\377\377\000\000'
seed pam-rgb16 '\010\000' 'P7\nHEIGHT 1\nWIDTH 1\n# c\nMAXVAL 65535\nDEPTH 3\nENDHDR\n\377\377\000\000\177\377'
seed pam-grey-alpha '\004\000' 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\200\001\377\376'
seed pam-bw '\000\000' 'P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\000\001\000'
seed pam-rgba16-scaled '\036\000' 'P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 1000\nENDHDR\n\003\350\003\350\000\000\001\000\000\001\000\002\000\003\003\347'
seed pam-mixed '\002\000' 'P6 1 1 255\n\377\000\000P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\000\000\377\020P3 1 1 255 1 2 3\n'
seed pam-no-endhdr '\000\000' 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n'
seed pam-width-twice '\000\000' 'P7\nWIDTH 1\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\000\000\000'
seed pam-depth-5 '\000\000' 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n'
seed pam-huge '\000\000' 'P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 4\nMAXVAL 65535\nENDHDR\nabcd'
seed pam-short '\000\000' 'P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nENDHDR\n\001\002\003'
seed pam-above-maxval '\000\000' 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 100\nENDHDR\n\020\145'
# Other levels (bits 6-7) and corrections made legal (bit 5).
seed levels-110-ensure '\140\000' 'P6 2 1 255\n\377\000\000\377\377\000'
seed levels-50-0 '\200\000' 'P3 2 1 255 0 0 0 255 255 0'
seed levels-200-pal-deep '\351\000' 'P6 1 2 65535\n\377\377\000\000\177\377\000\001\200\000\377\377'
# Highlighting, the report's extremes and the arrowhead plot (second byte).
seed highlight '\000\001' 'P6 3 2 255\n\377\377\000\377\000\000\200\200\200\000\377\377\377\377\377\000\000\377'
seed highlight-deep '\010\001' 'P6 2 1 1000\n\003\350\003\350\000\000\000\000\000\000\003\350'
seed report-plot '\000\006' 'P6 2 1 255\n\377\000\000\000\377\377P5 0 3 255\nP3 1 1 255 0 0 255'
seed report-plot-alpha '\002\006' 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\377\000\000\200\377\377\000\000'
seed report-plot-debug '\020\006' 'P3 2 1 255 255 0 0 255 0 0'
# YUV4MPEG2 streams: each colour space kind, deep words above their depth,
# views, the report and plot, several frames, and bad headers.
seed y4m-420 '\000\000' 'YUV4MPEG2 W3 H3 C420jpeg\nFRAME\n\353\020\200\322\252\051\200\200\200\020\360\050\200\360\020\200\200'
seed y4m-422p10 '\040\000' 'YUV4MPEG2 W2 H1 C422p10 XCOLORRANGE=FULL\nFRAME\n\377\003\377\377\000\000\377\003'
seed y4m-444alpha '\002\006' 'YUV4MPEG2 W2 H1 C444alpha F30000:1001 It\nFRAME Ixyz\n\353\020\020\360\360\020\000\377'
seed y4m-mono16 '\000\140' 'YUV4MPEG2 W2 H1 Cmono16\nFRAME\n\377\377\000\000FRAME\n\000\360\000\020'
seed y4m-highlight '\000\021' 'YUV4MPEG2 W2 H2 C420mpeg2 XCOLORRANGE=LIMITED\nFRAME\n\353\353\020\020\020\360'
seed y4m-views '\006\000' 'YUV4MPEG2 W4 H1 C422\nFRAME\n\353\200\020\100\020\360\360\020'
seed y4m-short '\000\000' 'YUV4MPEG2 W2 H2 C444\nFRAME\n\001\002\003'
seed y4m-not-frame '\000\000' 'YUV4MPEG2 W1 H1 C444\nFRAME\n\001\002\003FRAMX\n'
seed y4m-bad-tag '\000\000' 'YUV4MPEG2 W2 H2 C411\n'
seed y4m-mixed '\000\000' 'YUV4MPEG2 W2 H2 Im\n'
seed y4m-huge '\000\000' 'YUV4MPEG2 W2147483647 H2147483647 C444p16\nFRAME\nabcd'
seed y4m-large '\000\000' 'YUV4MPEG2 W65536 H65536 C420\nFRAME\nabcd'
seed y4m-r103 '\000\200' 'YUV4MPEG2 W9 H3 C420 It\nFRAME\n\004\020\353\376\200\200\100\020\360\004\020\353\376\200\200\100\020\360\004\020\353\376\200\200\100\020\360\200\020\360\020\200\200\360\020\360\020'
seed y4m-r103-composite '\110\200' 'YUV4MPEG2 W2 H2 C422p10\nFRAME\n\023\000\331\003\000\000\377\003\000\002\000\002\000\002\000\002'
seed y4m-no-height '\000\000' 'YUV4MPEG2 W2 F25:1\n'
# Two threads on images large enough to share, cut short part of
# the way (bit 3 of the second byte).
large() {  # NAME SETTINGS-BYTES HEADER BYTES-OF-RASTER
  { printf "$2"; printf "$3"; head -c "$4" /dev/zero | tr '\000' '\377'; } > "$image/$1"
}
large threads-raw '\000\016' 'P6 2048 2048 255\n' 150000
large threads-highlight '\000\011' 'P6 1024 1024 255\n' 120000
large threads-deep '\010\016' 'P6 1024 1024 65535\n' 100000
large threads-alpha '\000\012' 'P7\nWIDTH 1024\nHEIGHT 1024\nDEPTH 4\nMAXVAL 255\nENDHDR\n' 100000
large threads-grey '\002\010' 'P5 2048 2048 255\n' 300000
large threads-wide '\000\010' 'P6 100000 100 255\n' 100000

words() {  # NAME WORD...
  local name=$1; shift
  local first=1
  for w in "$@"; do
    [ $first = 1 ] || printf '\000'
    printf '%s' "$w"
    first=0
  done > "$cmdline/$name"
}
words none
words dash -
words file in.ppm
words all-flags -v -V -p -s --legalonly in.ppm
words long --verbose --debug --pal --scale --correctedonly
words abbreviations --corr --ill -deb --sc
words two-files a.ppm b.ppm
words conflict -l -i
words unknown --bogus
words ambiguous --ver
words value --pal=1
words end-of-options -- -v
words limits --upper-limit=110 --lower-limit -20 --luma-share=0.25 --ensure-legal
words limits-pal -p --up 135.71 --low=-42.86 in.ppm
words limit-bad --upper-limit=1e3
words limit-range --lower-limit=5
words limit-decimals --upper-limit=100.005
words limit-missing --luma-share
words share-junk --luma-share=0.5x
words share-negative-zero --luma-share=-0
words three-files a b c
words qc --report=r.csv --tolerance=1 --highlight --arrowhead a.ppm
words qc-conflict --highlight -c
words qc-dash --report=-
words tolerance-bad --tolerance=100.0000001
words y4m-options --matrix=709 --range=full --safe-upsampling clip.y4m
words matrix-bad --matrix=700 --range=tv
words events-and-reports --min-duration=3 --report=r.json --report-format=json --report-html=r.html --active-area=1920x800+0+140
words active-area-bad --active-area=10x10+1+-1 --report-format=xml
words hdr --transfer=hlg --display-peak=400 --max-nits=20 --primaries=2020 --gamut-limit=p3 --gamut-tolerance=0.01
words hdr-bad --display-peak=2000 --transfer=hdr10
