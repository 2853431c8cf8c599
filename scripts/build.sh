#!/usr/bin/env bash
# Installs the dependencies, then configures and builds the installer, its tools and tests.
# The build serves the tests and the demonstration alike (scripts/run-installer.sh): its hosts
# lead to the demonstration's loopback servers, whose CA and install folder it creates at run
# time under <build>/demo. Arguments after these settings override them (-DKIV_...=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${KIV_BUILD_DIR:-build}
demo_dir=$(realpath -m "$build_dir")/demo
download_port=${KIV_DEMO_DOWNLOAD_PORT:-48443}
telemetry_port=${KIV_DEMO_TELEMETRY_PORT:-48444}
# Line tables only (-g1): a third less compile time than full debug information, and enough for
# the backtraces of the tests; a release build keeps its own flags.
# ccache, when present, keeps objects between builds (and between clones: paths are relative to
# the source folder).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DKIV_WARNINGS_AS_ERRORS=ON "${launcher[@]}" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1" \
  -DKIV_TRUSTED_CA_FILE="$demo_dir/ca.pem" \
  -DKIV_CONNECT_TO="downloads.kivoffice.example:443:127.0.0.1:$download_port;telemetry.kivoffice.example:443:127.0.0.1:$telemetry_port" \
  -DKIV_INSTALL_PARENT="$demo_dir/Applications" \
  "$@" >/dev/null
cmake --build "$build_dir"
