#!/usr/bin/env bash
# Fails when a source includes across the layers: a folder includes only its own headers and
# those of lower folders (platform < locale < config < download, install, telemetry < ui < app;
# the three peers include none of each other),
# and only platform/ includes OS, curl, OpenSSL or libplist headers (ui/ also GTK, Cairo, Pango).
set -uo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    platform) echo 0 ;; locale) echo 1 ;; config) echo 2 ;;
    download | install | telemetry) echo 3 ;; ui) echo 4 ;; app) echo 5 ;; *) echo -1 ;;
  esac
}
system='curl/|openssl/|plist/|sys/|arpa/|netinet/|linux/|X11/|glib|gio/|gobject/|gtk/|gdk/|cairo|pango|[a-z_]+\.h>'
gui='glib|gio/|gobject/|gtk/|gdk/|cairo|pango'

status=0
for folder in locale config download install telemetry ui app; do
  own=$(rank "$folder")
  for file in $(git ls-files -co --exclude-standard "$folder/*.h" "$folder/*.cc"); do
    while IFS= read -r line; do
      header=${line#*<}
      if [ "$folder" = ui ] && [[ $header =~ ^($gui) ]]; then continue; fi
      echo "$file: includes <$header: only platform/ speaks to the system"
      status=1
    done < <(grep -E "^#include <($system)" "$file")
    while IFS= read -r target; do
      [ "$target" = "$folder" ] && continue
      other=$(rank "$target")
      if [ "$other" -lt 0 ] || [ "$other" -ge "$own" ]; then
        echo "$file: $folder/ includes $target/, which is not below it"
        status=1
      fi
    done < <(grep -oE '^#include "[a-z_]+/' "$file" | sed -E 's/^#include "([a-z_]+)\//\1/')
  done
done
exit $status
