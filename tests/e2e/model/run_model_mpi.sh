#!/usr/bin/env bash
# The built-in model layer under MPI with 1, 2 and 3 processes.
# usage: run_model_mpi.sh <mpirun.sh> <model_mpi_test> <work directory>
set -u
mpirun=$1
prog=$2
work=$3
mkdir -p "$work"
fail=0

# A batch gives bit-identical results, best sites and log lines for any
# number of processes.
for n in 1 2 3; do
  if ! "$mpirun" "$n" "$prog" batch "$work/batch.$n" >"$work/batch.$n.out" 2>&1; then
    echo "batch with $n processes failed:"; cat "$work/batch.$n.out"; fail=1
  fi
done
if [ $fail -eq 0 ]; then
  for n in 2 3; do
    if ! cmp -s "$work/batch.1" "$work/batch.$n"; then
      echo "batch results differ between 1 and $n processes:"
      diff "$work/batch.1" "$work/batch.$n" | head -20
      fail=1
    fi
  done
  if [ "$(grep -c 'E+\|E-' "$work/batch.1")" -lt 8 ]; then
    echo "the chi-square log lines are missing:"; cat "$work/batch.1"; fail=1
  fi
fi

# The real line model: whole beam and sub-beam path.
for path in beam subbeam; do
  for n in 1 2 3; do
    if ! "$mpirun" "$n" "$prog" real $path "$work/real.$path.$n" >"$work/real.$path.$n.out" 2>&1; then
      echo "line model ($path) with $n processes failed:"; cat "$work/real.$path.$n.out"; fail=1
    fi
  done
  for n in 2 3; do
    if [ -f "$work/real.$path.$n" ] && ! cmp -s "$work/real.$path.1" "$work/real.$path.$n"; then
      echo "line model ($path) results differ between 1 and $n processes:"
      diff "$work/real.$path.1" "$work/real.$path.$n" | head -5 | cut -c1-300
      fail=1
    fi
  done
done

# The broadcast state is the same on every rank for every combination of the
# optional groups.
for n in 2 3; do
  if ! "$mpirun" "$n" "$prog" digest none,e,s,i,ig,es,ei,esig >"$work/digest.$n.out" 2>&1; then
    echo "state digest on $n processes:"; cat "$work/digest.$n.out"
    fail=1
  fi
done

# Tables sent vector by vector (as tables beyond a 32-bit count are) arrive
# as whole ones do.
if ! MODEL_TEST_SLICE_LIMIT=5 "$mpirun" 3 "$prog" digest none,esig >"$work/digest.sliced.out" 2>&1; then
  echo "state digest with sliced tables:"; cat "$work/digest.sliced.out"; fail=1
fi
MODEL_TEST_SLICE_LIMIT=5 "$mpirun" 3 "$prog" batch "$work/batch.sliced" >"$work/batch.sliced.out" 2>&1
if ! cmp -s "$work/batch.1" "$work/batch.sliced"; then
  echo "batch results with sliced tables differ:"; cat "$work/batch.sliced.out"; fail=1
fi

# A job asking for another process count than the run has ends with a
# message naming both numbers and a non-zero code, for too few and too many.
for case in "3 2" "1 2"; do
  set -- $case
  "$mpirun" "$2" "$prog" mismatch "$1" >"$work/mismatch.$1.out" 2>&1
  code=$?
  if [ $code -eq 0 ] || ! grep -q "The job asks for $1 processes, but the run has $2 MPI processes." "$work/mismatch.$1.out"; then
    echo "a job of $1 processes run with $2 gave code $code:"; cat "$work/mismatch.$1.out"; fail=1
  fi
done
exit $fail
