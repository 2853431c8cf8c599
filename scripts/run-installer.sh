#!/usr/bin/env bash
# The installer's main job, for real: builds the installer, makes a signed sample product and
# its configuration, serves them from real HTTPS servers on loopback (nginx for the disk image,
# the project's collector for telemetry, a CA made for this run), runs the installer window and
# reports what happened. Exits non-zero with the reason when the product was not installed, not
# opened, or telemetry is missing.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: bash scripts/run-installer.sh [--update] [--headless] [--wayland] [--no-build]

  --update    install the older version 1.4.1 first, then run the installer of 1.4.2 over it
  --headless  use a virtual display (Xvfb) even when there is a display, press Install with
              xdotool and save screenshots; without a display this is the default
  --wayland   run the window on Wayland, with no X server: on your Wayland session
              (WAYLAND_DISPLAY), or with --headless (the default without one) on a headless
              Weston, where Install is pressed through its accessibility action (AT-SPI, on a
              session bus of the run's own) and weston-screenshooter saves the screenshots
  --no-build  use the existing build instead of installing packages and building

On your display you press Install yourself. Everything the run makes is in <build>/demo/run;
the product is installed into <build>/demo/Applications (the build's install folder).
Ports: KIV_DEMO_DOWNLOAD_PORT (default 48443) and KIV_DEMO_TELEMETRY_PORT (default 48444) on
127.0.0.1; other ports reconfigure the build, which has them compiled in.
EOF
}

update=0 headless=0 build_first=1 wayland=0
for argument in "$@"; do
  case $argument in
    --update) update=1 ;;
    --headless) headless=1 ;;
    --wayland) wayland=1 ;;
    --no-build) build_first=0 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if [ $wayland -eq 1 ]; then
  [ -n "${WAYLAND_DISPLAY:-}" ] || headless=1
else
  [ -n "${DISPLAY:-}" ] || headless=1
fi

fail() {
  echo "run-installer: FAILED: $*" >&2
  exit 1
}
note() { echo "run-installer: $*"; }

build_dir=${KIV_BUILD_DIR:-build}
build=$(realpath -m "$build_dir")
demo=$build/demo
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
# The ports: as asked, else those the build has, else the defaults.
built_port() {
  local host entry
  host=$(cache_value "$1")
  for entry in $(cache_value KIV_CONNECT_TO | tr ';' ' '); do
    [[ $entry == "$host:443:127.0.0.1:"* ]] && echo "${entry##*:}" && return
  done
  echo "$2"
}
download_port=${KIV_DEMO_DOWNLOAD_PORT:-$(built_port KIV_DOWNLOAD_HOST_PRODUCTION 48443)}
telemetry_port=${KIV_DEMO_TELEMETRY_PORT:-$(built_port KIV_TELEMETRY_HOST_PRODUCTION 48444)}
export KIV_BUILD_DIR=$build_dir KIV_DEMO_DOWNLOAD_PORT=$download_port KIV_DEMO_TELEMETRY_PORT=$telemetry_port

# 1. Packages and the build (the same build folder as the tests).
if [ $build_first -eq 1 ]; then
  note "installing packages and building in $build (the first build takes a while)"
  bash scripts/build.sh
fi
installer_app="$build/Kiv Office Installer.app"
tools=$build/tools
for needed in "$installer_app/Contents/MacOS/kiv-office-installer" "$tools/kiv-release" \
  "$tools/kiv-telemetry-collector" "$tools/kiv-sign" "$tools/hdiutil" "$build/sample-product/kiv-office"; do
  [ -x "$needed" ] || fail "$needed is not built; run without --no-build"
done
connect_to=$(cache_value KIV_CONNECT_TO)
download_host=$(cache_value KIV_DOWNLOAD_HOST_PRODUCTION)
telemetry_host=$(cache_value KIV_TELEMETRY_HOST_PRODUCTION)
[ "$(cache_value KIV_TRUSTED_CA_FILE)" = "$demo/ca.pem" ] &&
  [ "$(cache_value KIV_INSTALL_PARENT)" = "$demo/Applications" ] &&
  [[ ";$connect_to;" == *";$download_host:443:127.0.0.1:$download_port;"* ]] &&
  [[ ";$connect_to;" == *";$telemetry_host:443:127.0.0.1:$telemetry_port;"* ]] ||
  fail "the build in $build is not configured for the demonstration on ports $download_port and $telemetry_port; run without --no-build (scripts/build.sh configures it)"
