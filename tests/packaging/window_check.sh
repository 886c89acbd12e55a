#!/usr/bin/env bash
# Starts the extracted program from the desktop entry's Exec line, on the desktop it runs in, and
# checks that its window names the desktop entry and that closing it ends the program with 0:
#   window_check.sh <extracted root> <desktop entry> <work dir>
# Prints "ok: ..." and "FAIL: ..." lines; the exit status is non-zero if any check failed.
set -uo pipefail
root=$1 desktop_src=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
py=/usr/bin/python3
inspect="$py $here/pkg_inspect.py"
app_id=$(basename "$desktop_src" .desktop)
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
ok() { echo "ok: $*"; }

export XDG_DATA_HOME=$HOME/data XDG_CONFIG_HOME=$HOME/config XDG_CACHE_HOME=$HOME/cache
unset SESSION_MANAGER

mapfile -t argv < <($inspect exec-argv "$desktop_src")
# The Exec line must find the extracted program, not some other copy on the system.
resolved=$(PATH=$root/usr/bin:$PATH command -v "${argv[0]}")
[ "$resolved" = "$root/usr/bin/velmora" ] || fail "Exec '${argv[0]}' resolves to '$resolved', not the packaged program"
echo "starting: ${argv[*]} (PATH starts with $root/usr/bin)"
PATH=$root/usr/bin:$PATH "${argv[@]}" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!

if ! wid=$("$py" "$src/tests/desktop" window "$app_pid" --timeout 90); then
  fail "no window appeared for '${argv[*]}'; its standard error: $(cat "$work/app.err")"
  kill "$app_pid" 2>/dev/null
  exit 1
fi

# WM_CLASS(STRING) = "instance", "class"
wm_class=$(xprop -id "$wid" WM_CLASS)
instance=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\1/p' <<<"$wm_class")
class=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\2/p' <<<"$wm_class")
startup_class=$($inspect desktop-key "$desktop_src" StartupWMClass) || startup_class=
# The instance names the desktop entry by its file id; the class is what StartupWMClass declares.
[ "$instance" = "$app_id" ] || fail "WM_CLASS instance '$instance' is not the desktop file id '$app_id' ($wm_class)"
if [ -z "$startup_class" ] || [ "$class" != "$startup_class" ]; then
  fail "WM_CLASS class '$class' is not the desktop entry's StartupWMClass '$startup_class' ($wm_class)"
fi
if [ "$instance" = "$app_id" ] && [ "$class" = "$startup_class" ]; then ok "window $wid: $wm_class"; fi

# Closing the window through the window manager ends the program normally.
wmctrl -i -c "$wid"
status=0
timeout 30 tail --pid="$app_pid" -f /dev/null || {
  fail "the program did not end after its window was closed"
  kill "$app_pid" 2>/dev/null
  exit 1
}
wait "$app_pid" || status=$?
if [ $status -eq 0 ]; then
  ok "closed, exit status 0"
else
  fail "the program ended with status $status; its standard error: $(cat "$work/app.err")"
fi
exit $failed
