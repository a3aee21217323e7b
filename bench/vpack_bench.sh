#!/usr/bin/env bash
# vpack against gzip and pigz on one book text, in one run.
#
#   bench/vpack_bench.sh [BUILD-DIRECTORY [MEGABYTES [THREADS]]]
#
# Makes a book of MEGABYTES (default 100) of entry text with the book
# writer, then times, best of five:
#   vpack one thread   vs  gzip -6
#   vpack N threads    vs  pigz -6 -p N      (N = THREADS, default all cores)
#   vpack -u           vs  gzip -d
# and the peak memory (maximum resident set) of vpack on the full text and
# on a tenth of it.  Prints the times and the ratios (> 1: vpack faster).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
megabytes=${2:-100}
threads=${3:-$(nproc)}
vpack="$build/tools/vpack/vpack"
maker="$build/bench/booktext_bench"
for tool in "$vpack" "$maker"; do
  [ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
done
for tool in gzip pigz; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$maker" "$work/book" "$megabytes"
"$maker" "$work/small" "$((megabytes / 10 > 0 ? megabytes / 10 : 1))"
text="$work/book/DICT/START"
size=$(stat -c %s "$text")

now() { date +%s.%N; }
# best COMMAND...: the shortest wall time of five runs.
best() {
  local best_time="" start end t
  for _ in 1 2 3 4 5; do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best_time" ] || awk -v t="$t" -v b="$best_time" 'BEGIN { exit !(t < b) }'; then best_time=$t; fi
  done
  printf '%.3f' "$best_time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak_kb() {
  if /usr/bin/time -f %M true >/dev/null 2>&1; then
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1
  else
    echo "?"
  fi
}

gzip -6 -c "$text" >"$work/text.gz"
mkdir -p "$work/one" "$work/many" "$work/back"

t_gzip=$(best sh -c "gzip -6 -c '$text' >'$work/gz.out'")
t_pigz=$(best sh -c "pigz -6 -p $threads -c '$text' >'$work/pigz.out'")
t_one=$(best env VPACK_THREADS=1 "$vpack" -q -k -f -o "$work/one" "$work/book")
t_many=$(best env VPACK_THREADS="$threads" "$vpack" -q -k -f -o "$work/many" "$work/book")
cmp "$work/one/DICT/START.VPK" "$work/many/DICT/START.VPK"
t_gunzip=$(best sh -c "gzip -d -c '$work/text.gz' >'$work/gunzip.out'")
t_unpack=$(best "$vpack" -u -q -k -f -o "$work/back" "$work/one")
cmp "$text" "$work/back/DICT/START"

packed=$(stat -c %s "$work/one/DICT/START.VPK")
gzipped=$(stat -c %s "$work/text.gz")
mem_full=$(peak_kb env VPACK_THREADS="$threads" "$vpack" -q -k -f -o "$work/many" "$work/book")
mem_small=$(peak_kb env VPACK_THREADS="$threads" "$vpack" -q -k -f -o "$work/many" "$work/small")
mem_unpack=$(peak_kb "$vpack" -u -q -k -f -o "$work/back" "$work/one")

echo "book text: $size bytes; vpack level 0: $packed bytes; gzip -6: $gzipped bytes; $threads threads"
echo "compress   vpack 1 thread  ${t_one}s   gzip -6        ${t_gzip}s   ratio $(ratio "$t_gzip" "$t_one") (goal >= 3.5)"
echo "compress   vpack $threads threads ${t_many}s   pigz -6 -p $threads ${t_pigz}s   ratio $(ratio "$t_pigz" "$t_many") (goal >= 3)"
echo "uncompress vpack -u        ${t_unpack}s   gzip -d        ${t_gunzip}s   ratio $(ratio "$t_gunzip" "$t_unpack") (goal >= 2)"
echo "peak memory: compress ${mem_full} kB ($megabytes MB text), ${mem_small} kB (a tenth); uncompress ${mem_unpack} kB (goal < 65536 kB, same for both sizes)"
