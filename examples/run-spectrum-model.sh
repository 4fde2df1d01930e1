#!/usr/bin/env bash
# spectrum-model on the two instance files of examples/, with the database
# of the example job:
#   co-13co.xml           the model of the example fit over the fit's CO 1-0
#                         range: spectrum and log;
#   co-13co-sub-beam.xml  the same gas as a compact source off the beam centre,
#                         computed on a map of model pixels: spectrum, log and
#                         the FITS cube of the map.
# The program writes into its current directory, so each file runs in a folder
# of its own: <root>/spectrum-model/ (which also holds the copy of lines.db)
# and <root>/spectrum-model/sub-beam/. The commands are shown as the README
# gives them.
#
# usage: examples/run-spectrum-model.sh [build directory [example root]]
#        The example root (default <build directory>/example) must hold the
#        example job's job_1/lines.db; make example writes it first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
root=$(cd "${2:-$build/example}" && pwd)

program="$build/apps/spectrum-model"
database="$root/job_1/lines.db"
if [ ! -x "$program" ]; then
  echo "run-spectrum-model: $program is missing; build it first (make example)" >&2
  exit 1
fi
if [ ! -f "$database" ]; then
  echo "run-spectrum-model: $database is missing; write the example job first (make example)" >&2
  exit 1
fi

dir="$root/spectrum-model"
rm -rf -- "$dir"
mkdir -p -- "$dir/sub-beam"
cp -- "$database" "$dir/lines.db"

# The example fit's CO 1-0 range, telescope and background.
settings=(--FreqMin=115265.2 --FreqMax=115277.2 --FreqStep=0.1 --TelescopeSize=30 --tBack=2.0)

# run <folder> <instance file> [more keys]: one run in <folder>, with the
# paths relative to it; a run counts only when it leaves its spectrum and no
# error file (the program keeps that file only after a failed run).
run() {
  local folder=$1 instance=$2
  shift 2
  local command=("$(realpath --relative-to="$folder" "$program")"
                 "--in=$(realpath --relative-to="$folder" "$instance")"
                 "--dbFile=$(realpath --relative-to="$folder" "$dir/lines.db")" "${settings[@]}" "$@")
  echo
  echo "Running spectrum-model in $folder/:"
  echo "  ${command[*]}"
  echo
  (cd "$folder" && "${command[@]}")
  if [ -e "$folder/orvine_spectrum.err" ] || [ ! -s "$folder/orvine_spectrum_output.dat" ]; then
    echo "run-spectrum-model: the run in $folder/ failed; see its orvine_spectrum.err and orvine_spectrum.log" >&2
    exit 1
  fi
}

run "$dir" "$here/co-13co.xml"
run "$dir/sub-beam" "$here/co-13co-sub-beam.xml" --NumModelPixelXX=64 --NumModelPixelYY=64
cube="$dir/sub-beam/ModelCube__total-intensities.fits"
if [ ! -s "$cube" ]; then
  echo "run-spectrum-model: the sub-beam run wrote no cube $cube" >&2
  exit 1
fi

echo
echo "spectrum-model wrote (spectrum: frequency in MHz and intensity in K per channel):"
for folder in "$dir" "$dir/sub-beam"; do
  echo "  spectrum  $folder/orvine_spectrum_output.dat"
  echo "  log       $folder/orvine_spectrum.log"
done
echo "  cube      $cube"
