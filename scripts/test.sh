#!/usr/bin/env bash
# Builds everything and runs every test (window tests get a virtual display), then the suite
# under the sanitizers (scripts/sanitize.sh) and the optimised fuzzers for a bounded time
# (scripts/fuzz.sh), each in a build folder of its own. KIV_QUICK=1 runs the first part only.
# Arguments go to the first ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# -noreset: the server would restart whenever its last client leaves, refusing the next test
# that connects meanwhile.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "${KIV_BUILD_DIR:-build}" --output-on-failure --no-tests=error -j2 "$@"
if [ "${KIV_QUICK:-0}" != 1 ]; then
  bash scripts/sanitize.sh
  bash scripts/fuzz.sh "${KIV_FUZZ_DIR:-build-fuzz}" "${KIV_FUZZ_SECONDS:-20}"
fi
