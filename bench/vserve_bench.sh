#!/usr/bin/env bash
# vserve under load: wrk at 64 connections on a mix of look-ups (the default
# method, on the first letters of a word), exact searches and entry pages
# over a 200 000-entry book, once with one request thread (--threads 1) and
# once with as many as the server has cores, the same mix and time; the
# server's resident memory sampled every second.  On a machine of 4 cores
# or more the server is held to the first half of them and wrk to the rest
# (taskset), so that the load does not take the server's cores.
# Goals: no errors, p99 under 20 ms with every thread, requests/s with every
# thread at least 0.6 x threads x the one-thread figure, memory flat between
# the first and the last 5 s, and about the same with one thread and many.
# Then, with every thread, the look-up alone on a mix of the forms people
# type: a whole word, its start, upper case, full width, and on a small
# Japanese book beside it inflected verbs, kana, kanji and romaji.  Goals: no
# errors, p99 under 20 ms.
#
#   bench/vserve_bench.sh [build-directory] [seconds] [connections] [threads]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
connections=${3:-64}
cores=$(nproc)
server_cores=$cores
server_cpus= client_cpus=
if [ "$cores" -ge 4 ] && command -v taskset >/dev/null; then
  server_cores=$(( cores / 2 ))
  server_cpus="taskset -c 0-$(( server_cores - 1 ))"
  client_cpus="taskset -c $server_cores-$(( cores - 1 ))"
fi
many=${4:-$(( server_cores < 64 ? server_cores : 64 ))}
vserve=$build/tools/vserve/vserve
writer=$build/bench/vquery_bench
reading=$build/reading-book
for program in "$vserve" "$writer"; do
  [ -x "$program" ] || { echo "missing $program (build first)" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is missing (Debian: wrk)" >&2; exit 1; }

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
"$writer" "$work/book" "$work/words" >/dev/null

# Starts the server with $1 request threads; sets server and base.
start() {
  : > "$work/out"
  $server_cpus "$vserve" --threads "$1" --listen 127.0.0.1:0 "$work/book" "$reading" > "$work/out" &
  server=$!
  for _ in $(seq 50); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.1; done
  base=$(grep -o 'http://[0-9.:]*' "$work/out")
}
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}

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
start 1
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
stop

rss() { awk '/VmRSS/ {print $2}' "/proc/$server/status"; }
client_threads=$(( cores - server_cores ))
[ "$client_threads" -ge 1 ] || client_threads=1
[ "$client_threads" -le 8 ] || client_threads=8

# One run with $1 request threads: wrk's report, then one line of figures
# "threads requests/s p99 errors rss-first rss-last rss-peak" in $work/figures.
load() {
  start "$1"
  # One request of each kind first: the copies of the books are made as
  # threads first need them, and the RSS of one idle copy is the start.
  curl -s "$base/api/search?q=a" >/dev/null
  : > "$work/rss"
  ( for ((i = 0; i < seconds + 2; i++)); do rss >> "$work/rss"; sleep 1; done ) &
  sampler=$!
  $client_cpus wrk -t"$client_threads" -c"$connections" -d"${seconds}s" --latency -s "$work/mix.lua" "$base" > "$work/wrk"
  wait "$sampler" || true
  stop
  echo "-- --threads $1"
  cat "$work/wrk"
  awk -v t="$1" -v out="$work/figures" '
    FNR == NR { v[++n] = $1; next }
    /Requests\/sec/ { rate = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx|Socket errors/ { errors = errors $0 " " }
    END {
      first = 0; last = 0
      for (i = 2; i <= 6 && i <= n; i++) first += v[i]
      for (i = n - 4; i <= n; i++) last += v[i]
      peak = 0; for (i = 1; i <= n; i++) if (v[i] > peak) peak = v[i]
      printf "server RSS: first 5 s %.1f MB, last 5 s %.1f MB, peak %.1f MB\n", first / 5 / 1024, last / 5 / 1024, peak / 1024
      printf "%s %s %s %s %.1f %.1f %.1f\n", t, rate, p99, errors == "" ? "none" : "yes", first / 5 / 1024, last / 5 / 1024, peak / 1024 >> out
    }' "$work/rss" "$work/wrk"
}

: > "$work/figures"
load 1
load "$many"
read -r _ one_rate one_p99 _ _ _ one_peak < <(sed -n 1p "$work/figures")
read -r _ many_rate many_p99 many_errors _ _ many_peak < <(sed -n 2p "$work/figures")
awk -v a="$one_rate" -v b="$many_rate" -v n="$many" -v p1="$one_p99" -v pn="$many_p99" -v e="$many_errors" \
    -v r1="$one_peak" -v rn="$many_peak" 'BEGIN {
  printf "== 1 thread: %.0f requests/s, p99 %s, peak RSS %.1f MB\n", a, p1, r1
  printf "== %d threads: %.0f requests/s, p99 %s, peak RSS %.1f MB, errors: %s\n", n, b, pn, rn, e
  printf "== ratio %.2f x the one-thread figure = %.2f x threads (goal 0.6); RSS %.2f x\n", b / a, b / a / n, rn / r1
}'

# The look-up mix, with every thread.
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
start "$many"
$client_cpus wrk -t"$client_threads" -c"$connections" -d"${seconds}s" --latency -s "$work/lookup.lua" "$base" > "$work/lookup"
stop
echo "== look-up mix, $many threads:"
cat "$work/lookup"