for program in nginx openssl curl flock desktop-file-validate tinyproxy; do
  command -v $program >/dev/null || fail "$program is missing; run without --no-build (scripts/install-deps.sh installs it)"
done
headless_programs=(Xvfb xdotool import xprop)
[ $wayland -eq 1 ] && headless_programs=(weston weston-screenshooter weston-debug dbus-daemon gdbus convert)
if [ $headless -eq 1 ]; then
  for program in "${headless_programs[@]}"; do
    command -v $program >/dev/null || fail "$program is missing; run without --no-build (scripts/install-deps.sh installs it)"
  done
fi

# One demonstration per build folder at a time.
mkdir -p "$demo"
exec 9>"$demo/.lock"  # closed for every program started below, so only this script holds it
flock -n 9 || fail "another demonstration is running with $build"

run=$demo/run
applications=$demo/Applications
rm -rf "$run" "$applications"
mkdir -p "$run"/{home,tls,nginx/tmp,telemetry,screenshots} "$applications"
# nginx started by root serves through workers running as nobody, who may not reach the build
# folder: then the images are served from a folder of their own under /tmp.
www=$run/www
[ "$(id -u)" -eq 0 ] && www=$(mktemp -d /tmp/kiv-demo-www.XXXXXX)

# Everything started here is stopped on every way out, Ctrl-C included.
pids=()
product_pids=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "${product_pids[@]}" "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${product_pids[@]}" "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -f "$demo/ca.pem"
  [ "$www" = "$run/www" ] || rm -rf "$www"
  [ -z "${wayland_runtime:-}" ] || rm -rf "$wayland_runtime"
  exit $status
}
trap cleanup EXIT
trap '[ $BASH_SUBSHELL -gt 0 ] || echo "run-installer: FAILED: a step of the script failed (line $LINENO)" >&2' ERR
trap 'echo "run-installer: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port_message() {
  echo "port $1 on 127.0.0.1 is taken by another program; stop it, or choose other ports with KIV_DEMO_DOWNLOAD_PORT=... KIV_DEMO_TELEMETRY_PORT=... (the build is then configured for them)"
}
for port in "$download_port" "$telemetry_port"; do
  if port_taken "$port"; then fail "$(port_message "$port")"; fi
done

# 2. A CA for this run only, and the servers' certificate for the two host names.
tls=$run/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=Kiv Office demonstration CA $(date +%s)" -keyout "$tls/ca-key.pem" -out "$tls/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$download_host" \
  -keyout "$tls/server-key.pem" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  "$download_host" "$telemetry_host" >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" -CAcreateserial \
  -days 1 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
rm -f "$tls/ca-key.pem" "$tls/server.csr"  # nothing else is ever signed by it
cp "$tls/ca.pem" "$demo/ca.pem"             # the CA file the build trusts

# 3. The sample product, old and new, and an installer bundle for each with the release tool.
case $(uname -m) in aarch64 | arm64) arch=arm64 ;; *) arch=x64 ;; esac
git_sha=$(git rev-parse HEAD 2>/dev/null || echo 0000000000000000000000000000000000000000)
releases=()
[ $update -eq 1 ] && releases+=("1.4.1 309")
releases+=("1.4.2 317")
for release in "${releases[@]}"; do
  read -r version number <<<"$release"
  image=$run/product/kiv-office-$version.dmg
  mkdir -p "$run/product" "$run/installer-$version"
  bash scripts/make-sample-product.sh "$build" "$run/product" "$version" "$number" "$image"
  "$tools/kiv-release" --image "$image" --environment production --ring stable --arch "$arch" \
    --version "$version" --build "$number" --git-sha "$git_sha" --team R7XW2KQ9LD \
    --output "$run/installer-$version/configuration.json" --installer-bundle "$installer_app" \
    --bundle-output "$run/installer-$version/Kiv Office Installer.app" >/dev/null
  served=$www/kiv-office/production/stable/mac/releases/$version-build-$number-$arch.dmg
  mkdir -p "$(dirname "$served")"
  cp "$image" "$served"
