#!/usr/bin/env bash
# vquery against look(1), side by side, as whole processes, on a 200 000-entry
# book and a sorted list of the same 200 000 words, for the same word:
# the one-shot look-up `vquery -q -w WORD BOOK` (goal: at most 2 times
# look's time), and a piped session (select 1, search of the word, quit; no
# init file; goal: at most 2.5 times).
#
#   bench/vquery_bench.sh [build-directory] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-200}
vquery=$build/shell/vquery
writer=$build/bench/vquery_bench
for program in "$vquery" "$writer"; do
  [ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
done
command -v look >/dev/null || { echo "look(1) is missing (Debian: bsdextrautils)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
word=$("$writer" "$work/book" "$work/words")
printf 'select 1\nsearch %s\nquit\n' "$word" > "$work/commands"
export LC_ALL=C HOME=$work/home TERM=dumb

# Both must find the word.
"$vquery" -q "$work/book" < "$work/commands" 2>/dev/null | grep -q "	$word\$" ||
  { echo "vquery did not find $word" >&2; exit 1; }
"$vquery" -q -w "$word" "$work/book" | head -1 | grep -qx "$word" ||
  { echo "vquery -w did not find $word" >&2; exit 1; }
[ "$(look "$word" "$work/words" | head -1)" = "$word" ] || { echo "look did not find $word" >&2; exit 1; }

oneshot_ns=0
vquery_ns=0
look_ns=0
# Time stamps from bash's own clock (microseconds), so that no process is
# started to take them.
for ((i = 0; i < runs; i++)); do
  t0=${EPOCHREALTIME/[.,]/}
  "$vquery" -q -w "$word" "$work/book" > /dev/null
  t1=${EPOCHREALTIME/[.,]/}
  "$vquery" -q "$work/book" < "$work/commands" > /dev/null
  t2=${EPOCHREALTIME/[.,]/}
  look "$word" "$work/words" > /dev/null
  t3=${EPOCHREALTIME/[.,]/}
  oneshot_ns=$((oneshot_ns + (t1 - t0) * 1000))
  vquery_ns=$((vquery_ns + (t2 - t1) * 1000))
  look_ns=$((look_ns + (t3 - t2) * 1000))
done

awk -v o="$oneshot_ns" -v v="$vquery_ns" -v l="$look_ns" -v n="$runs" -v w="$word" 'BEGIN {
  printf "word %s, %d runs each, alternating\n", w, n
  printf "vquery -w: %.3f ms per run\n", o / n / 1e6
  printf "vquery:    %.3f ms per run (piped session)\n", v / n / 1e6
  printf "look:      %.3f ms per run\n", l / n / 1e6
  printf "ratio vquery -w/look: %.2f (goal: at most 2.00)\n", o / l
  printf "ratio vquery/look:    %.2f (goal: at most 2.50)\n", v / l
}'
