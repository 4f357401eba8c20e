#!/usr/bin/env bash
# Builds the libFuzzer tree (clang, AddressSanitizer and UndefinedBehaviorSanitizer, library code
# instrumented for coverage) and runs every fuzz target for SECONDS each (default 60) on a fresh
# copy of its seed corpus, so that new inputs stay out of the committed corpora. Prints the
# executions and the findings of each target; a finding leaves its input in
# build/fuzz/runs/<name>/artifacts/. Exits non-zero when a target fails to build or finds
# something. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DORVEX_FUZZ=ON -DORVEX_SANITIZE=address,undefined \
  -DORVEX_TESTS=OFF -DORVEX_TOOLS=OFF >/dev/null
# Every target that builds is run, even when another does not.
cmake --build "$build" --target fuzzers -- -k 0 >"$build/fuzz-build.log" 2>&1 || true

mapfile -t names < <(find "$root/fuzz" -maxdepth 1 -name '*_fuzzer.cpp' -printf '%f\n' |
  sed 's/_fuzzer\.cpp$//' | sort)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
summary=()
for name in "${names[@]}"; do
  target="${name}_fuzzer"
  # A target whose build fails now is reported, never run from an older binary.
  if ! cmake --build "$build" --target "$target" >"$build/fuzz-build-$name.log" 2>&1; then
    summary+=("$(printf '%-12s build failed (see build/fuzz/fuzz-build-%s.log)' "$name" "$name")")
    failed=1
    continue
  fi
  run="$build/runs/$name"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  cp -R "$root/fuzz/corpora/$name/." "$run/corpus/"
  seeds=$(find "$run/corpus" -type f | wc -l)
  echo "== $name: ${seconds}s on $seeds seeds"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$run/artifacts/" "$run/corpus" >"$run/log" 2>&1 || status=$?
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$run/log" | grep -oE '[0-9]+$' ||
    echo "?")
  cov=$(grep -oE 'cov: [0-9]+' "$run/log" | tail -1 | grep -oE '[0-9]+$' || echo "?")
  inputs=$(find "$run/corpus" -type f | wc -l)
  artifacts=$(find "$run/artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ]; then
    failed=1
    grep -E 'ERROR:|SUMMARY:|runtime error|Test unit written' "$run/log" | head -20 || true
    found="FINDING (exit $status, $artifacts inputs in build/fuzz/runs/$name/artifacts)"
  else
    found="no findings"
  fi
  summary+=("$(printf '%-12s %10s executions, coverage %5s, corpus %4s -> %4s, %s' \
    "$name" "$runs" "$cov" "$seeds" "$inputs" "$found")")
done

echo
echo "fuzz: ${seconds}s per target"
printf '%s\n' "${summary[@]}"
exit "$failed"
