#!/usr/bin/env bash
# Runs a command on a Wayland display of its own, with no X server in reach: Weston's headless
# backend with its desktop shell, drawing with pixman so that weston-screenshooter can take
# pictures; --debug lets the screenshooter and weston-debug's "scene-graph" stream (where the
# compositor placed each window, with its title and app_id) in. The compositor's socket lives
# in a runtime folder of its own, removed afterwards; the command gets that folder as
# XDG_RUNTIME_DIR, the socket's absolute path in WAYLAND_DISPLAY, GDK_BACKEND=wayland and no
# DISPLAY. Listing a test program's cases needs no
# display and starts none.
set -euo pipefail
for argument in "$@"; do
  [ "$argument" = --gtest_list_tests ] && exec "$@"
done
runtime=$(mktemp -d "${TMPDIR:-/tmp}/kiv-weston.XXXXXX")
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-pixman --width=1280 \
  --height=1024 --socket=wayland-0 --idle-time=0 --no-config --debug \
  --log="$runtime/weston.log" </dev/null >/dev/null 2>&1 &
weston=$!
stop() {
  kill "$weston" 2>/dev/null || true
  wait "$weston" 2>/dev/null || true
  rm -rf "$runtime"
}
trap stop EXIT
for _ in $(seq 200); do
  [ -S "$runtime/wayland-0" ] && break
  kill -0 "$weston" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$runtime/wayland-0" ]; then
  echo "with-weston: Weston did not start:" >&2
  cat "$runtime/weston.log" >&2 || true
  exit 1
fi
status=0
env -u DISPLAY -u XAUTHORITY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$runtime/wayland-0" \
  GDK_BACKEND=wayland \
  KIV_WESTON_LOG="$runtime/weston.log" "$@" || status=$?
exit $status
