#!/usr/bin/env bash
# build.sh BUILD_DIR [cmake options...]: configures and builds with Ninja and ccache.
# BUILD_TARGET, when set, builds only that target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/cnc-ccache}"
cmake -S "$root" -B "$dir" -G Ninja "$@"
cmake --build "$dir" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
