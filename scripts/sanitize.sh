#!/usr/bin/env bash
# Builds and runs the tests under sanitizers, each in a build folder of its own:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (clang), every test;
#   build-tsan/  ThreadSanitizer, the tests whose threads share data (HTTP session and network
#                thread, main queue, worker pool and its sequences, download, telemetry, background
#                jobs, shutdown).
# Usage: scripts/sanitize.sh [asan] [tsan]   (both when none is named)
# Window tests get a virtual display, as in scripts/test.sh. KIV_ASAN_DIR and KIV_TSAN_DIR
# choose other folders.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
root=$PWD
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(asan tsan)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# configure <folder> <sanitizers> <optimisation> [cmake arguments]: line tables only, which keep
# the reports readable and the build quick; tests are listed when ctest runs, not at build time.
configure() {
  cmake -S . -B "$1" -G Ninja -DKIV_WARNINGS_AS_ERRORS=ON -DKIV_SANITIZE="$2" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$3 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$3 -g1" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "${launcher[@]}" "${@:4}" >/dev/null
}

# Settings every sanitized program of the run inherits, the tool stand-ins and helpers too.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=suppressions=$root/tests/tsan.supp:second_deadlock_stack=1
# GTK's GL renderer loads the Mesa driver, whose allocations outlive it and whose code is
# unloaded before the leak check, so no suppression can name them; the windows draw in software.
export GDK_DEBUG=gl-disable

ctest_run() {
  # -noreset: the server would restart whenever its last client leaves, refusing the next test
  # that connects meanwhile.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j2 "${@:2}"
}

status=0
for run in "${runs[@]}"; do
  case $run in
    asan)
      dir=${KIV_ASAN_DIR:-build-asan}
      # Unoptimised: half the compile time of -O1 under both sanitizers; the tests wait on
      # files, processes and sockets far more than they compute. The fuzzers are built
      # optimised in a folder of their own (scripts/fuzz.sh).
      configure "$dir" "address,undefined" -O0 -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++
      cmake --build "$dir" --target tests_platform tests_net tests_locale tests_config \
        tests_checks tests_download tests_install tests_telemetry tests_ui tests_ui_display \
        tests_ui_accessibility tests_app tests_tools
      # Left out: the format and layering checks (nothing compiled), the hardening check
      # (a sanitized build has no fortified calls) and the screen reader's walk (not built here).
      ctest_run "$dir" \
        -E '^(clang_format_check|layering_check|BuildHardening\..*|Accessibility\..*|ScreenReader\..*|tests_ui_screen_reader_NOT_BUILT)$' ||
        status=1
      # GTK 4.8's accessibility layer keeps a few small allocations of each AT-SPI cache request
      # it answers (g_hash_table_get_keys_as_array inside libgtk), which only a real accessibility
      # bus brings out: these tests run with every ASan check but the leak check.
      ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 ctest_run "$dir" -R '^Accessibility\.' || status=1
      ;;
    tsan)
      dir=${KIV_TSAN_DIR:-build-tsan}
      configure "$dir" thread -O1
      cmake --build "$dir" --target tests_platform tests_net tests_download tests_telemetry \
        tests_ui tests_ui_display tests_app
      # The death tests (Contract) fork a threaded process, which ThreadSanitizer does not follow.
      # The burst test asks that deliveries complete while a burst is stored, a race of speeds
      # that the sanitizer's slower network thread can lose; the same code runs in its other
      # telemetry tests. The proxy settings tests run their transfers in processes of their own,
      # whose threads the in-process proxy and HTTP tests already cover.
      ctest_run "$dir" -L '^(net|download|telemetry)$' -E 'Contract|DuringABurst|ProxySettings' ||
        status=1
      # The pool's sequences and the owner token, the window's background jobs, and the
      # application's end with deliveries in flight.
      ctest_run "$dir" -E 'Contract' \
        -R '^(SequencedQueue|OwnerToken|BackgroundJobs|InstallerWindowOnDisplay|QuitGrace|DownloadAndInstall)[A-Za-z]*\.' ||
        status=1
      ;;
    *)
      echo "unknown run: $run (asan or tsan)" >&2
      exit 2
      ;;
  esac
done
exit $status
