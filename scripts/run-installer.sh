#!/usr/bin/env bash
# The installer's main job: build the bundle, then run it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "build/Kiv Office Installer.app/Contents/MacOS/kiv-office-installer" --self-test "$@"
