#!/usr/bin/env bash
# Runs every libFuzzer target of fuzz/ for a bounded time, two at a time, starting from its
# corpus in fuzz/corpus/<target>/; fails on any crash, sanitizer report, leak, time-out or
# memory blow-up (more than 1 GiB resident, or one allocation of more than 512 MiB). What the
# fuzzers find goes to a scratch folder; inputs that fail are kept in
# <build-folder>/fuzz-artifacts/.
#   scripts/fuzz.sh [build-folder] [seconds per target]
#   KIV_FUZZ_MERGE=1 scripts/fuzz.sh ...   also adds the found inputs that reach new coverage to
#                                           fuzz/corpus/<target>/, so the next run starts there
# CI runs 15 s per target (about a minute and a half for the eleven); a deeper run is the same command
# with more seconds and KIV_FUZZ_MERGE=1, its corpus committed.
# Configures the folder (clang, KIV_FUZZ=ON, optimised: -O2 with AddressSanitizer and
# UndefinedBehaviorSanitizer) when it has no build yet; builds only the fuzzers and the
# libraries they use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-fuzz}")
seconds=${2:-20}
targets=(configuration catalog identity receipt response metadata disk_image signature requirement
         icon desktop_entry)
declare -A dictionary=(
  [configuration]=json [catalog]=json [identity]=json [receipt]=json [signature]=json
  [metadata]=metadata [response]=response [requirement]=requirement [disk_image]=disk_image
  [icon]=icon [desktop_entry]=desktop_entry)
# Seconds one input may take. The metadata corpus holds property lists at the parse bounds
# (99,000 array items, 4,096 references): 0.6 s under the sanitizers, minutes for a parse that is
# quadratic in them.
declare -A timeout=([metadata]=4)

if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKIV_FUZZ=ON -DBUILD_TESTING=OFF -DKIV_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only" "${launcher[@]}" > /dev/null
elif ! grep -q '^KIV_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "fuzz.sh: $build is a build without KIV_FUZZ=ON; give another folder" >&2
  exit 2
fi
cmake --build "$build" --target fuzzers

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1

fuzz() {
  local name=$1
  local options=(-max_total_time="$seconds" -timeout="${timeout[$name]:-10}" -rss_limit_mb=1024
                 -malloc_limit_mb=512
                 -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
  local dict="$root/fuzz/dict/${dictionary[$name]}.dict"
  [ -f "$dict" ] && options+=(-dict="$dict")
  mkdir -p "$work/$name"
  # New inputs go to the first folder; the checked-in seeds are only read.
  if "$build/fuzz/${name}_fuzzer" "${options[@]}" "$work/$name" "$root/fuzz/corpus/$name" \
    > "$work/$name.log" 2>&1; then
    echo ok > "$work/$name.status"
  else
    echo "failed ($?)" > "$work/$name.status"
    return
  fi
  if [ "${KIV_FUZZ_MERGE:-0}" = 1 ]; then
    merge "$name" "$work/$name" || echo "merge failed" > "$work/$name.status"
  fi
}

# merge <target> <folder of new inputs>: the repository's corpus becomes its named seeds plus a
# minimized set (inputs named by their SHA-1) covering what the seeds, the corpus and the new
# inputs reach together.
merge() {
  local corpus="$root/fuzz/corpus/$1" minimized="$work/$1.minimized"
  mkdir -p "$minimized"
  "$build/fuzz/${1}_fuzzer" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=1024 "$minimized" \
    "$corpus" "$2" \
    > "$work/$1.merge.log" 2>&1 || return 1
  find "$corpus" -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
  local seeds
  seeds=$(find "$corpus" -type f -exec sha1sum {} + | cut -d' ' -f1)
  for input in "$minimized"/*; do
    [ -e "$input" ] || continue
    grep -qx "$(basename "$input")" <<< "$seeds" || cp "$input" "$corpus/"
  done
}

running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge 2 ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$name" &
  running=$((running + 1))
done
wait

status=0
for name in "${targets[@]}"; do
  result=$(cat "$work/$name.status" 2> /dev/null || echo "did not run")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1)
  coverage=$(grep -oE 'cov: [0-9]+' "$work/$name.log" | tail -1 || true)
  printf '%-14s %-12s %10s runs  %s\n' "$name" "$result" "${runs:-?}" "$coverage"
  if [ "$result" != ok ]; then
    status=1
    tail -n 60 "$work/$name.log" | sed "s/^/  $name: /"
  fi
done
[ "$status" -eq 0 ] || echo "fuzz.sh: failing inputs are in $artifacts" >&2
exit $status
