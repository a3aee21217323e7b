#!/usr/bin/env bash
# Fails when the shared library exports a symbol that vorn.h does not declare,
# or when a declared name is missing from it.
set -euo pipefail
lib=$1 header=$2
declared=$(grep -E '^VORN_API' "$header" | sed -E 's/\(.*//; s/\[.*//; s/;.*//' | awk '{print $NF}' | tr -d '*' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
status=0
if [ -n "$extra" ]; then echo "exported but not in the interface:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
[ $status -eq 0 ] && echo "exports: $(echo "$exported" | wc -l) symbols, all declared"
exit $status
