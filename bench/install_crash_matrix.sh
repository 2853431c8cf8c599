#!/usr/bin/env bash
# The whole SIGKILL matrix of the installation: every step, on an update and on a fresh
# installation, with the mount guarded or left alive, each followed by a second installation.
# Prints the table of docs/crash-safety.md ("Installation"). Too slow for the test suite, which
# runs four of its cases (InstallationCrash.KilledHalfway...).
# Run: bash bench/install_crash_matrix.sh [BUILD-FOLDER]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target tests_install >/dev/null
"$build/tests/tests_install" --gtest_also_run_disabled_tests \
  --gtest_filter='InstallationCrash.DISABLED_*' | grep -E '^\||^cases:|Failure|FAILED'
