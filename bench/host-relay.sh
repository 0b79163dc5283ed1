#!/usr/bin/env bash
# Builds and runs the host relay benchmark: "supervisor.status" relays per second end to
# end over one loopback WebSocket, beside the same count of bare VerifyMessage + Ed25519
# signatures, and their ratio (goal: at least 0.5).
#
#   bench/host-relay.sh [build-dir] [benchmark options...]
#
# The build folder (default: build in the checkout) must be configured with the tests,
# which provide the test gateway.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
cmake --build "$build" --target host_relay_bench -j "${ZELKO_BENCH_JOBS:-2}"
# Interleaved repetitions, so a busy moment of the machine does not fall on one side only.
exec "$build/bench/host_relay_bench" --benchmark_enable_random_interleaving=true "$@"
