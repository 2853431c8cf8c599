#!/usr/bin/env bash
# Click to installed: a signed product of FILES files and MIB MiB in a disk image, served over
# loopback HTTPS, from the start of the download to the installed bundle
# (bench/click_to_installed_bench.cc: PackageDownload, verifyDownload, NativeInstaller::install),
# against the shell pipeline curl -o, openssl dgst and the standard-tools installation of
# bench/install_bench.cc. Medians of RUNS runs: wall time, each phase's time (download,
# verification, installation) and peak resident memory. With BEFORE-BUILD-DIR, that build's
# installer runs too, interleaved in the same runs against the same server and image.
# Usage: bench/click_to_installed_bench.sh [BUILD-DIR] [RUNS] [FILES] [MIB] [BEFORE-BUILD-DIR]
#        (defaults: build, 9, 10000, 1024, none)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-9}"
files="${3:-10000}"
mib="${4:-1024}"
before_build="${5:-}"
ninja -C "$build" click_to_installed_bench https_file_server kiv_tools >/dev/null
driver="$build/bench/click_to_installed_bench"
contestants=(installer)
if [ -n "$before_build" ]; then
  ninja -C "$before_build" click_to_installed_bench kiv_tools >/dev/null
  contestants+=(before)
fi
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
# Runs a command under /usr/bin/time; appends "wall maxrss_kib download verification
# installation" (the phases as the command prints them) to the named file.
measure() {
  local out="$1"; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/phases"
  echo "$(cat "$work/time") $(tail -1 "$work/phases")" >>"$out"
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
t0=\$(date +%s.%N)
curl -s -o "$work/curl.dmg" --cacert "$work/test-ca.pem" --connect-to "$host:443:127.0.0.1:$port" \
  "https://$host$path"
t1=\$(date +%s.%N)
[ "\$(openssl dgst -sha256 -r "$work/curl.dmg" | cut -d' ' -f1)" = "$sha" ]
t2=\$(date +%s.%N)
mkdir -p "$work/volume"
squashfuse_ll -o ro "$work/curl.dmg" "$work/volume"
hash_pass "$work/volume/Kiv Office.app"; hash_pass "$work/volume/Kiv Office.app"
cp -a "$work/volume/Kiv Office.app" "$work/Pipeline/.staged.app"
hash_pass "$work/Pipeline/.staged.app"; hash_pass "$work/Pipeline/.staged.app"
mv "$work/Pipeline/.staged.app" "$work/Pipeline/Kiv Office.app"
sync
hash_pass "$work/Pipeline/Kiv Office.app"; hash_pass "$work/Pipeline/Kiv Office.app"
fusermount -u "$work/volume"
t3=\$(date +%s.%N)
echo "\$t0 \$t1 \$t2 \$t3" | awk '{ printf "%.3f %.3f %.3f\\n", \$2 - \$1, \$3 - \$2, \$4 - \$3 }'
SCRIPT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
  for contestant in "${contestants[@]}"; do
    program="$driver"
    [ "$contestant" = before ] && program="$before_build/bench/click_to_installed_bench"
    measure "$work/$contestant" "$program" run "$work/cache" "$work/test-ca.pem" "$port" "$size" \
      "$sha" "$work/Applications"
    rm -rf "$work/cache"/* "$work/Applications/Kiv Office.app"
  done
  measure "$work/pipeline" bash "$work/pipeline.sh"
  rm -rf "$work/curl.dmg" "$work/Pipeline/Kiv Office.app"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

column() { cut -d' ' -f"$2" "$work/$1" | median; }
pipeline="$(column pipeline 1)"
echo "Medians of $runs runs, $(nproc) cores; image $((size >> 20)) MiB, $files files"
for contestant in "${contestants[@]}" pipeline; do
  awk -v n="$contestant" -v t="$(column "$contestant" 1)" -v p="$pipeline" \
    -v r="$(column "$contestant" 2)" -v d="$(column "$contestant" 3)" \
    -v v="$(column "$contestant" 4)" -v i="$(column "$contestant" 5)" 'BEGIN {
    printf "%-9s %6.2f s (%.2fx pipeline)  download %6.2f s  verification %5.2f s", n, t, t / p, d, v
    printf "  installation %6.2f s  peak RSS %5.1f MiB\n", i, r / 1024 }'
done
for contestant in "${contestants[@]}" pipeline; do
  echo "$contestant runs (s, KiB, phases): $(tr '\n' ';' <"$work/$contestant")"
done
