#!/usr/bin/env bash
# Runs every benchmark against zvsim (import_bench: zvsoapd) on loopback and prints their
# ratios. A benchmark that fails does not stop the others: every one runs, the failed
# ones are named at the end, and the exit code is 1 when any failed.
set -uo pipefail
BUILD="${ZV_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}"
failed=()
ran=0
for b in "$BUILD"/*_bench; do
  [ -x "$b" ] || continue
  name="$(basename "$b")"
  args=()
  echo "== $name ${args[*]}"
  ran=$((ran + 1))
  "$b" "${args[@]}" || failed+=("$name (exit $?)")
done
echo "=="
if [ "$ran" -eq 0 ]; then
  echo "no benchmark found in $BUILD; build first" >&2
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all $ran benchmarks ran to the end"
