# Sourced by the bench scripts: `time_of CMD...` prints the median of five timed runs of a
# command after one warm-up run, in seconds.
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
time_of() {
  local t=() t0 t1
  "$@" >/dev/null 2>&1 || true
  for _ in 1 2 3 4 5; do
    t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
    t+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${t[@]}" | median
}
