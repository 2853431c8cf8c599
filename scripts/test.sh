#!/usr/bin/env bash
# Builds everything and runs every test; window tests get a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "${KIV_BUILD_DIR:-build}" --output-on-failure --no-tests=error -j2 "$@"
