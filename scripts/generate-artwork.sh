#!/usr/bin/env bash
# Redraws the logo and the four document icons into resources/ with the project's own generator.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${KIV_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target kiv-artwork
"$build_dir/tools/artwork/kiv-artwork" resources
