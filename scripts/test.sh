#!/usr/bin/env bash
# Builds everything and runs every test, the demonstration included (window tests get a virtual
# display). Arguments go to ctest. The sanitizer runs and the fuzzers are CI's (.ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# -noreset: the server would restart whenever its last client leaves, refusing the next test
# that connects meanwhile.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "${KIV_BUILD_DIR:-build}" --output-on-failure --no-tests=error -j2 "$@"
