#!/usr/bin/env bash
# build.sh BUILD_DIR [cmake options...]: configures and builds with Ninja and ccache.
# BUILD_TARGET, when set, builds only that target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/cnc-ccache}"
# clang builds the suite in about half gcc's time, mostly because one
# precompiled header of Qt's test and widget headers serves every test.
# The compiler is chosen when a build folder is first configured.
export CC="${CC:-clang}" CXX="${CXX:-clang++}"
cmake -S "$root" -B "$dir" -G Ninja "$@"
cmake --build "$dir" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
