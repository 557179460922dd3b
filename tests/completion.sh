#!/usr/bin/env bash
# Drives the bash completion function as bash does (COMP_WORDS, COMP_CWORD)
# and checks COMPREPLY. Exits 77 (skipped) where bash-completion is missing.
#   tests/completion.sh completions/tvlegal.bash
set -uo pipefail
script=$1
main=""
for f in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
  [ -r "$f" ] && { main=$f; break; }
done
if [ -z "$main" ]; then
  echo "bash-completion not found: completion test skipped"
  exit 77
fi
# shellcheck disable=SC1090
source "$main"
# shellcheck disable=SC1090
source "$script"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch frame.ppm logo.pam clip.y4m notes.txt shot.png && mkdir out

failures=0
# expect "WORDS..." "WANTED REPLY" : the last word is the one completed.
expect() {
  local words=$1 wanted=$2
  read -r -a COMP_WORDS <<< "$words"
  [[ $words == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$words
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tvlegal tvlegal "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got=""
  [ ${#COMPREPLY[@]} -eq 0 ] || got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: '$words' gives '$got', wanted '$wanted'"
    failures=$((failures + 1))
  else
    echo "ok: '$words' -> '$got'"
  fi
}

expect "tvlegal --up" "--upper-limit= "
expect "tvlegal --ill" "--illegalonly "
expect "tvlegal --h" "--help --highlight "
expect "tvlegal --pal --corr" "--correctedonly "
expect "tvlegal -p" "--pal "
expect "tvlegal -V" "--debug "
expect "tvlegal " "clip.y4m frame.ppm logo.pam out "      # input files, not notes.txt
expect "tvlegal --report " "clip.y4m frame.ppm logo.pam notes.txt out shot.png "
expect "tvlegal --report=" "clip.y4m frame.ppm logo.pam notes.txt out shot.png "
expect "tvlegal --arrowhead " "frame.ppm out shot.png "
expect "tvlegal --upper-limit " ""                          # a number: nothing
expect "tvlegal --tolerance=" ""
expect "tvlegal --luma-share " ""
expect "tvlegal --thr" "--threads= "
expect "tvlegal --threads " ""
expect "tvlegal --matrix " "2020 601 709 "
expect "tvlegal --matrix=7" "709 "
expect "tvlegal --range=" "full limited "
expect "tvlegal --saf" "--safe-upsampling "
expect "tvlegal --eb" "--ebu-r103 "
expect "tvlegal --rgb-" "--rgb-gamut --rgb-high= --rgb-low= "
expect "tvlegal --y-low " ""
expect "tvlegal --spec=eb" "ebu-r103 ebu-r103-v1 "
expect "tvlegal --spec u" "us us-graphics "
expect "tvlegal --tests=rgb" "rgb rgb,luma "
expect "tvlegal --pr" "--primaries= --progress "
expect "tvlegal --prog" "--progress "
expect "tvlegal --report-format=" "csv json "
expect "tvlegal --report-format j" "json "
expect "tvlegal --rep" "--report-format= --report-html= --report= "
expect "tvlegal --min-duration=" ""
expect "tvlegal --active-area=" "auto "
expect "tvlegal --act" "--active-area= "
expect "tvlegal --transfer=" "bt1886 hlg pq "
expect "tvlegal --display-peak " ""
expect "tvlegal --gamut-limit=" "709 p3 "
expect "tvlegal --gamut-" "--gamut-limit= --gamut-tolerance= "
# Every long option that --help lists is offered.
for option in --verbose --debug --pal --scale --legalonly --illegalonly --correctedonly --highlight \
              --ensure-legal --help --version; do
  expect "tvlegal $option" "$option "
done
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
