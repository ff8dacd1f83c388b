# Sourced by the scripts that run Windows programs: a prepared Wine prefix and one wineserver
# that stays up for the whole session, so each program starts in well under a second.
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine_session_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Preparing the Wine prefix in $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait
  fi
  # A prefix made before Wine's 32-bit half was installed starts nothing, not even 64-bit
  # programs, once it is ("could not load kernel32.dll"): bring it up to date first.
  if [ ! -d "$WINEPREFIX/drive_c/windows/syswow64" ] &&
     dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    echo "Bringing the Wine prefix in $WINEPREFIX up to date for 32-bit programs"
    wineserver --kill 2>/dev/null || true
    wineboot --update >/dev/null 2>&1 || true
    wineserver --wait
  fi
  # A server that is already up for this prefix is fine as it is.
  wineserver --persistent 2>/dev/null || true
  # Wine's helper services stay up with the server and keep the standard handles of the process
  # that started them; start them here, so that they hold no test runner's output pipe open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  wineserver --kill 2>/dev/null || true
}

# The session with a window manager on the current display, both ended when the script exits.
desktop_session_start() {
  wine_session_start
  openbox >/dev/null 2>&1 &
  desktop_window_manager=$!
  trap 'kill $desktop_window_manager 2>/dev/null; wine_session_stop' EXIT
}
