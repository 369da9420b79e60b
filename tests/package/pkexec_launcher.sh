#!/usr/bin/env bash
# The launcher halvora-pkexec without polkit: pkexec, xhost, runuser, getent, chown, id and the
# window itself are stand-ins in PATH that write down how they were called, so this checks what
# the launcher does as the person and then as root: whose home the window gets, who opens an
# address, which display grant it makes and takes back, and which exit status comes out.
# Usage: pkexec_launcher.sh resources/install/halvora-pkexec.in
set -uo pipefail
template=$(realpath "$1")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*" >&2; failures=$((failures + 1)); }

log=$t/log
mkdir -p "$t/bin" "$t/stubs" "$t/home/alice" "$t/root"
sed "s|@HALVORA_BINDIR@|$t/bin|g" "$template" >"$t/bin/halvora-pkexec"
chmod +x "$t/bin/halvora-pkexec"

stub() {  # name, body
  printf '#!/bin/sh\n%s\n' "$2" >"$t/stubs/$1"
  chmod +x "$t/stubs/$1"
}
stub id 'if [ "$1" = -u ]; then echo "${FAKE_UID:-1000}"; else exec /usr/bin/id "$@"; fi'
stub getent '[ "$1 $2" = "passwd 1000" ] || exit 2
echo "alice:x:1000:1000:Alice:'"$t"'/home/alice:/bin/bash"'
# As polkit's pkexec: the program again, as root, with a clean environment but the display.
stub pkexec 'echo "pkexec $*" >>'"$log"'
[ -n "${KILL_LAUNCHER:-}" ] && kill -TERM $PPID
exec env -i PATH="$PATH" HOME='"$t"'/root DISPLAY="${DISPLAY:-}" PKEXEC_UID=1000 FAKE_UID=0 \
  TMPDIR="$TMPDIR" \
  GUI_STATUS="${GUI_STATUS:-0}" "$@"'
stub xhost 'case "${1:-}" in
  "") cat '"$t"'/xhost-list 2>/dev/null;;
  *) echo "xhost $1" >>'"$log"';;
esac'
stub runuser 'echo "runuser $1 $2" >>'"$log"'
shift 3
exec "$@"'
stub chown 'echo "chown $*" >>'"$log"
stub xdg-open 'echo "xdg-open as $(id -u) HOME=$HOME: $*" >>'"$log"
# The window: says who it runs as and where, writes its files, opens the support page.
cat >"$t/bin/halvora-gui" <<EOF
#!/bin/sh
echo "gui as \$(id -u) HOME=\$HOME: \$*" >>$log
mkdir -p "\$HOME/.config/halvora" "\$HOME/.local/state/halvora" "\$HOME/Desktop/RollBack Files"
: >"\$HOME/.local/state/halvora/Halvora.log"
xdg-open https://halvora.org/support
echo "xdg-open gave \$?" >>$log
exit "\$GUI_STATUS"
EOF
chmod +x "$t/bin/halvora-gui"