done
chmod -R a+rX "$www"
image_size=$(stat -c %s "$run/product/kiv-office-1.4.2.dmg")

# 4. nginx serves the images (range requests are nginx's own), paced so that the download takes
# a few seconds and the progress can be seen; the collector takes the telemetry.
nginx_user=""
[ "$(id -u)" -eq 0 ] && nginx_user="user nobody nogroup;"
cat >"$run/nginx/nginx.conf" <<EOF
$nginx_user
worker_processes 1;
pid $run/nginx/nginx.pid;
error_log $run/nginx/error.log info;
events { worker_connections 64; }
http {
  log_format download '\$msec \$request_time \$status \$request_method "\$request_uri" range="\$http_range" sent=\$body_bytes_sent';
  access_log $run/nginx/access.log download;
  client_body_temp_path $run/nginx/tmp/body;
  proxy_temp_path $run/nginx/tmp/proxy;
  fastcgi_temp_path $run/nginx/tmp/fastcgi;
  uwsgi_temp_path $run/nginx/tmp/uwsgi;
  scgi_temp_path $run/nginx/tmp/scgi;
  types { application/x-apple-diskimage dmg; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$download_port ssl;
    server_name $download_host;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server-key.pem;
    root $www;
    limit_rate $((image_size / 3 + 1));
    location / { try_files \$uri =404; }
  }
}
EOF
nginx -p "$run/nginx" -e "$run/nginx/error.log" -c "$run/nginx/nginx.conf" -g 'daemon off;' 9>&- &
pids+=($!)
nginx_pid=$!
"$tools/kiv-telemetry-collector" --port "$telemetry_port" --cert "$tls/server.pem" \
  --key "$tls/server-key.pem" --events "$run/telemetry/events.jsonl" \
  >"$run/telemetry/collector.out" 2>"$run/telemetry/collector.log" 9>&- &
pids+=($!)
collector_pid=$!

wait_for_port() {  # PORT PID NAME LOG
  for _ in $(seq 100); do
    port_taken "$1" && return 0
    if ! kill -0 "$2" 2>/dev/null; then
      grep -q "Address already in use\|port .* is taken\|Address in use" "$4" 2>/dev/null && fail "$(port_message "$1")"
      fail "$3 did not start; see $4"
    fi
    sleep 0.1
  done
  fail "$3 did not listen on port $1 within 10 s; see $4"
}
wait_for_port "$download_port" "$nginx_pid" nginx "$run/nginx/error.log"
wait_for_port "$telemetry_port" "$collector_pid" "the telemetry collector" "$run/telemetry/collector.log"
# A real HTTP proxy: the last installer run finds it in the environment through GIO's resolver
# and tunnels its download and telemetry through it.
proxy_port=${KIV_DEMO_PROXY_PORT:-$((download_port + 2))}
port_taken "$proxy_port" && fail "port $proxy_port on 127.0.0.1 (the proxy's) is taken; choose another with KIV_DEMO_PROXY_PORT=..."
mkdir -p "$run/proxy"
printf 'Listen 127.0.0.1\nPort %s\nAllow 127.0.0.1\nMaxClients 20\nLogLevel Connect\nLogFile "%s"\n' \
  "$proxy_port" "$run/proxy/proxy.log" >"$run/proxy/proxy.conf"
