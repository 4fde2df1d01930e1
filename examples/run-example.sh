#!/usr/bin/env bash
# Runs the bundled example fit. Filled in when the first fit program lands.
set -euo pipefail
echo "The example fit is not there yet: the programs are still being built."
