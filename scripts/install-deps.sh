#!/usr/bin/env bash
# Installs every Debian package the installer needs to build, test and benchmark.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-4-dev libcurl4-openssl-dev libssl-dev openssl curl
  nlohmann-json3-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  # Fonts for the twenty interface languages (Latin, Cyrillic, Arabic, Hebrew, Thai, Devanagari, CJK).
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk
  # /usr/bin/time measures CPU and peak memory in the download benchmark.
  time
  # readelf checks the hardening of the built programs in the tests.
  binutils
  # The demonstration (scripts/run-installer.sh): nginx serves the disk image with range
  # requests (the plain package: Debian 12's nginx-light only adds an unused module to it),
  # xdotool presses Install with real input events under Xvfb, and ImageMagick's import saves
  # a window of the virtual display as PNG in one step.
  nginx xdotool imagemagick
  # The accessibility and window identity tests: a private session bus (dbus-run-session,
  # gdbus), the accessibility bus and registry that screen readers use, and pyatspi as the
  # tests' accessibility client.
  dbus-daemon dbus-bin libglib2.0-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # The screen reader test: Orca itself, speaking through speech-dispatcher.
  orca speech-dispatcher python3-speechd
  # The disk image stand-in makes squashfs images and mounts them read-only through FUSE.
  squashfs-tools squashfuse fuse3
  # The window identity test: xprop and xwininfo read the window's properties, xmessage covers it.
  x11-utils
  # desktop-file-validate checks the desktop entry written for the installed product in the tests.
  desktop-file-utils
  # Each request's proxy comes from GIO's resolver: glib-networking reads the desktop's settings
  # (its GNOME schemas in gsettings-desktop-schemas), PAC and the environment.
  glib-networking gsettings-desktop-schemas
  # GLib's PAC service runs a PAC script through libproxy, whose JavaScript engine is this plugin
  # (without it every PAC answer is "direct").
  libproxy1-plugin-webkit
  # The proxy tests run a real proxy on loopback, plain and with TLS in front (squid's
  # https_port needs the OpenSSL build); the demonstration's proxy is tinyproxy.
  squid-openssl tinyproxy
  # System error texts in the user's language: glibc's translations and its locales.
  libc-l10n locales-all
  # The window on Wayland (tests and the demonstration's --wayland): Weston's headless backend,
  # weston-screenshooter and weston-debug (where the compositor placed each window); the test
  # reads the screenshots with GdkPixbuf's introspection data.
  weston gir1.2-gdkpixbuf-2.0
  # The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes.
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
