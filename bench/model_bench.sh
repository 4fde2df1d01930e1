#!/usr/bin/env bash
# Runs the model-layer throughput benchmark with 1, 2 and 4 processes and
# prints the speed-up over one process.
# usage: bench/model_bench.sh <model_bench program> [seconds per run]
set -eu
prog=$1
seconds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
base=""
for n in 1 2 4; do
  line=$("$here/../tests/mpirun.sh" "$n" "$prog" "$seconds" | grep '^processes')
  echo "$line"
  rate=$(echo "$line" | sed -E 's/.* ([0-9.]+) vectors per second.*/\1/')
  if [ -z "$base" ]; then base=$rate; fi
  awk -v r="$rate" -v b="$base" -v n="$n" 'BEGIN { printf "  speed-up with %d processes: %.2f\n", n, r / b }'
done
