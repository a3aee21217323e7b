#!/usr/bin/env bash
# vserve under load: wrk for 20 s at 64 connections on a mix of searches
# (prefix and exact) and entry pages over a 200 000-entry book, with the
# server's resident memory sampled every second.
# Goals: no errors, p99 under 20 ms, at least 5 000 requests/s, memory flat
# between the first and the last 5 s.
# Then the look-up (the search page's default method) for as long at as many
# connections, on a mix of the forms people type: a whole word, its start,
# upper case, full width, and on a small Japanese book beside it inflected
# verbs, kana, kanji and romaji.  Goals: no errors, p99 under 20 ms.
#
#   bench/vserve_bench.sh [build-directory] [seconds] [connections]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
connections=${3:-64}
vserve=$build/tools/vserve/vserve
writer=$build/bench/vquery_bench
reading=$build/reading-book
for program in "$vserve" "$writer"; do
  [ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
done
[ -f "$reading/CATALOG" ] || { echo "missing $reading (build first)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (Debian: wrk)" >&2; exit 1; }

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
"$writer" "$work/book" "$work/words" >/dev/null
"$vserve" --listen 127.0.0.1:0 "$work/book" "$reading" > "$work/out" &
server=$!
for _ in $(seq 50); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.1; done
base=$(grep -o 'http://[0-9.:]*' "$work/out")

# wrk's script after the list of paths: each request the next path, round.
rotation() {
  cat <<'LUA'
counter = 0
request = function()
  counter = counter + 1
  return wrk.format("GET", paths[(counter % #paths) + 1])
end
LUA
}

# 200 words spread over the list, and the entry position of each.
total=$(wc -l < "$work/words")
awk -v n="$total" 'NR % int(n / 200) == 1' "$work/words" | head -200 > "$work/sample"
{
  echo 'paths = {'
  while read -r word; do
    position=$(curl -s "$base/api/search?m=exact&q=$word" | sed -n 's/.*"position":"\([0-9a-f:]*\)".*/\1/p')
    [ -n "$position" ] || { echo "no hit for $word" >&2; exit 1; }
    echo "  \"/api/search?q=${word:0:3}&count=20\","
    echo "  \"/api/search?m=exact&q=$word\","
    echo "  \"/entry?b=0&s=0&p=$position\","
  done < "$work/sample"
  echo '}'
  rotation
} > "$work/mix.lua"

rss() { awk '/VmRSS/ {print $2}' "/proc/$server/status"; }
: > "$work/rss"
( for ((i = 0; i < seconds + 2; i++)); do rss >> "$work/rss"; sleep 1; done ) &
sampler=$!
threads=$(( $(nproc) < 8 ? $(nproc) : 8 ))
wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$work/mix.lua" "$base" > "$work/wrk"
wait "$sampler" || true
cat "$work/wrk"
awk -v s="$seconds" '{ v[NR] = $1 } END {
  first = 0; last = 0
  for (i = 2; i <= 6 && i <= NR; i++) first += v[i]
  for (i = NR - 4; i <= NR; i++) last += v[i]
  peak = 0; for (i = 1; i <= NR; i++) if (v[i] > peak) peak = v[i]
  printf "server RSS: first 5 s %.1f MB, last 5 s %.1f MB, peak %.1f MB\n", first / 5 / 1024, last / 5 / 1024, peak / 1024
}' "$work/rss"

# The look-up mix.
{
  echo 'paths = {'
  while read -r word; do
    upper=$(printf '%s' "$word" | tr '[:lower:]' '[:upper:]')
    wide=$(printf '%s' "${word:0:4}" | python3 -c 'import sys, urllib.parse; print(urllib.parse.quote("".join(chr(ord(c) + 0xFEE0) if "!" <= c <= "~" else c for c in sys.stdin.read())))')
    echo "  \"/api/search?q=$word\","
    echo "  \"/api/search?q=${word:0:3}\","
    echo "  \"/api/search?q=$upper\","
    echo "  \"/api/search?q=$wide\","
  done < <(head -50 "$work/sample")
  for word in 食べた 食べられなかった 読んでいる 行きました 高かった たべる 新聞 taberu yomu 'ta*'; do
    echo "  \"/api/search?q=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$word")\","
  done
  echo '}'
  rotation
} > "$work/lookup.lua"
wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -s "$work/lookup.lua" "$base" > "$work/lookup"
echo "look-up mix:"
cat "$work/lookup"
