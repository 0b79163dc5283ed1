#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 (ASan + UBSan) in their own build folder and
# runs each for a bounded time, starting from the seeds in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]
#
# seconds-per-target defaults to 20; without targets every fuzz target runs. The build
# folder is $ZELKO_FUZZ_BUILD_DIR (default build-fuzz in the checkout); crashes are kept
# in its artifacts/ folder. Exits non-zero when a target finds a fault.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build=${ZELKO_FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=${ZELKO_FUZZ_JOBS:-2}

# ccache, when installed, as in scripts/build.sh.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$here CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DZELKO_SANITIZE=address,undefined -DZELKO_WERROR=ON \
  -DZELKO_BUILD_FUZZ=ON -DZELKO_BUILD_TESTS=OFF -DZELKO_BUILD_BENCH=OFF -DZELKO_BUILD_GUI=OFF \
  >/dev/null
cmake --build "$build" --target fuzzers -j "$jobs"

bin="$build/fuzz-bin"
if [ $# -eq 0 ]; then
  mapfile -t targets < <(find "$bin" -maxdepth 1 -type f -executable -printf '%f\n' | sort)
else
  targets=("$@")
fi

mkdir -p "$build/artifacts"
failed=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  seeds=()
  if [ -d "$here/fuzz/corpus/$target" ]; then seeds=("$here/fuzz/corpus/$target"); fi
  echo "== $target: ${seconds}s" >&2
  # New inputs go to the working corpus in the build folder; the seeds stay untouched.
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$bin/$target" "$work" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
       2>"$build/$target.log"; then
    tail -40 "$build/$target.log" >&2
    failed+=("$target")
  else
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' \
      "$build/$target.log" >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts)" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} target(s), ${seconds}s each, no faults" >&2
