#!/usr/bin/env bash
# Runs a program under Open MPI with the options CI needs: root allowed (CI runs as
# root without a terminal) and oversubscription (a machine may have two cores).
# usage: tests/mpirun.sh <processes> <program> [arguments...]
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 <processes> <program> [arguments...]" >&2
  exit 2
fi
n=$1; shift
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
# Keep Open MPI from probing networks it cannot use in a sandbox.
export OMPI_MCA_btl=self,vader OMPI_MCA_btl_vader_single_copy_mechanism=none
export OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_MCA_hwloc_base_binding_policy=none
# Under the sanitizer build (VELOR_SANITIZE) memory that Open MPI keeps until
# exit is not a leak of ours: the suppression file names only Open MPI and the
# libraries it loads, and full stack unwinding lets a leak's stack reach them
# (Open MPI is built without frame pointers). Options already set come last
# and win.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan-openmpi.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
exec mpirun --oversubscribe --bind-to none -np "$n" "$@"