tinyproxy -d -c "$run/proxy/proxy.conf" >"$run/proxy/proxy.out" 2>&1 9>&- &
pids+=($!)
wait_for_port "$proxy_port" "$!" tinyproxy "$run/proxy/proxy.out"
# The served image answers a range request, through the run's CA, before the installer starts.
probe_path=${served#"$www"}
status=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$tls/ca.pem" -r 0-15 \
  --connect-to "$download_host:443:127.0.0.1:$download_port" "https://$download_host$probe_path") || true
[ "$status" = 206 ] || fail "nginx answered the range request with '$status' instead of 206; see $run/nginx/error.log"
: >"$run/nginx/access.log"
note "serving https://$download_host$probe_path from nginx on 127.0.0.1:$download_port, telemetry on 127.0.0.1:$telemetry_port"

# 5. The installer window, with the run's own home folder. On Wayland no X server is reachable:
# the installer gets no DISPLAY.
screen_unset=()
if [ $wayland -eq 1 ]; then
  screen_unset=(-u DISPLAY -u XAUTHORITY)
  if [ $headless -eq 1 ]; then
    # Weston's headless backend with its desktop shell; pixman draws, so that screenshots can be
    # taken, and --debug lets the screenshooter and the scene graph (where each window is) in.
    # Its socket lives in a short path of its own: a socket's path has a length limit.
    wayland_runtime=$(mktemp -d /tmp/kiv-demo-wayland.XXXXXX)
    chmod 700 "$wayland_runtime"
    XDG_RUNTIME_DIR=$wayland_runtime weston --backend=headless-backend.so --use-pixman \
      --width=1280 --height=1024 --socket=wayland-0 --idle-time=0 --no-config --debug \
      --log="$run/weston.log" </dev/null >/dev/null 2>&1 9>&- &
    pids+=($!)
    for _ in $(seq 100); do [ -S "$wayland_runtime/wayland-0" ] && break; sleep 0.1; done
    [ -S "$wayland_runtime/wayland-0" ] || fail "Weston did not start; see $run/weston.log"
    wayland_display=$wayland_runtime/wayland-0
    # A session bus of the run's own: through it the installer finds the accessibility bus,
    # on which Install is pressed (Wayland lets no program press another's buttons).
    dbus-daemon --session --nofork --nopidfile --print-address=5 5>"$run/session-bus" \
      2>"$run/session-bus.log" 9>&- &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$run/session-bus" ] && break; sleep 0.1; done
    [ -s "$run/session-bus" ] || fail "the session bus did not start; see $run/session-bus.log"
    session_bus=$(head -n1 "$run/session-bus")
    screen_env=(XDG_RUNTIME_DIR="$wayland_runtime" WAYLAND_DISPLAY="$wayland_display"
      GDK_BACKEND=wayland DBUS_SESSION_BUS_ADDRESS="$session_bus" LANG=C.UTF-8 LANGUAGE=en)
  else
    wayland_display=$WAYLAND_DISPLAY
    screen_env=(WAYLAND_DISPLAY="$wayland_display" GDK_BACKEND=wayland)
  fi
elif [ $headless -eq 1 ]; then
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$run/xvfb-display" 2>"$run/xvfb.log" 9>&- &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$run/xvfb-display" ] && break; sleep 0.1; done
  [ -s "$run/xvfb-display" ] || fail "Xvfb did not start; see $run/xvfb.log"
  display=:$(head -n1 "$run/xvfb-display")
  screen_env=(DISPLAY="$display" GDK_BACKEND=x11 LANG=C.UTF-8 LANGUAGE=en)
else
  display=$DISPLAY
  screen_env=(DISPLAY="$display" GDK_BACKEND=x11)
