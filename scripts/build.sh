#!/usr/bin/env bash
# Installs the dependencies, then configures and builds the installer, its tools and tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${KIV_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DKIV_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
cmake --build "$build_dir"
