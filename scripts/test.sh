#!/usr/bin/env bash
# Sets up (fast when cached), builds and runs the tests.
#   scripts/test.sh                        every test
#   scripts/test.sh -L runtime             one component's tests (any ctest arguments pass through)
#   scripts/test.sh --sanitize thread -L runtime
#                                          a separate build under ThreadSanitizer (or address,
#                                          undefined, or a list such as address,undefined)
#   scripts/test.sh --sanitize thread -L '^(runtime|file)$'
#                                          several components' tests in one build and one run
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SANITIZE=""
if [ "${1:-}" = "--sanitize" ]; then
  SANITIZE=${2:?"--sanitize needs thread, address or undefined"}
  shift 2
fi

BUILD_DIR=$ROOT/build
if [ -n "$SANITIZE" ]; then
  BUILD_DIR=$ROOT/build-${SANITIZE//,/-}
  # A finding fails its test; leaks inside third-party libraries are suppressed by name.
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$ROOT/scripts/sanitizers/lsan.supp
  export TSAN_OPTIONS=suppressions=$ROOT/scripts/sanitizers/tsan.supp
  "$ROOT/scripts/setup.sh" --deps-only
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAZUVOD_SANITIZE="$SANITIZE" \
    -DRAZUVOD_UNITY_BATCH_SIZE="${RAZUVOD_UNITY_BATCH_SIZE:-16}" >/dev/null
  # With -L <label regex>, build only the tests of the labels it matches (each label's
  # tests_<label> target), all in one build.
  targets=()
  args=("$@")
  for i in "${!args[@]}"; do
    [ "${args[$i]}" = "-L" ] || continue
    for target in $(ninja -C "$BUILD_DIR" -t targets all | sed -nE 's/^(tests_[A-Za-z0-9_]+): phony$/\1/p'); do
      [[ ${target#tests_} =~ ${args[$((i + 1))]} ]] && targets+=(--target "$target")
    done
    if [ ${#targets[@]} -eq 0 ]; then
      echo "test: no tests carry a label matching ${args[$((i + 1))]}" >&2
      exit 2
    fi
  done
  cmake --build "$BUILD_DIR" -j "${RAZUVOD_JOBS:-$(nproc)}" "${targets[@]}" 2>&1 | sed -E '/^\[[0-9]+\/[0-9]+\] /d'
else
  "$ROOT/scripts/setup.sh"
fi

# A private PulseAudio server with a null sink for the capture tests.
PULSE_DIR=$(mktemp -d)
cleanup() {
  if [ -n "${PULSE_PID:-}" ]; then kill "$PULSE_PID" 2>/dev/null || true; wait "$PULSE_PID" 2>/dev/null || true; fi
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$PULSE_DIR"
}
trap cleanup EXIT
start_pulseaudio() {
  command -v pulseaudio >/dev/null || return 0
  export XDG_RUNTIME_DIR=$PULSE_DIR PULSE_RUNTIME_PATH=$PULSE_DIR/pulse
  export PULSE_SERVER=unix:$PULSE_DIR/pulse/native
  mkdir -p "$PULSE_DIR/pulse"
  # The modules load in this order, the socket's last: once it is there, so is the sink.
  HOME=$PULSE_DIR pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$PULSE_DIR/pulse.log" \
    -L "module-null-sink sink_name=razuvod_null" \
    -L "module-always-sink" \
    -L "module-native-protocol-unix socket=$PULSE_DIR/pulse/native auth-anonymous=1" >/dev/null 2>&1 &
  PULSE_PID=$!
  for _ in $(seq 1 100); do
    [ -S "$PULSE_DIR/pulse/native" ] && return 0
    sleep 0.05
  done
  echo "test: PulseAudio did not start; capture tests will report it" >&2
  cat "$PULSE_DIR/pulse.log" >&2 2>/dev/null || true
}
start_pulseaudio

# A private X server for the window tests; it picks a free display and reports its number.
# Without -noreset it resets whenever its last client leaves and drops a connection still being
# made meanwhile, which fails another test's start with "cannot open display".
start_xvfb() {
  command -v Xvfb >/dev/null || return 0
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$PULSE_DIR/xvfb.log")
  XVFB_PID=$!
  local display
  if read -r -t 10 display <&3; then
    export DISPLAY=:$display
  else
    echo "test: Xvfb did not start; window tests will be skipped" >&2
  fi
}
start_xvfb

# A session bus with an unlocked keyring for the secret-store tests, where the tools exist.
RUN=()
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  RUN=(dbus-run-session -- "$ROOT/scripts/with_keyring.sh")
fi

cd "$BUILD_DIR"
"${RUN[@]}" ctest --output-on-failure -j "${RAZUVOD_JOBS:-$(nproc)}" "$@"
