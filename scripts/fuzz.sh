#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) under AddressSanitizer and UndefinedBehaviorSanitizer, then
#   scripts/fuzz.sh replay [target...]            runs every corpus input once (CI), the targets
#                                                 side by side; a sanitizer report, a hang or an
#                                                 allocation above 256 MiB fails it
#   scripts/fuzz.sh run <seconds> [target...]     fuzzes each target for the given time; inputs
#                                                 reaching code the corpus does not reach join
#                                                 fuzz/corpus/<target>/,
#                                                 faults land in build-fuzz/findings/<target>/
# The replay builds at -O0 and without edge coverage in build-fuzz-replay (half of -O1's compile
# time, and at -O0 the coverage would take three quarters of the replay's time); the run, whose
# inputs per second it spends, builds at -O1 with coverage in build-fuzz.
# RAZUVOD_FUZZ_BUILD_DIR names another folder for either.
# Targets are named without their "fuzz_" prefix (json_records, markdown, ...); none means all.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MODE=${1:?"usage: scripts/fuzz.sh replay [target...] | run <seconds> [target...]"}
shift
SECONDS_PER_TARGET=""
if [ "$MODE" = "run" ]; then
  SECONDS_PER_TARGET=${1:?"run needs the seconds per target"}
  shift
  BUILD_DIR=${RAZUVOD_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
  OPTIMIZATION=1
  COVERAGE=ON
elif [ "$MODE" = "replay" ]; then
  BUILD_DIR=${RAZUVOD_FUZZ_BUILD_DIR:-$ROOT/build-fuzz-replay}
  OPTIMIZATION=0
  COVERAGE=OFF
else
  echo "fuzz: unknown mode $MODE" >&2
  exit 2
fi

"$ROOT/scripts/setup.sh" --deps-only
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAZUVOD_SANITIZE=address,undefined -DRAZUVOD_SANITIZE_OPTIMIZATION=$OPTIMIZATION \
  -DRAZUVOD_FUZZ=ON -DRAZUVOD_FUZZ_COVERAGE=$COVERAGE \
  -DRAZUVOD_UNITY_BATCH_SIZE="${RAZUVOD_UNITY_BATCH_SIZE:-16}" >/dev/null
cmake --build "$BUILD_DIR" -j "${RAZUVOD_JOBS:-$(nproc)}" --target fuzz_all 2>&1 | sed -E '/^\[[0-9]+\/[0-9]+\] /d'

# An allocation above 256 MiB is a finding, as is any undefined behaviour.
export ASAN_OPTIONS=max_allocation_size_mb=256:allocator_may_return_null=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/scripts/sanitizers/lsan.supp
if [ "$MODE" = "run" ]; then
  # Fuzzing spends most of its time in the sanitizer's allocator: without allocation stacks and
  # with a small quarantine it runs about twice as fast. A finding's input replays with the full
  # reports.
  ASAN_OPTIONS=$ASAN_OPTIONS:malloc_context_size=0:quarantine_size_mb=8
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in "$ROOT"/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

failed=0
if [ "$MODE" = "replay" ]; then
  # Each target replays in a process of its own, as many at once as there are jobs; a target's
  # output is shown whole, in the targets' order, once every replay has ended.
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  running=0
  for target in "${targets[@]}"; do
    if [ "$running" -ge "${RAZUVOD_JOBS:-$(nproc)}" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (
      rc=0
      "$BUILD_DIR/fuzz/fuzz_$target" replay "$ROOT/fuzz/corpus/$target" >"$logs/$target.log" 2>&1 || rc=$?
      echo "$rc" >"$logs/$target.rc"
    ) &
    running=$((running + 1))
  done
  wait
  for target in "${targets[@]}"; do
    echo "fuzz: replaying $target"
    cat "$logs/$target.log"
    if [ "$(cat "$logs/$target.rc" 2>/dev/null)" != 0 ]; then
      echo "fuzz: $target FAILED" >&2
      failed=1
    fi
  done
  exit $failed
fi

for target in "${targets[@]}"; do
  program=$BUILD_DIR/fuzz/fuzz_$target
  corpus=$ROOT/fuzz/corpus/$target
  echo "fuzz: fuzzing $target for $SECONDS_PER_TARGET s"
  # The run keeps every input that reached new code when it came; of those, only the ones
  # the corpus and the smaller others do not cover join the corpus.
  scratch=$BUILD_DIR/scratch/$target
  rm -rf "$scratch" && mkdir -p "$scratch" && cp "$corpus"/* "$scratch"/
  "$program" fuzz "$scratch" "$SECONDS_PER_TARGET" "$BUILD_DIR/findings/$target" ||
    { echo "fuzz: $target found a fault (input in $BUILD_DIR/findings/$target)" >&2; failed=1; }
  "$program" merge "$corpus" "$scratch"
done
exit $failed
