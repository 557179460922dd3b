#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into fuzz/corpus/.
# Image inputs start with one settings byte (see fuzz_image.cpp).
set -euo pipefail
cd "$(dirname "$0")"
image=corpus/image
cmdline=corpus/cmdline
# Found inputs (found-*) stay; the seeds are written afresh.
mkdir -p "$image" "$cmdline"

seed() {  # NAME SETTINGS-BYTE PRINTF-FORMAT...
  local name=$1 settings=$2; shift 2
  { printf "$settings"; printf "$@"; } > "$image/$name"
}
# Valid images of each kind.
seed p6 '\000' 'P6\n2 2\n255\n\377\000\000\000\377\377\377\377\000\200\200\200'
seed p6-pal-illegal '\001' 'P6 2 1 255\n\377\377\000\000\000\377'
seed p3 '\002' 'P3\n2 1\n255\n255 0 0 0 0 255\n'
seed p5 '\004' 'P5 3 1 200\n\000\144\310'
seed p2 '\006' 'P2 2 2 9\n0 9\n4 5\n'
seed p4 '\000' 'P4 10 2\n\240\100\001\200'
seed p1 '\000' 'P1 3 2\n010\n1 1 0'
seed p6-16bit '\010' 'P6 1 2 65535\n\377\377\000\000\177\377\000\001\200\000\377\377'
seed p3-16bit-fixed '\020' 'P3 2 1 1000 0 1000 0 300 300 300'
seed comments '\000' 'P3 # c\n#x\n1 # w\n1 #h\n255 #m\n4 5 6'
seed zero-rows '\000' 'P6 5 0 255\n'
seed zero-cols '\000' 'P6 0 4 255\n'
seed multi '\022' 'P6 1 1 255\n\377\000\000\nP3 1 1 255 0 0 255\nP5 1 1 255\n\200  \n'
seed multi-changing '\003' 'P2 2 1 9 1 9\nP6 1 1 65535\n\000\001\000\002\000\003P4 1 1\n\200'
# Bad inputs.
seed bad-magic '\000' 'GIF89a'
seed lone-p '\000' 'P'
seed p7-not-alone '\000' 'P7 1 1 255\n'
seed header-short '\000' 'P6 10'
seed no-maxval '\000' 'P6 10 10\n'
seed width-not-number '\000' 'P6 x 1 255\n'
seed negative-height '\000' 'P6 1 -1 255\n'
seed digits-junk '\000' 'P6 12a 1 255\n'
seed thirty-digits '\000' 'P6 123456789012345678901234567890 1 255\n'
seed width-2-31 '\000' 'P6 2147483648 1 255\n'
seed huge-row '\000' 'P6 2147483647 1 255\nabc'
seed huge-image '\000' 'P6 2147483647 2147483647 65535\nabcdef'
seed maxval-0 '\000' 'P6 1 1 0\n'
seed maxval-65536 '\000' 'P6 1 1 65536\n'
seed maxval-70000 '\000' 'P3 1 1 70000\n'
seed comment-to-end '\000' 'P6 1 1 # no end'
seed raw-short '\000' 'P6 2 3 255\naaaaaaaaaaaaaa'
seed plain-short '\000' 'P3 1 2 255\n1 2 3\n4 5'
seed raw-above-maxval '\000' 'P6 1 1 100\n\001\145\002'
seed raw16-above-maxval '\000' 'P6 1 1 1000\n\000\001\003\351\000\000'
seed plain-above-maxval '\000' 'P3 1 1 255 1 256 1'
seed plain-negative '\000' 'P3 1 1 255 1 -2 3'
seed plain-nondigit '\000' 'P2 2 1 255 1 x'
seed pbm-digit-2 '\000' 'P1 2 1 0 2'
seed junk-after '\000' 'P6 1 1 255\n\000\000\000\njunk'
seed second-short '\000' 'P6 1 1 255\n\000\000\000P6 1 1 255\n\001'
# PAM: every depth, 8 and 16 bits, a stream mixing kinds, and bad headers.
seed pam-rgba '\000' 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\377\000\000\200\377\377\000\000'
seed pam-rgb16 '\010' 'P7\nHEIGHT 1\nWIDTH 1\n# c\nMAXVAL 65535\nDEPTH 3\nENDHDR\n\377\377\000\000\177\377'
seed pam-grey-alpha '\004' 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\200\001\377\376'
seed pam-bw '\000' 'P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\000\001\000'
seed pam-rgba16-scaled '\036' 'P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 1000\nENDHDR\n\003\350\003\350\000\000\001\000\000\001\000\002\000\003\003\347'
seed pam-mixed '\002' 'P6 1 1 255\n\377\000\000P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\000\000\377\020P3 1 1 255 1 2 3\n'
seed pam-no-endhdr '\000' 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n'
seed pam-width-twice '\000' 'P7\nWIDTH 1\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\000\000\000'
seed pam-depth-5 '\000' 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n'
seed pam-huge '\000' 'P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 4\nMAXVAL 65535\nENDHDR\nabcd'
seed pam-short '\000' 'P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nENDHDR\n\001\002\003'
seed pam-above-maxval '\000' 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 100\nENDHDR\n\020\145'
# Other levels (bits 6-7) and corrections made legal (bit 5).
seed levels-110-ensure '\140' 'P6 2 1 255\n\377\000\000\377\377\000'
seed levels-50-0 '\200' 'P3 2 1 255 0 0 0 255 255 0'
seed levels-200-pal-deep '\351' 'P6 1 2 65535\n\377\377\000\000\177\377\000\001\200\000\377\377'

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
