#!/usr/bin/env bash
# The bash completion of halvora, sourced into this shell and asked as bash asks it (COMP_WORDS,
# COMP_CWORD, COMP_LINE, COMP_POINT): commands, options, option values, files, and the drives of
# `halvora drives --json` for the disks attached on the line. The commands and options come from
# the real program's --help; its drive list is a stand-in that answers in the agreed JSON form
# and writes down how it was asked.
# Usage: bash_completion.sh COMPLETION_FILE HALVORA
set -uo pipefail
completion=$(realpath "$1")
real=$(realpath "$2")
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mkdir "$t/work" "$t/bin"
cd "$t/work" || exit 1
failures=0

cat >"$t/bin/halvora" <<STUB
#!/bin/sh
for a in "\$@"; do [ "\$a" = drives ] && drives=yes; done
if [ -n "\${drives:-}" ]; then
  echo "\$*" | sed 's/--temp-dir [^ ]* /--temp-dir TMP /' >>"$t/drives-calls"
  cat <<'JSON'
{"drives":[{"bus":null,"bytes":66060288,"drive":"C:","file_system":"FAT32","kind":"logical","label":"SYSTEM","letter":"C","model":null,"number":null,"path":"$t/disk.img","removable":false,"text":"C:\\\\ (63.00 MB)"},
{"bytes":67108864,"drive":"Disk 0","kind":"physical","letter":null,"number":0,"path":"$t/disk.img","removable":false,"text":"Disk 0 (64.00 MB)"},
{"bytes":1474560,"drive":"Disk 1","kind":"physical","letter":null,"number":1,"path":"$t/stick.img","removable":true,"text":"Disk 1 (1.41 MB)"}]}
JSON
  exit 0
fi
exec "$real" "\$@"
STUB
chmod +x "$t/bin/halvora"
: >disk.img; : >stick.img; : >fix.rbk; mkdir states

# shellcheck source=/dev/null
source "$completion"
complete -p halvora >/dev/null || { echo "FAIL: no completion registered for halvora" >&2; exit 1; }

# Completes LINE (the cursor at its end), split as bash splits it; prints COMPREPLY one a line.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMP_WORDBREAKS=$' \t\n"'"'"'><=;|&(:'
  COMP_WORDS=()
  local rest=$1 word
  # Word by word as bash keeps them: quoted words whole, with their quotes.
  while [[ -n $rest ]]; do
    rest=${rest#"${rest%%[! ]*}"}
    [[ -z $rest ]] && break
    if [[ $rest == \"* ]]; then
      local inner=${rest#\"}
      if [[ $inner == *\"* ]]; then word=\"${inner%%\"*}\"; else word=$rest; fi
    elif [[ $rest == :* ]]; then
      word=:
    else
      word=${rest%%[ :]*}
    fi
    COMP_WORDS+=("$word")
    rest=${rest:${#word}}
  done
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _halvora halvora
  printf '%s\n' "${COMPREPLY[@]}"
}

# line | completions (a literal newline between them)
cases=(
"$t/bin/halvora sc|scan"
"$t/bin/halvora l|log
layout"
"$t/bin/halvora log |show
disable
enable
clear
save"
"$t/bin/halvora scan C: --ty|--type"
"$t/bin/halvora scan C: --type |boot
diagnostics
lost"
"$t/bin/halvora repair 0 --select a|auto
all"
"$t/bin/halvora --no-probe --disk disk.img layout |C:
Disk\\ 0
Disk\\ 1"
"$t/bin/halvora --no-probe --disk disk.img scan Di|Disk\\ 0
Disk\\ 1"
"$t/bin/halvora --no-probe --disk disk.img scan \"Disk|\"Disk 0\"
\"Disk 1\""
"$t/bin/halvora --no-probe --disk disk.img properties C|C:"
"$t/bin/halvora --no-probe --disk disk.img properties C:|"
"$t/bin/halvora --no-probe --disk disk.img --removable --disk stick.img repair \"Disk 0\" --boot-disk |Disk\\ 1
disk.img
fix.rbk
states
stick.img"
"$t/bin/halvora --no-probe --disk disk.img rollback \"Disk 0\" fi|fix.rbk"
"$t/bin/halvora --temp-dir st|states"
"$t/bin/halvora settings set check_l|check_lost_partitions"
"$t/bin/halvora settings set check_lost_partitions |on
off"
)
for row in "${cases[@]}"; do
  line=${row%%|*}
  want=${row#*|}
  got=$(complete_line "$line" | sort)
  want=$(printf '%s\n' "$want" | sort)
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s\n  got:\n%s\n  wanted:\n%s\n' "${line#"$t/bin/"}" "$got" "$want" >&2
    failures=$((failures + 1))
  fi
done

# The drive list was asked for the drives the line attaches (with a folder of its own for the
# event log), and for nothing else.
calls=$(sort -u "$t/drives-calls")
want=$(printf '%s\n' "--no-probe --disk disk.img --temp-dir TMP --json drives" \
  "--no-probe --disk disk.img --removable --disk stick.img --temp-dir TMP --json drives" | sort -u)
if [ "$calls" != "$want" ]; then
  printf 'FAIL: the drive list was asked:\n%s\n  wanted:\n%s\n' "$calls" "$want" >&2
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "bash completion: all cases passed"
exit $((failures > 0))
