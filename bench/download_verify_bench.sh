#!/usr/bin/env bash
# Download and verification benchmarks, side by side with the command-line tools:
#   PackageDownload (download_driver) vs `curl -o` over loopback HTTPS from the same server and
#   vs the TLS limit (curl to /dev/null: the same transfer with nothing written), verifyDownload
#   vs `openssl dgst -sha256`, `sha256sum` and the single-core SHA-256 speed of
#   `openssl speed -elapsed -evp sha256` (1 MiB blocks, wall-clock time like every other figure
#   here: without -elapsed it divides by CPU time and reads high on a busy machine), and peak
#   resident memory. "verify after download" checks the file right after PackageDownload wrote
#   it, as the window does. `dd` to /dev/null is the cost of the read copy alone; with the
#   hashing it bounds a reader that copies and hashes on one core.
# Usage: bench/download_verify_bench.sh [BUILD-DIR] [RUNS]   (defaults: build-download, 9)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-download}"
runs="${2:-9}"
ninja -C "$build" download_driver https_file_server >/dev/null
driver="$build/tests/download_driver"
server_program="$build/tests/https_file_server"
host="$(sed -n 's/.*kDownloadHostProduction = "\(.*\)";/\1/p' "$build/generated/build_settings.h")"
path="/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64.dmg"

work="$(mktemp -d /tmp/kiv-bench-XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command under /usr/bin/time; appends "wall cpu maxrss_kib user sys" to the named file.
measure() {
  local out="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.2f %s %s %s\n", $1, $2 + $3, $4, $2, $3 }' "$work/time" >>"$out"
}
report() {  # label bytes file
  local wall cpu rss user sys
  wall="$(cut -d' ' -f1 "$3" | median)"
  cpu="$(cut -d' ' -f2 "$3" | median)"
  rss="$(cut -d' ' -f3 "$3" | median)"
  user="$(cut -d' ' -f4 "$3" | median)"
  sys="$(cut -d' ' -f5 "$3" | median)"
  awk -v l="$1" -v b="$2" -v w="$wall" -v c="$cpu" -v r="$rss" -v u="$user" -v s="$sys" 'BEGIN {
    printf "%-34s %8.0f MB/s  wall %6.2f s  cpu %6.2f s (user %5.2f, sys %5.2f)  peak RSS %6.1f MiB\n",
           l, b / w / 1e6, w, c, u, s, r / 1024 }'
}

# Written in 1 MiB pieces, as a download leaves its file: the page cache keeps the size of the
# writes that filled it, and a file written in 4 KiB pieces (head -c from a pipe) reads back at
# about half the speed (dd to /dev/null: 0.23-0.26 s per GiB against 0.13 s).
for mib in 256 1024; do
  dd if=/dev/urandom of="$work/package-$mib.bin" bs=1M count="$mib" status=none
done

for mib in 256 1024; do
  file="$work/package-$mib.bin"
  bytes=$((mib << 20))
  sha="$(sha256sum "$file" | cut -d' ' -f1)"
  mkfifo "$work/stdin-$mib"
  "$server_program" "$work" "$file" <"$work/stdin-$mib" >"$work/port" &
  server_pid=$!
  exec 3>"$work/stdin-$mib"
  for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
  port="$(cat "$work/port")"
  mkdir -p "$work/cache"
  for _ in $(seq "$runs"); do
    if [ "$mib" = 1024 ]; then
      measure "$work/curl-$mib" curl -s -o "$work/curl.out" --cacert "$work/test-ca.pem" \
        --connect-to "$host:443:127.0.0.1:$port" "https://$host$path"
      cmp -s "$work/curl.out" "$file" || { echo "curl download differs" >&2; exit 1; }
      rm -f "$work/curl.out"
      measure "$work/tls-$mib" curl -s -o /dev/null --cacert "$work/test-ca.pem" \
        --connect-to "$host:443:127.0.0.1:$port" "https://$host$path"
    fi
    measure "$work/download-$mib" "$driver" download "$work/cache" "$work/test-ca.pem" "$port" \
      "$bytes" "$sha"
    measure "$work/fresh-$mib" "$driver" verify "$work/cache/$sha.dmg" "$bytes" "$sha"
    rm -f "$work/cache/$sha.dmg" "$work/cache/$sha.partial"
  done
  exec 3>&-
  wait "$server_pid" || true
  server_pid=""
  for _ in $(seq "$runs"); do
    if [ "$mib" = 1024 ]; then
      measure "$work/openssl-$mib" openssl dgst -sha256 "$file"
      measure "$work/sha256sum-$mib" sha256sum "$file"
      measure "$work/dd-$mib" dd if="$file" of=/dev/null bs=1M status=none
      openssl speed -elapsed -evp sha256 -bytes 1048576 -seconds 1 2>/dev/null |
        awk '$1 == "sha256" { sub("k$", "", $2); print $2 * 1000 }' >>"$work/speed"
      openssl speed -evp sha256 -bytes 1048576 -seconds 1 2>/dev/null |
        awk '$1 == "sha256" { sub("k$", "", $2); print $2 * 1000 }' >>"$work/speed-cpu"
    fi
    measure "$work/verify-$mib" "$driver" verify "$file" "$bytes" "$sha"
  done
done

echo "Medians of $runs runs, $(nproc) cores, $(curl --version | head -1 | cut -d' ' -f1-2)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
report "download 1 GiB: curl to /dev/null" $((1 << 30)) "$work/tls-1024"
report "download 1 GiB: curl -o" $((1 << 30)) "$work/curl-1024"
report "download 1 GiB: PackageDownload" $((1 << 30)) "$work/download-1024"
report "download 256 MiB: PackageDownload" $((256 << 20)) "$work/download-256"
report "verify 1 GiB: openssl dgst -sha256" $((1 << 30)) "$work/openssl-1024"
report "verify 1 GiB: sha256sum" $((1 << 30)) "$work/sha256sum-1024"
report "read 1 GiB: dd bs=1M to /dev/null" $((1 << 30)) "$work/dd-1024"
report "verify 1 GiB: verifyDownload" $((1 << 30)) "$work/verify-1024"
report "verify 1 GiB after download" $((1 << 30)) "$work/fresh-1024"
report "verify 256 MiB: verifyDownload" $((256 << 20)) "$work/verify-256"
report "verify 256 MiB after download" $((256 << 20)) "$work/fresh-256"
speed="$(median <"$work/speed")"
wall() { cut -d' ' -f1 "$1" | median; }
awk -v s="$speed" -v sc="$(median <"$work/speed-cpu")" \
  -v tls="$(wall "$work/tls-1024")" -v curl="$(wall "$work/curl-1024")" \
  -v d="$(wall "$work/download-1024")" -v v="$(wall "$work/verify-1024")" \
  -v f="$(wall "$work/fresh-1024")" -v r="$(wall "$work/dd-1024")" 'BEGIN {
  copy = 2 ^ 30 / r
  printf "openssl speed -elapsed -evp sha256, one core, 1 MiB blocks: %.0f MB/s", s / 1e6
  printf " (%.0f MB/s per second of its CPU time)\n", sc / 1e6
  printf "read copy and hash on one core, one after the other: at most %.0f MB/s = %.2fx\n",
         1 / (1 / s + 1 / copy) / 1e6, 1 / (1 / s + 1 / copy) / s
  printf "download 1 GiB: %.2fx the TLS limit, %.2fx curl -o\n", tls / d, curl / d
  printf "verify 1 GiB: %.2fx single-core SHA-256 (cached), %.2fx right after the download\n",
         (2 ^ 30 / v) / s, (2 ^ 30 / f) / s }'
