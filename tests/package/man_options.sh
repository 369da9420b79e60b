#!/usr/bin/env bash
# Every option and command a program's --help lists is in its manual page, so the page cannot
# fall behind the program. The options of a program without commands must be in the page's
# OPTIONS section; a program with commands has its own options in GLOBAL OPTIONS, and each
# command (each "log show", "settings set", ...) a subsection of COMMANDS named after it
# (`.SS "scan \fIDRIVE\fR ..."`) that holds the command's options.
# Usage: man_options.sh PROGRAM PAGE.1      (exit status 1 and what is missing when it lags)
set -uo pipefail
program=$1
page=$2
missing=0

# The page as plain text: no font changes, \- as -, one line per source line.
plain=$(sed -e 's/\\f[BIRP]//g; s/\\f(..//g; s/\\-/-/g; s/\\e/\\/g; s/\\&//g; s/\\ / /g' "$page")

# The options of a --help text (CLI11's and Qt's layouts): the first column of each option row.
options_of() {
  awk '/^[A-Z][A-Za-z ]*:$/ { section = $0; next }
       (section == "" || section == "Options:") && match($0, /^ +-/) && RLENGTH <= 9 {
         sub(/^ +/, ""); split($0, cols, /   */); print cols[1] }' <<<"$1" |
    grep -oE '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | sort -u
}
commands_of() {
  awk '/^[A-Z][A-Za-z ]*:$/ { section = $0; next }
       section == "Subcommands:" && match($0, /^ +[a-z]/) && RLENGTH <= 9 { print $1 }' <<<"$1"
}
# The lines of a section (.SH NAME) or of a command's subsection (.SS starting with NAME).
section() {
  awk -v want="$1" -v kind="$2" '
    /^\.S[HS] / {
      title = $0; sub(/^\.S[HS] +/, "", title); gsub(/"/, "", title)
      if ($1 == ".SH" || $1 == kind) inside = (kind == ".SH" ? title == want : index(title " ", want " ") == 1)
      if ($1 == ".SH" && kind == ".SS") inside = 0
      if (inside) { print; next }
    }
    inside' <<<"$plain"
}
has_option() {  # option, text
  grep -qE "(^|[^A-Za-z0-9-])$1([^A-Za-z0-9-]|$)" <<<"$2"
}
lacks() { echo "$page lacks $*" >&2; missing=$((missing + 1)); }

check_command() {  # the words of the command, e.g. "log show"
  local words=$1 help sub
  help=$("$program" $words --help 2>&1) || { lacks "nothing: \"$program $words --help\" failed: $help"; return; }
  local subs
  subs=$(commands_of "$help")
  if [ -n "$words" ] && [ -z "$subs" ]; then
    local block
    block=$(section "$words" .SS)
    if [ -z "$block" ]; then
      lacks "a subsection for the command \"$words\""
    else
      for o in $(options_of "$help"); do
        case $o in -h | --help) continue ;; esac
        has_option "$o" "$block" || lacks "$o under the command \"$words\""
      done
    fi
  fi
  if [ -z "$words" ]; then
    local where="OPTIONS"
    [ -n "$subs" ] && where="GLOBAL OPTIONS"
    local block
    block=$(section "$where" .SH)
    [ -n "$block" ] || lacks "a section $where"
    local options
    options=$(options_of "$help")
    [ -n "$options" ] || lacks "nothing, but no option could be read from \"$program --help\""
    for o in $options; do
      has_option "$o" "$block" || lacks "$o in $where"
    done
  fi
  for sub in $subs; do check_command "${words:+$words }$sub"; done
}

check_command ""
[ "$missing" = 0 ] && echo "$page: every option and command of $(basename "$program") is there"
exit $((missing > 0))