# case | environment | expected exit status | expected log
cases=(
"wayland, no grant yet|WAYLAND_DISPLAY=wayland-0|0|xhost +SI:localuser:root
pkexec $t/bin/halvora-pkexec --no-splash
gui as 0 HOME=$t/home/alice: --no-splash
runuser -u alice
xdg-open as 1000 HOME=$t/home/alice: https://halvora.org/support
xdg-open gave 0
chown -h --from=0 1000:1000 $t/home/alice/.config
chown -h --from=0 1000:1000 $t/home/alice/.local
chown -h --from=0 1000:1000 $t/home/alice/.local/state
chown -h --from=0 1000:1000 $t/home/alice/Desktop
chown -R -h --from=0 1000:1000 $t/home/alice/.config/halvora
chown -R -h --from=0 1000:1000 $t/home/alice/.local/state/halvora
chown -R -h --from=0 1000:1000 $t/home/alice/Desktop/RollBack Files
xhost -SI:localuser:root"
"wayland, root already allowed|WAYLAND_DISPLAY=wayland-0 XHOST_HAS_ROOT=1|0|pkexec $t/bin/halvora-pkexec --no-splash"
"X11: no grant|DISPLAY=:0|0|pkexec $t/bin/halvora-pkexec --no-splash"
"the window's exit status comes back, the grant still goes|WAYLAND_DISPLAY=wayland-0 GUI_STATUS=3|3|xhost +SI:localuser:root
pkexec $t/bin/halvora-pkexec --no-splash
xhost -SI:localuser:root"
"the launcher stopped by SIGTERM takes its grant back|WAYLAND_DISPLAY=wayland-0 KILL_LAUNCHER=1|143|xhost +SI:localuser:root
pkexec $t/bin/halvora-pkexec --no-splash
xhost -SI:localuser:root"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case vars want_status want_log <<<"$row"
  want_log=$(printf '%s' "$row" | cut -d'|' -f4-)
  rm -rf "$log" "$t/xhost-list" "$t/home/alice"/{.config,.local,Desktop}
  [[ "$vars" == *XHOST_HAS_ROOT=1* ]] && printf 'access control enabled\nSI:localuser:root\n' >"$t/xhost-list"
  rm -rf "$t/tmp"; mkdir "$t/tmp"
  # shellcheck disable=SC2086
  env -i PATH="$t/stubs:/usr/bin:/bin" HOME="$t/home/alice" TMPDIR="$t/tmp" $vars "$t/bin/halvora-pkexec" --no-splash 2>"$t/stderr"
  status=$?
  [ "$status" = "$want_status" ] || fail "exit status $status, wanted $want_status ($(cat "$t/stderr"))"
  got=$(cat "$log" 2>/dev/null)
  case $case in
    wayland,\ no*) [ "$got" = "$want_log" ] || fail "calls:
$got
wanted:
$want_log" ;;
    *) # Only the grant, the hand-over and the display calls matter here.
       got=$(grep -E '^(xhost|pkexec)' <<<"$got")
       want=$(grep -E '^(xhost|pkexec)' <<<"$want_log")
       [ "$got" = "$want" ] || fail "calls:
$got
wanted:
$want" ;;
  esac
  [ -z "$(ls -A "$t/tmp")" ] || fail "left its xdg-open folder behind: $(ls -A "$t/tmp")"
done

# Refusals: an id that names no one; the xdg-open stand-in without a session to hand over to.
case="an unknown user"
rm -f "$log"
out=$(env -i PATH="$t/stubs:/usr/bin:/bin" FAKE_UID=0 PKEXEC_UID=4242 "$t/bin/halvora-pkexec" 2>&1)
status=$?
[ "$status" = 1 ] || fail "exit status $status"
[ "$out" = "halvora-pkexec: no user has the id 4242" ] || fail "said: $out"
[ ! -e "$log" ] || fail "ran something: $(cat "$log")"

case="xdg-open as root without a session"
ln -sf "$t/bin/halvora-pkexec" "$t/xdg-open"
out=$(env -i PATH="$t/stubs:/usr/bin:/bin" FAKE_UID=0 "$t/xdg-open" https://halvora.org/ 2>&1)
status=$?
[ "$status" = 3 ] || fail "exit status $status"
[ "$out" = "halvora-pkexec: not opening https://halvora.org/ as root" ] || fail "said: $out"

case="no pkexec"
mkdir -p "$t/nopk"
for s in id; do ln -sf "$t/stubs/$s" "$t/nopk/$s"; done
out=$(env -i PATH="$t/nopk:/usr/bin:/bin" "$t/bin/halvora-pkexec" 2>&1)
status=$?
if ! command -v pkexec >/dev/null 2>&1; then
  [ "$status" = 1 ] || fail "exit status $status"
  [ "$out" = "halvora-pkexec: pkexec is not installed; start $t/bin/halvora-gui as root" ] || fail "said: $out"
fi

[ "$failures" = 0 ] && echo "halvora-pkexec: all cases passed"
exit $((failures > 0))
