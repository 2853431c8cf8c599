#!/usr/bin/env bash
# Click to installed: a signed product of FILES files and MIB MiB in a disk image, served over
# loopback HTTPS, from the start of the download to the installed bundle
# (bench/click_to_installed_bench.cc: PackageDownload, verifyDownload, NativeInstaller::install),
# against the shell pipeline curl -o, openssl dgst and the standard-tools installation of
# bench/install_bench.cc. Medians of RUNS runs, wall time and peak resident memory.
# Usage: bench/click_to_installed_bench.sh [BUILD-DIR] [RUNS] [FILES] [MIB]
#        (defaults: build, 9, 10000, 1024)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-9}"
files="${3:-10000}"
mib="${4:-1024}"
ninja -C "$build" click_to_installed_bench https_file_server kiv_tools >/dev/null
driver="$build/bench/click_to_installed_bench"
server_program="$build/tests/https_file_server"
host="$(sed -n 's/.*kDownloadHostProduction = "\(.*\)";/\1/p' "$build/generated/build_settings.h")"
path="/kiv-office/production/stable/mac/releases/package.dmg"

work="$(mktemp -d /tmp/kiv-click-bench-XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  fusermount -u -z "$work/volume" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command under /usr/bin/time; appends "wall maxrss_kib" to the named file.
measure() {
  local out="$1"; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time" >>"$out"
}

echo "preparing $files files, $mib MiB ..."
read -r size sha < <("$driver" prepare "$work" "$files" "$mib")
mkfifo "$work/stdin"
"$server_program" "$work" "$work/package.dmg" <"$work/stdin" >"$work/port" &
server_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"

export HOME="$work/home" TMPDIR="$work/tmp"
unset XDG_DATA_HOME  # the desktop entry goes into the bench's home too
mkdir -p "$HOME" "$TMPDIR" "$work/cache" "$work/Applications" "$work/Pipeline"
cat >"$work/pipeline.sh" <<SCRIPT
set -euo pipefail
hash_pass() { find "\$1" -type f -print0 | xargs -0 -n 100 -P$(nproc) openssl dgst -sha256 >/dev/null; }
curl -s -o "$work/curl.dmg" --cacert "$work/test-ca.pem" --connect-to "$host:443:127.0.0.1:$port" \
  "https://$host$path"
[ "\$(openssl dgst -sha256 -r "$work/curl.dmg" | cut -d' ' -f1)" = "$sha" ]
mkdir -p "$work/volume"
squashfuse_ll -o ro "$work/curl.dmg" "$work/volume"
hash_pass "$work/volume/Kiv Office.app"; hash_pass "$work/volume/Kiv Office.app"
cp -a "$work/volume/Kiv Office.app" "$work/Pipeline/.staged.app"
hash_pass "$work/Pipeline/.staged.app"; hash_pass "$work/Pipeline/.staged.app"
mv "$work/Pipeline/.staged.app" "$work/Pipeline/Kiv Office.app"
sync
hash_pass "$work/Pipeline/Kiv Office.app"; hash_pass "$work/Pipeline/Kiv Office.app"
fusermount -u "$work/volume"
SCRIPT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  measure "$work/installer" "$driver" run "$work/cache" "$work/test-ca.pem" "$port" "$size" \
    "$sha" "$work/Applications"
  rm -rf "$work/cache"/* "$work/Applications/Kiv Office.app"
  measure "$work/pipeline" bash "$work/pipeline.sh"
  rm -rf "$work/curl.dmg" "$work/Pipeline/Kiv Office.app"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

installer="$(cut -d' ' -f1 "$work/installer" | median)"
pipeline="$(cut -d' ' -f1 "$work/pipeline" | median)"
echo "Medians of $runs runs, $(nproc) cores; image $((size >> 20)) MiB, $files files"
awk -v a="$installer" -v b="$pipeline" \
  -v ra="$(cut -d' ' -f2 "$work/installer" | median)" \
  -v rb="$(cut -d' ' -f2 "$work/pipeline" | median)" 'BEGIN {
  printf "installer (download, verify, install): %6.2f s  peak RSS %6.1f MiB  (%.2fx pipeline)\n",
         a, ra / 1024, a / b
  printf "pipeline (curl, openssl, standard tools): %6.2f s  peak RSS %6.1f MiB\n", b, rb / 1024 }'
echo "installer runs (s, KiB): $(tr '\n' ';' <"$work/installer")"
echo "pipeline runs (s, KiB): $(tr '\n' ';' <"$work/pipeline")"
