#!/usr/bin/env bash
# Runs a command on a private session bus with the accessibility bus that screen readers use
# (at-spi2-core's launcher, started on demand), its address in AT_SPI_BUS_ADDRESS. The buses
# live in a runtime folder of their own, removed afterwards, and get no DISPLAY, so the launcher
# leaves the display's root window alone: nothing else on the machine finds these buses.
set -euo pipefail
if [ -z "${KIV_ACCESSIBILITY_BUS:-}" ]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/kiv-a11y.XXXXXX")
  status=0
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" KIV_ACCESSIBILITY_BUS=1 KIV_DISPLAY="${DISPLAY:-}" \
    dbus-run-session -- "$0" "$@" || status=$?
  rm -rf "$runtime"
  exit $status
fi
reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress)
address=${reply#(\'}
export AT_SPI_BUS_ADDRESS=${address%\',)}
if [ -n "$KIV_DISPLAY" ]; then export DISPLAY=$KIV_DISPLAY; fi
exec "$@"
