#!/usr/bin/env bash
# man_options.sh catches a page that lags: one with a command's subsection and an option taken
# out says which, and fails.
# Usage: man_options_lag.sh HALVORA docs/man/halvora.1
set -uo pipefail
here=$(dirname "$0")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
sed '/^\.SS "log disable"/,/^Switch logging off/d
     s/^\.BI \\-\\-boot\\-disk " TARGET"$/.BI \\-\\-target " TARGET"/' "$2" >"$t/lagging.1"
out=$(bash "$here/man_options.sh" "$1" "$t/lagging.1" 2>&1)
status=$?
want="$t/lagging.1 lacks --boot-disk under the command \"repair\"
$t/lagging.1 lacks --boot-disk under the command \"edit\"
$t/lagging.1 lacks a subsection for the command \"log disable\""
[ "$status" = 1 ] || { echo "exit status $status, wanted 1" >&2; exit 1; }
[ "$out" = "$want" ] || { printf 'said:\n%s\nwanted:\n%s\n' "$out" "$want" >&2; exit 1; }
echo "a lagging page is caught"
