#!/usr/bin/env bash
# Fails when a source includes across the layers. A folder includes only its own headers and
# those of lower folders; folders of one rank (the two doors net/ and locale/; download/,
# install/ and telemetry/) include none of each other. platform/'s rooms are layered the same
# way. Only platform/ and net/ include OS, curl, OpenSSL or libplist headers; GTK only
# platform/desktop/ and ui/ (which also draws with Cairo and Pango); ui/'s drawn controls
# (ui/controls/) know nothing of the window.
set -uo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    platform) echo 0 ;;
    platform/text | platform/tasks) echo 1 ;;
    platform/files | platform/plist) echo 2 ;;
    platform/process | platform/desktop) echo 3 ;;
    net | locale) echo 4 ;;
    config) echo 5 ;;
    checks) echo 6 ;;
    download | install | telemetry) echo 7 ;;
    ui/controls) echo 8 ;;
    ui) echo 9 ;;
    app) echo 10 ;;
    *) echo -1 ;;
  esac
}
system='curl/|openssl/|plist/|sys/|arpa/|netinet/|linux/|X11/|glib|gio/|gobject/|gtk/|gdk/|cairo|pango|[a-z_]+\.h>'
toolkit='gtk/|gdk/'
gui='glib|gio/|gobject/|gtk/|gdk/|cairo|pango'

folders=$(git ls-files -co --exclude-standard '*.h' '*.cc' | xargs -n1 dirname | sort -u |
  grep -E '^(platform|net|locale|config|checks|download|install|telemetry|ui|app)(/|$)')
status=0
for folder in $folders; do
  own=$(rank "$folder")
  if [ "$own" -lt 0 ]; then
    echo "$folder/: a folder the layering does not know; give it a rank"
    status=1
    continue
  fi
  for file in $(git ls-files -co --exclude-standard "$folder/*.h" "$folder/*.cc"); do
    [ "$(dirname "$file")" = "$folder" ] || continue
    while IFS= read -r line; do
      header=${line#*<}
      case "$folder" in
        platform/desktop) continue ;;
        platform | platform/* | net) [[ $header =~ ^($toolkit) ]] || continue ;;
        ui | ui/*) [[ $header =~ ^($gui) ]] && continue ;;
      esac
      if [[ $folder == platform* || $folder == net ]]; then
        echo "$file: includes <$header: only platform/desktop/ and ui/ use the toolkit"
      else
        echo "$file: includes <$header: only platform/ and net/ speak to the system"
      fi
      status=1
    done < <(grep -E "^#include <($system)" "$file")
    while IFS= read -r target; do
      [ "$target" = "$folder" ] && continue
      other=$(rank "$target")
      if [ "$other" -lt 0 ] || [ "$other" -ge "$own" ]; then
        echo "$file: $folder/ includes $target/, which is not below it"
        status=1
      fi
    done < <(grep -oE '^#include "[a-z_/]+/' "$file" | sed -E 's/^#include "(.*)\/$/\1/')
  done
done
# A bug stops the process one way: KIV_CHECK (platform/check.h), never assert or an abort of
# its own.
for file in $(git ls-files -co --exclude-standard app config locale checks download install \
  telemetry ui net platform | grep -E '\.(cc|h)$'); do
  [ "$file" = platform/check.cc ] && continue
  while IFS= read -r hit; do
    echo "$file:$hit: a bug stops the process with KIV_CHECK"
    status=1
  done < <(grep -nE '(^|[^_[:alnum:]])assert\(|<cassert>|(^|[^_[:alnum:]])abort\(\)' "$file")
done
exit $status
