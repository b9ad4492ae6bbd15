#!/usr/bin/env bash
# Sets up the machine, builds Pellucor, installs it into its portable folder
# (PELLUCOR_HOME, default ~/Pellucor) and starts it there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
home=${PELLUCOR_HOME:-$HOME/Pellucor}
scripts/install.sh build "$home"
exec "$home/pellucor" "$@"
