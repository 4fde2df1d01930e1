#!/usr/bin/env bash
# The example fit: a Levenberg-Marquardt fit of CO and 13CO lines with the
# built-in line model over MPI.
#
# It writes a job directory (a spectroscopic database computed from molecular
# physics, an observed spectrum of two frequency ranges that the line model
# made at known parameters with fixed pseudo-random noise, the job files and
# the registration file), runs fit-lm-mpi with 2 processes, and prints the
# fitted parameters with their error estimates beside the true ones. Then it
# runs spectrum-model on the two instance files of examples/ with the job's
# database (examples/run-spectrum-model.sh).
#
# usage: examples/run-example.sh [build directory]     (make example)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

program="$build/apps/fit-lm-mpi"
jobtool="$build/tests/e2e/lm/lm-example-job"
for f in "$program" "$jobtool" "$build/apps/spectrum-model"; do
  if [ ! -x "$f" ]; then
    echo "run-example: $f is missing; build the project first (make build)" >&2
    exit 1
  fi
done

# A fresh job root inside the build directory; it stays for inspection.
root="$build/example"
rm -rf -- "$root"
mkdir -p -- "$root"
jobid=1
processes=2

echo "Writing the example job into $root/job_$jobid/ .."
read -r -a arguments < <("$jobtool" write "$root/" "$jobid" "$processes" 2 0.05 print)

echo "Running fit-lm-mpi with $processes processes: ${arguments[*]}"
VELORTempDirectory="$root/" "$top/tests/mpirun.sh" "$processes" "$program" "${arguments[@]}"

echo
echo "Fitted parameters (damping-factor variant, error estimates from the covariance matrix):"
echo
"$jobtool" report "$root" "$jobid"
echo
echo "Logs and the final model input file are in $root/job_$jobid/"

bash "$here/run-spectrum-model.sh" "$build" "$root"
