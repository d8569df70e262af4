#!/usr/bin/env bash
# Builds the example application against the installed tree, as an application would
# (find_package), and runs it against the installed simulated gateway: a spot account logs in,
# orders, cancels, transfers, queries and logs out.
#   example.sh PREFIX EXAMPLE_SOURCE_DIR WORK_DIR
set -euo pipefail
prefix=$1 src=$2 work=$3
source "$(dirname "$0")/../../scripts/gateway-sim.sh"
rm -rf "$work"
mkdir -p "$work"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build"
sim_pid=
trap 'stop_gateway_sim "$sim_pid"' EXIT
start_gateway_sim "$prefix/bin/oxa_gateway_sim" "$work/sim.out" --port 0
sim_pid=$SIM_PID
cd "$work"
timeout 60 "$work/build/oxa_demo" --port "$SIM_PORT" "$work/oxa_api_log/oxa.log"
