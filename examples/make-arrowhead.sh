#!/usr/bin/env bash
# Writes examples/bars-arrowhead.ppm, the arrowhead picture of the bundled
# colour bars, with the tvlegal given (default: build/tvlegal).
#   examples/make-arrowhead.sh [TVLEGAL]
set -euo pipefail
cd "$(dirname "$0")"
tvlegal=${1:-../build/tvlegal}
"$tvlegal" --arrowhead=bars-arrowhead.ppm bars.ppm > /dev/null
