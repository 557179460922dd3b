#!/usr/bin/env bash
# Every page named under SEE ALSO in the manual page is installed on a
# system that has tvlegal and ffmpeg. Exits 77 (skipped) where ffmpeg or
# man is missing, or where the system keeps no manual pages at all.
#   tests/see_also.sh tvlegal.1
set -euo pipefail
page=$1
if ! command -v ffmpeg > /dev/null || ! command -v man > /dev/null; then
  echo "ffmpeg or man not found: SEE ALSO check skipped"
  exit 77
fi
if ! man -w ffmpeg > /dev/null 2>&1; then
  echo "this system installs no manual pages (ffmpeg's is missing): SEE ALSO check skipped"
  exit 77
fi
# The lines after .SH SEE ALSO, up to the next section: ".BR name (n),".
names=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/{/^\.BR /p}' "$page" | sed -E 's/^\.BR ([^ ]+) \(([0-9a-z]+)\).*/\2 \1/')
[ -n "$names" ] || { echo "no pages under SEE ALSO in $page"; exit 1; }
status=0
while read -r section name; do
  if man -w "$section" "$name" > /dev/null 2>&1; then
    echo "found: $name($section)"
  else
    echo "not installed: $name($section)"
    status=1
  fi
done <<< "$names"
exit $status
