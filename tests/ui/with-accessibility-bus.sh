#!/usr/bin/env bash
# Runs a command on a private session bus with the accessibility bus that screen readers use
# (at-spi2-core's launcher, started on demand), its address in AT_SPI_BUS_ADDRESS. The buses
# get no DISPLAY, so the launcher leaves the display's root window alone: other programs on the
# same display never find this short-lived bus.
set -euo pipefail
if [ -z "${KIV_ACCESSIBILITY_BUS:-}" ]; then
  exec env -u DISPLAY KIV_ACCESSIBILITY_BUS=1 KIV_DISPLAY="${DISPLAY:-}" \
    dbus-run-session -- "$0" "$@"
fi
reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress)
address=${reply#(\'}
export AT_SPI_BUS_ADDRESS=${address%\',)}
export DISPLAY=$KIV_DISPLAY
exec "$@"
