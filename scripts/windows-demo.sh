# scripts/demo --windows: the Windows build of the program under Wine, against the demo cluster
# that scripts/demo has started and seeded. Sourced by scripts/demo, after the cluster is up;
# uses its settings (PORT, DB_PASSWORD, the database and demo login names, SHOTS).

bash "$ROOT/scripts/windows-deps" || die "installing the Windows stage's packages failed"
WIN_PREFIX=$(bash "$ROOT/scripts/windows-toolchain") || die "the Windows libraries could not be built"
WIN_BUILD=$ROOT/build-demo-win
WIN_GCC_DIR=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WIN_DLLS="$WIN_PREFIX/bin:$WIN_GCC_DIR:/usr/x86_64-w64-mingw32/lib"

say "cross-building wQelTarno.exe into $WIN_BUILD"
PKG_CONFIG_LIBDIR=$WIN_PREFIX/lib/pkgconfig PKG_CONFIG_PATH="" \
nice -n 19 cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DQEL_MINGW_PREFIX="$WIN_PREFIX" \
  -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=ON \
  -DQEL_DIRECTORY_HOST=127.0.0.1 -DQEL_DIRECTORY_PORT="$PORT" -DQEL_DIRECTORY_DATABASE="$DIRECTORY_DB" \
  -DQEL_COMPANY_HOST=127.0.0.1 -DQEL_COMPANY_PORT="$PORT" -DQEL_COMPANY_DATABASE="$COMPANY_DB" \
  -DQEL_DB_USER="$DB_USER" -DQEL_DB_PASSWORD="$DB_PASSWORD" >"$DEMO/cmake-win.log" 2>&1 \
  || { tail -n 30 "$DEMO/cmake-win.log" >&2; die "configuring the Windows build failed (log: $DEMO/cmake-win.log)"; }
nice -n 19 cmake --build "$WIN_BUILD" -j"$JOBS" --target wQelTarno window_screenshots

cat <<TXT

  Demo login
    Company:  $DEMO_COMPANY
    UserName: $DEMO_USER
    Password: $DEMO_PASSWORD

TXT

# shellcheck source=windows-common.sh
. "$ROOT/scripts/windows-common.sh"
win_pid=""
win_demo_cleanup() {
  [ -z "$win_pid" ] || kill "$win_pid" 2>/dev/null || true
  qel_win_cleanup
  stop_server
}
trap win_demo_cleanup EXIT

if [ -z "$SHOTS" ]; then
  [ -n "${DISPLAY:-}" ] || die "no display: run scripts/demo --windows --shots DIR to see it on a virtual one"
  export WINEPREFIX=${WINEPREFIX:-$DEMO/wine}
  say "starting wQelTarno.exe under Wine (the demo database server stops when it closes)"
  QEL_WINE_QPA=windows "$ROOT/scripts/windows-run" --dlls="$WIN_DLLS" "$WIN_BUILD/src/app/wQelTarno.exe"
  exit $?
fi

for tool in xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (scripts/windows-deps installs it)"
done
mkdir -p "$SHOTS"
qel_win_display || die "Xvfb did not start"
say "a fresh Wine prefix"
qel_win_fresh_prefix "$DEMO/wine" || die "wineboot failed"

say "every window as the Windows build draws it: $SHOTS/windows-*.png"
mkdir -p "$SHOTS/windows"
QEL_WINE_QPA=windows nice -n 19 "$ROOT/scripts/windows-run" --dlls="$WIN_DLLS" \
  "$WIN_BUILD/bench/windows/window_screenshots.exe" "$(wine winepath -w "$SHOTS/windows" 2>/dev/null | tr -d '\r')" \
  || die "the screenshot tool failed"

shot() { sleep "${2:-2}"; import -window root "$SHOTS/$1.png" && say "  $SHOTS/$1.png"; }
keys() { xdotool key --delay 80 "$@"; }
type_text() { xdotool type --delay 60 "$1"; }
# Clicks the middle of a control, given in the window's client coordinates as the layout places it.
click() { # window title, x, y
  local id
  id=$(xdotool search --name "^$1\$" | head -n 1)
  [ -n "$id" ] || { say "  no window $1"; return 1; }
  xdotool mousemove --window "$id" "$2" "$3" click 1
}

say "login -> report -> export: the keyboard for the login, clicks on the report's buttons"
QEL_WINE_QPA=windows "$ROOT/scripts/windows-run" --dlls="$WIN_DLLS" "$WIN_BUILD/src/app/wQelTarno.exe" \
  >"$DEMO/wine-demo.log" 2>&1 &
win_pid=$!
for _ in $(seq 60); do
  xdotool search --name '^fMenuQelTarno$' >/dev/null 2>&1 && break
  sleep 1
done
shot 01-main 3
keys space                                   # Login (the first button has the focus)
shot 02-login-empty
type_text "$DEMO_PASSWORD"                   # the password box comes first in the tab order
keys Tab Tab; type_text "$DEMO_COMPANY"
keys Tab; type_text "$DEMO_USER"
shot 03-login-filled 1
keys Return
shot 04-menu 5
keys space                                   # Repartizare discount has the focus after login
shot 05-report-open 4
# The grid comes first in this window's tab order and its filter row's boxes follow it, so the
# buttons are clicked rather than reached with Tab.
click fRepartizareDiscount 220 42            # "Cauta" (183, 30, 75 x 25)
shot 06-report-rows 8
click fRepartizareDiscount 337 42            # "Export grid (Excel)" (281, 30, 112 x 25)
shot 07-save-dialog 4
keys Return                                  # the proposed name in ProgramData
shot 08-exported 6
say "the program's output: $DEMO/wine-demo.log"
say "done: the screenshots are in $SHOTS"
