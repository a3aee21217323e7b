#!/usr/bin/env bash
# vexport --format yomitan and --format stardict against JSON Lines, in one
# run, on the book vexport_bench writes (default 200 000 entries).
#
#   bench/vexport_formats_bench.sh [BUILD-DIRECTORY [COUNT]]
#
# Times each export, best of three, and its peak memory (maximum resident
# set); prints the ratio of each format's time to JSON Lines' (goal: at
# most 2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-200000}
vexport="$build/tools/vexport/vexport"
writer="$build/bench/vexport_bench"
for tool in "$vexport" "$writer"; do
  [ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" --write "$work/book" "$count"

# best SECONDS and its peak KB of three runs of: vexport -q --format FORMAT -o OUT BOOK
measure() {
  local format=$1 out=$2 best="" peak=""
  for _ in 1 2 3; do
    rm -rf "$out"
    [ "$format" = stardict ] && mkdir "$out"
    local line
    line=$( { /usr/bin/time -f '%e %M' "$vexport" -q --format "$format" -o "$out" "$work/book" >/dev/null; } 2>&1 | tail -1)
    local seconds=${line% *} kb=${line#* }
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then best=$seconds; peak=$kb; fi
  done
  echo "$best $peak"
}

read -r jsonl jsonl_kb < <(measure jsonl "$work/out.jsonl")
printf '%d entries\n' "$count"
printf '  vexport jsonl      %6.2f s  peak %4d MB\n' "$jsonl" $((jsonl_kb / 1024))
for format in yomitan stardict; do
  read -r seconds kb < <(measure $format "$work/out.$format")
  printf '  vexport %-9s  %6.2f s  peak %4d MB  %.2f x jsonl (goal <= 2)\n' "$format" "$seconds" $((kb / 1024)) \
    "$(awk "BEGIN { print $seconds / $jsonl }")"
done
