# Shared by scripts/windows-install-check, scripts/windows-test and scripts/demo --windows: a fresh Wine
# prefix and an X display for the windows platform plugin. Source it; it defines functions only.
# qel_win_cleanup stops exactly what these functions started.

QEL_WIN_XVFB_PID=""

# qel_win_fresh_prefix DIR: a new Wine prefix in DIR (an old one there is removed first).
qel_win_fresh_prefix() {
  qel_win_use_prefix "$1"
  rm -rf "$WINEPREFIX"
  nice -n 19 wineboot -i >/dev/null 2>&1
}

# qel_win_use_prefix DIR: Wine's settings for the prefix in DIR (made by qel_win_fresh_prefix,
# in a subshell beside other work, say).
qel_win_use_prefix() {
  export WINEPREFIX=$1
  # No Mono or Gecko installers in a fresh prefix; the program needs neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=${WINEDEBUG:--all}
}

# qel_win_display: Xvfb on the first free display, at the 24-bit depth the windows platform
# plugin needs to create windows; exports DISPLAY.
qel_win_display() {
  local n
  for n in $(seq 90 140); do
    if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    QEL_WIN_XVFB_PID=$!
    export DISPLAY=:$n
    local _
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && return 0
      kill -0 "$QEL_WIN_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    QEL_WIN_XVFB_PID=""
  done
  echo "no free X display for Xvfb" >&2
  return 1
}

qel_win_cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$QEL_WIN_XVFB_PID" ]; then kill "$QEL_WIN_XVFB_PID" 2>/dev/null || true; fi
  QEL_WIN_XVFB_PID=""
}
