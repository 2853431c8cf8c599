#!/usr/bin/env bash
# Runs a command with a screen reader listening: on the private buses of
# with-accessibility-bus.sh, Debian's Orca speaks through speech-dispatcher, whose audio goes
# to libao's null driver. Orca's debug log, whose "SPEECH OUTPUT" lines are what it says, is
# the file KIV_ORCA_LOG (kept as KIV_ORCA_KEEP_LOG when that is set); Orca's own words (roles)
# are English. Listing a test program's tests
# (--gtest_list_tests) needs no reader.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if [ -z "${KIV_ACCESSIBILITY_BUS:-}" ]; then exec "$here/with-accessibility-bus.sh" "$0" "$@"; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-reader.XXXXXX")
mkdir -p "$work/home" "$work/prefs" "$work/speechd"
cp -r /etc/speech-dispatcher/. "$work/speechd/"
echo 'AudioOutputMethod "libao"' >> "$work/speechd/speechd.conf"
printf 'default_driver=null\n' > "$work/home/.libao"
reader_env=(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
  GSETTINGS_BACKEND=memory LANGUAGE=en LC_ALL=en_US.UTF-8)
export KIV_ORCA_LOG=$work/orca.log
pids=()
# Orca may not end on SIGTERM: it gets a second, then SIGKILL.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 10); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KIV_ORCA_KEEP_LOG:-}" ]; then cp "$KIV_ORCA_LOG" "$KIV_ORCA_KEEP_LOG"; fi
  rm -rf "$work"
}
trap cleanup EXIT

env "${reader_env[@]}" speech-dispatcher --run-single --timeout 0 --config-dir "$work/speechd" \
  --log-dir "$work" --communication-method unix_socket --socket-path "$work/speechd.sock" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/speechd.sock" ] && break; sleep 0.1; done
env "${reader_env[@]}" SPEECHD_ADDRESS="unix_socket:$work/speechd.sock" \
  /usr/bin/python3 "$here/orca_launcher.py" --debug-file "$KIV_ORCA_LOG" -u "$work/prefs" \
  --disable braille,braille-monitor,key-echo >"$work/orca.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  grep -q 'ORCA: Starting registry' "$KIV_ORCA_LOG" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q 'ORCA: Starting registry' "$KIV_ORCA_LOG" 2>/dev/null; then
  echo "the screen reader did not start:" >&2
  cat "$work/orca.out" >&2
  exit 1
fi
status=0
"$@" || status=$?
exit $status
