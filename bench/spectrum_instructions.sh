#!/usr/bin/env bash
# Instructions per evaluation of the line model for the spectrum benchmark's
# cases, counted by callgrind (valgrind must be installed; it is not a
# dependency of the build). The count does not depend on how busy the
# machine is. Build the benchmark in a Release tree first.
#
# usage: bench/spectrum_instructions.sh <build dir> [cases, default "a b c"] [evaluations, default 3]
set -euo pipefail
build=${1:?usage: $0 <build dir> [cases] [evaluations]}
cases=${2:-a b c}
n=${3:-3}
bench="$build/bench/spectrum_bench"
[ -x "$bench" ] || { echo "$bench is missing: build the target spectrum_bench" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for c in $cases; do
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='counted_evaluations*' \
    "$bench" "$c" "$n" >/dev/null 2>&1
  total=$(sed -n 's/^summary: *//p; s/^totals: *//p' "$out" | head -1)
  echo "case ($c): $((total / n)) instructions per evaluation ($n evaluations)"
done