fi
capture() {  # FILE: the whole virtual screen as PNG
  if [ $wayland -eq 1 ]; then
    local folder
    folder=$(mktemp -d "$run/screenshots/.shot.XXXXXX")
    (cd "$folder" && env WAYLAND_DISPLAY="$wayland_display" timeout 5 weston-screenshooter) \
      >/dev/null 2>&1 && mv "$folder"/*.png "$1" 2>/dev/null
    local status=$?
    rm -rf "$folder"
    return $status
  fi
  env DISPLAY="$display" timeout 5 import -window root "$1" 2>/dev/null
}
shot() {  # NAME
  [ $headless -eq 1 ] || return 0
  capture "$run/screenshots/$1.png" || true
}
# The installer's English texts, for the buttons pressed through their accessibility actions.
catalog_text() {
  /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["en"][sys.argv[2]])' \
    "$installer_app/Contents/Resources/installer-locales.json" "$1"
}
# X Y WIDTH HEIGHT of the visible window titled TITLE (of process PID, when given), once it is
# there (up to 20 s); nothing when it is not. Under Wayland only the compositor knows where it
# put a window: its scene graph says.
find_window() {  # PID TITLE
  local geometry="" window_id
  if [ $wayland -eq 1 ]; then
    for _ in $(seq 200); do
      geometry=$(env WAYLAND_DISPLAY="$wayland_display" timeout 5 weston-debug scene-graph 2>/dev/null |
        awk -v pid="$1" -v title="$2" '
          /^[[:space:]]*View / {
            mine = index($0, "role xdg_toplevel, PID " (pid == "" ? "" : pid ",")) > 0 &&
                   index($0, "top-level window '\''" title "'\''") > 0
            next
          }
          mine && /position:/ { gsub(/[(),]/, " "); printf "%d %d %d %d\n", $2, $3, $5 - $2, $6 - $3; exit }')
      [ -n "$geometry" ] && break
      sleep 0.1
    done
    echo "$geometry"
    return 0
  fi
  window_id=$(env DISPLAY="$display" timeout 20 xdotool search --sync --onlyvisible --name "^$2\$" 2>/dev/null | head -n1) || true
  [ -n "$window_id" ] || return 0
  eval "$(env DISPLAY="$display" xdotool getwindowgeometry --shell "$window_id" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$X $Y $WIDTH $HEIGHT $window_id"
}
# Presses the button KEY (a catalog key) at (DX, DY) in the installer's window: a real pointer
# click on X11; its accessibility action on Wayland, where nothing else can press it.
press() {  # PID KEY DX DY
  if [ $wayland -eq 1 ]; then
    env DBUS_SESSION_BUS_ADDRESS="$session_bus" /usr/bin/python3 tests/ui/atspi_probe.py "$1" \
      "$run/press.json" press "$(catalog_text "$2")" ||
      fail "the button \"$(catalog_text "$2")\" could not be pressed through AT-SPI"
  else
    env DISPLAY="$display" xdotool mousemove --sync $((X + $3)) $((Y + $4)) click 1
  fi
}
# The installer's window alone as PNG: X11 captures the window; under Wayland it is cut out of
# the screen at the place the compositor chose.
shot_window() {  # FILE
  if [ $wayland -eq 1 ]; then
    capture "$1.screen.png" &&
      convert "$1.screen.png" -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$1" && rm -f "$1.screen.png"
    return
  fi
  # A window that goes away during a capture can stall import: bounded.
  env DISPLAY="$display" timeout 3 import -window "$window" "$1" 2>/dev/null
}
installed_version() {
  local plist="$applications/Kiv Office.app/Contents/Info.plist"
  [ -f "$plist" ] || return 0
  tr -d '\n' <"$plist" | sed -n 's|.*<key>CFBundleShortVersionString</key>[[:space:]]*<string>\([^<]*\)</string>.*|\1|p'
}
launches=$run/home/kiv-office-launches.log
# The desktop's data folder of the run's home: the installer writes the product's menu entry
# and icon there, and opens the product through that entry.
data_home=$run/home/.local/share
desktop_entry=$data_home/applications/ze.rerazirer.desktop
desktop_icon=$data_home/icons/hicolor/256x256/apps/ze.rerazirer.png
events=$run/telemetry/events.jsonl
expected_events="kiv_downloader_open kiv_download_completed kiv_install_started kiv_install_completed"
report=()

# Processes whose program lies in a bundle of the product's identifier, as the installer sees them.
product_copies() {
  local process program bundle
  for process in /proc/[0-9]*; do
    program=$(readlink "$process/exe" 2>/dev/null) || continue
    [[ $program == *.app/Contents/MacOS/* ]] || continue
    bundle=${program%/Contents/MacOS/*}
    grep -q "<string>ze.rerazirer</string>" "$bundle/Contents/Info.plist" 2>/dev/null &&
      echo "${process#/proc/}"
  done
  return 0
}
# Whether a process runs: a zombie waiting for its parent to collect it has ended.
running() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# Whether the process still runs the product's program: an exiting process has already let go
# of its program, and a reused process number runs another one.
product_runs() {
  local program
  program=$(readlink "/proc/$1/exe" 2>/dev/null) && [[ $program == *.app/Contents/MacOS/* ]]
}
line_count() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

install_with() {  # VERSION BUILD: one installer run; fills report
  local version=$1 number=$2 label="install-$1"
  local bundle="$run/installer-$version/Kiv Office Installer.app"
  local before_version launches_before events_before press_time installed_time
  before_version=$(installed_version)
  launches_before=$(line_count "$launches")
  events_before=$(line_count "$events")
  : >"$run/nginx/access.log"

  env "${screen_unset[@]}" "${proxy_env[@]}" HOME="$run/home" XDG_DATA_HOME="$data_home" "${screen_env[@]}" \
    "$bundle/Contents/MacOS/kiv-office-installer" >"$run/$label.log" 2>&1 9>&- &
  local installer_pid=$!
  pids+=("$installer_pid")

  local X="" Y WIDTH HEIGHT window
  if [ $headless -eq 1 ]; then
    read -r X Y WIDTH HEIGHT window <<<"$(find_window "$installer_pid" "Kiv Office Installer")" || true
    if [ -z "$X" ]; then
      shot "$label-no-window"
      kill -0 "$installer_pid" 2>/dev/null || fail "the installer ended without a window; see $run/$label.log"
      fail "the installer started, but no window titled \"Kiv Office Installer\" appeared within 20 s (is the installer window part of this build?); the screen is in $run/screenshots/$label-no-window.png"
    fi
    sleep 1  # first frame drawn
    # Where the window stands once placed: it maps at the origin and is centred after.
    [ $wayland -eq 1 ] ||
      read -r X Y WIDTH HEIGHT window <<<"$(find_window "$installer_pid" "Kiv Office Installer")" || true
    shot "$label-1-welcome"
    # The Install button lies at (240, 450, 320, 46) in the window.
    press "$installer_pid" install 400 473
    press_time=$(date +%s.%N)
    local how="a pointer click"
    [ $wayland -eq 1 ] && how="its accessibility action"
    note "$version: pressed Install ($how) in the ${WIDTH}x$HEIGHT window at ($X, $Y)"
  else
    note "$version: press Install in the \"Kiv Office Installer\" window on your display"
    press_time=""
  fi

  # Installed: the bundle in the install folder carries the new version.
  local shot_working=0 deadline=$((SECONDS + (headless ? 60 : 900))) asked=$((SECONDS + 15))
  local cache=$run/home/Library/Caches/ze.rerazirer.installer quit_pressed=0 held_since=""
  while [ "$(installed_version)" != "$version" ]; do
    if [ $headless -eq 1 ] && [ $shot_working -eq 0 ] &&
      [ "$(date +%s%N)" -gt "$(($(date -d "@$press_time" +%s%N) + 1200000000))" ]; then
      shot "$label-2-working"
      shot_working=1
    fi
    # With the older product running, the downloaded image waits on the Application running
    # screen: its primary button, at the same place as Install, is Quit and continue.
    # Only the copy this run opened is asked to quit, never a copy of someone else.
    if [ $headless -eq 1 ] && [ $quit_pressed -eq 0 ] &&
      [ -s "$run/nginx/access.log" ] && compgen -G "$cache/*.dmg" >/dev/null; then
      [ -n "$held_since" ] || held_since=$SECONDS
      if [ $((SECONDS - held_since)) -ge 2 ]; then
        local others
        others=$(product_copies | grep -vx "${running_pid:-none}" | paste -sd " " -) || true
        if [ -n "$others" ]; then
          shot "$label-failed"
          fail "$version: Kiv Office runs outside this demonstration (pid $others); the installer waits for it to quit, see $run/screenshots/$label-failed.png"
        fi
        shot "$label-3-application-running"
        press "$installer_pid" quitContinue 400 493
        quit_pressed=1
        note "$version: pressed Quit and continue while $before_version runs"
      fi
    fi
    if ! kill -0 "$installer_pid" 2>/dev/null; then
      fail "$version: the installer ended before the product was installed; see $run/$label.log"
    fi
    if [ $headless -eq 1 ] && [ $SECONDS -ge $asked ] && [ ! -s "$run/nginx/access.log" ] &&
      ! compgen -G "$run/home/Library/Caches/ze.rerazirer.installer/*.partial" >/dev/null; then
      shot "$label-failed"
      fail "$version: pressing Install started no download within 15 s; the screen is $run/screenshots/$label-failed.png"
    fi
    if [ $SECONDS -ge $deadline ]; then
      shot "$label-failed"
      fail "$version: the product was not installed in time; the last screen is $run/screenshots/$label-failed.png"
    fi
    sleep 0.05
  done
  installed_time=$(date +%s.%N)
  if [ $headless -eq 1 ]; then
    # The installer's last screen (Complete) shows until the product opens: the window is
    # captured until it is gone, and the last capture kept.
    local n=0 last=0
    while [ $n -lt 100 ] && kill -0 "$installer_pid" 2>/dev/null; do
      n=$((n + 1))
      shot_window "$run/screenshots/.last-$n.png" && last=$n
    done
    [ $last -gt 0 ] && mv "$run/screenshots/.last-$last.png" "$run/screenshots/$label-3-last-screen.png"
    rm -f "$run/screenshots"/.last-*.png
  fi
  if [ -z "$press_time" ]; then  # on the user's display: from the first download request
    press_time=$(awk 'NR == 1 {printf "%.3f", $1 - $2}' "$run/nginx/access.log")
  fi

  # Opened: the product notes its start in its home folder.
  local opened="" product_pid=""
  for _ in $(seq 200); do
    opened=$(tail -n +$((launches_before + 1)) "$launches" 2>/dev/null | head -n1) || true
    [ -n "$opened" ] && break
    sleep 0.1
  done
  [ -n "$opened" ] || fail "$version: installed, but the product was not opened within 20 s"
  product_pid=$(sed -n 's/.* pid \([0-9]*\) .*/\1/p' <<<"$opened")
  [ -n "$product_pid" ] && product_pids+=("$product_pid")

  # The menu entry: written for the installed bundle, valid, and the way the product was opened.
  [ -f "$desktop_entry" ] || fail "$version: installed, but no desktop entry was written at $desktop_entry"
  local complaints
  complaints=$(desktop-file-validate "$desktop_entry" 2>&1) || fail "$version: the desktop entry is not valid: $complaints"
  [ -z "$complaints" ] || fail "$version: desktop-file-validate complains about the desktop entry: $complaints"
  grep -qxF "TryExec=$applications/Kiv Office.app/Contents/MacOS/kiv-office" "$desktop_entry" ||
    fail "$version: the desktop entry does not start the installed bundle: $(cat "$desktop_entry")"
  [ -f "$desktop_icon" ] && grep -qx "Icon=ze.rerazirer" "$desktop_entry" ||
    fail "$version: the product's icon is not in the user's icon theme ($desktop_icon)"
  [[ $opened == *" via $desktop_entry" ]] ||
    fail "$version: the product was opened directly, not through its desktop entry ($opened)"
  if [ $headless -eq 1 ]; then
    local product_window wm_class
    product_window=$(find_window "" "Kiv Office" | awk '{print $5}')
    if [ $wayland -eq 0 ]; then
      # A dock shows the product's window as its entry's by the window's class (on Wayland by
      # its app_id, which the scene graph does not show).
      wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
      [ -n "$wm_class" ] && [ -n "$product_window" ] &&
        env DISPLAY="$display" xprop -id "$product_window" WM_CLASS | grep -qF "= \"$wm_class\", \"$wm_class\"" ||
        fail "$version: the product's window class is not its entry's StartupWMClass ($wm_class)"
    fi
    sleep 0.5
    shot "$label-4-product"
  fi

  # The installer quits by itself once the product is open.
  for _ in $(seq 150); do kill -0 "$installer_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$installer_pid" 2>/dev/null && fail "$version: the installer did not quit after opening the product"

  # Telemetry: the four events of an installation reach the collector.
  local received=""
  for _ in $(seq 100); do
    received=$(tail -n +$((events_before + 1)) "$events" 2>/dev/null |
      sed -n 's/.*"event_name":"\([a-z_]*\)".*/\1/p' | tr '\n' ' ') || true
    local missing=0
    for event in $expected_events; do [[ " $received " == *" $event "* ]] || missing=1; done
    [ $missing -eq 0 ] && break
    sleep 0.1
  done
  local spool="$run/home/Library/Application Support/Kiv Office/Attribution/events" pending
  for event in $expected_events; do
    if [[ " $received " != *" $event "* ]]; then
      pending=$(grep -l "\"event_name\":\"$event\"" "$spool"/*.json 2>/dev/null | head -n1) || true
      [ -z "$pending" ] || pending="; it is still pending in the installer's spool ($(basename "$pending")): its delivery did not complete before the installer quit"
      fail "$version: the collector did not receive $event (received: ${received:-nothing})$pending"
    fi
  done
  local in_order
  in_order=$(tail -n +$((events_before + 1)) "$events" |
    sed -n 's/.*"event_name":"\([a-z_]*\)".*"occurred_at":"\([^"]*\)".*/\2 \1/p' | sort | awk '{print $2}' | tr '\n' ' ')

  local bytes requests
  bytes=$(awk '{for (i = 1; i <= NF; i++) if ($i ~ /^sent=/) {sub("sent=", "", $i); s += $i}} END {print s + 0}' "$run/nginx/access.log")
  requests=$(wc -l <"$run/nginx/access.log")
  local seconds
  seconds=$(awk -v a="$press_time" -v b="$installed_time" 'BEGIN {printf "%.1f", b - a}')
  local from="the press"
  [ $headless -eq 1 ] || from="the first download request"
  local route="direct"
  if [ ${#proxy_env[@]} -gt 0 ]; then
    local tunnels
    tunnels=$(sed -n 's/.*): CONNECT \([^ ]*\) .*/\1/p' "$run/proxy/proxy.log" | sort | uniq -c | awk '{printf "%s%s x%s", sep, $2, $1; sep = ", "}')
    for port in "$download_port" "$telemetry_port"; do
      [[ $tunnels == *"127.0.0.1:$port "* ]] || fail "$version: nothing went through the proxy to 127.0.0.1:$port (tunnels: ${tunnels:-none}); see $run/proxy/proxy.log"
    done
    route="through the environment's proxy 127.0.0.1:$proxy_port (tinyproxy), CONNECT tunnels to $tunnels"
  fi
  report+=("Kiv Office $version (build $number)${before_version:+, replacing $before_version}:"
    "  network     $route"
    "  installed   $applications/Kiv Office.app, version $(installed_version)"
    "  downloaded  $bytes bytes in $requests request(s), paced by nginx to about 3 s; $seconds s from $from to the installed product"
    "  telemetry   ${in_order% } (as recorded; received: ${received% })"
    "  menu entry  $desktop_entry (desktop-file-validate: valid), icon $desktop_icon:"
    "$(sed 's/^/                /' "$desktop_entry")"
    "  opened      yes, through the menu entry: $opened")
}

running_pid=""
proxy_env=()
if [ $update -eq 1 ]; then
  install_with 1.4.1 309
  # 1.4.1 stays open: the installer of 1.4.2 has to ask it to quit.
  [ ${#product_pids[@]} -eq 0 ] || running_pid=${product_pids[-1]}
  if [ $headless -eq 0 ] && [ -n "$running_pid" ]; then
    note "Kiv Office 1.4.1 is open; the installer of 1.4.2 will ask you to quit it"
  fi
fi
# The last run through the proxy that the environment names (it comes before the desktop's own
# settings).
proxy_env=(-u XDG_CURRENT_DESKTOP "https_proxy=http://127.0.0.1:$proxy_port")
install_with 1.4.2 317
if [ -n "$running_pid" ]; then
  for _ in $(seq 50); do product_runs "$running_pid" || break; sleep 0.1; done
  if product_runs "$running_pid"; then
    fail "1.4.2 is installed, but 1.4.1 (pid $running_pid) still runs: $(readlink "/proc/$running_pid/exe"), $(grep '^State:' "/proc/$running_pid/status" 2>/dev/null)"
  fi
  report+=("  quit        1.4.1 (pid $running_pid) was asked to quit before it was replaced")
fi

# 6. The report.
echo
echo "Kiv Office Installer demonstration: success"
printf '%s\n' "${report[@]}"
if [ $headless -eq 1 ]; then
  echo "  screenshots $run/screenshots: $(cd "$run/screenshots" && ls | tr '\n' ' ')"
else
  echo "  screenshots none on your own display; --headless saves them"
  product_pids=()  # the product stays open on the user's display
fi
echo "  run folder  $run (servers' logs, configuration.json, installer bundles)"
