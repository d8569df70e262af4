#!/usr/bin/env bash
# Builds and runs every test: the plain build, then AddressSanitizer + UndefinedBehaviorSanitizer,
# then ThreadSanitizer, then the fuzz targets for a bounded time. Arguments choose the stages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  cat <<'USAGE'
usage: scripts/test.sh [-j N] [STAGE...]
  STAGE    plain      the RelWithDebInfo build (build/)
           asan       AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
           tsan       ThreadSanitizer (build-tsan/)
           fuzz       every fuzz target for OXA_FUZZ_SECONDS (default 45) (build-fuzz/)
           sanitizers asan and tsan; all: every stage
           several may be given, also as one comma-separated list (--stages LIST); they run in
           the order above; none given: all
  -j N     build and test jobs (default: the number of cores)
  --prune  remove each build tree once its suite passed (a machine with a small disk, as CI)
USAGE
}

jobs=$(nproc)
prune=${OXA_PRUNE_BUILDS:-0}
fuzz_seconds=${OXA_FUZZ_SECONDS:-45}
declare -A want=()
add_stages() {   # comma-separated names
  local name
  for name in ${1//,/ }; do
    case "$name" in
      plain | asan | tsan | fuzz) want[$name]=1 ;;
      sanitizers) want[asan]=1 want[tsan]=1 ;;
      all) want[plain]=1 want[asan]=1 want[tsan]=1 want[fuzz]=1 ;;
      *) echo "unknown stage: $name" >&2; usage >&2; exit 2 ;;
    esac
  done
}
while (($#)); do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --prune) prune=1; shift ;;
    -j | --jobs) [ $# -ge 2 ] || { usage >&2; exit 2; }; jobs=$2; shift 2 ;;
    -j* ) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    --stages) [ $# -ge 2 ] || { usage >&2; exit 2; }; add_stages "$2"; shift 2 ;;
    --stages=*) add_stages "${1#--stages=}"; shift ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *) add_stages "$1"; shift ;;
  esac
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "-j needs a positive number: $jobs" >&2; exit 2; }
((${#want[@]})) || add_stages all
stage() { [ -n "${want[$1]:-}" ]; }

# Every include runs down the layers (facade -> back-ends -> base -> tables -> infra): checked,
# and the check checked on known-bad includes, before anything is built.
echo "== include layers"
bash scripts/check-includes.sh --self-test
bash scripts/check-includes.sh

bash scripts/deps.sh
source scripts/suite-env.sh

run_suite() {   # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (suite_env "$dir"; cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
  if [ "$prune" = 1 ]; then rm -rf "$dir"; fi
}

# The code-page tests and fuzz target need the locale zh_CN.GB18030: each build makes it in its
# own tree (<dir>/locale, with localedef), the host's locales left alone.

if stage plain; then
  echo "== plain build"
  run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi

if stage asan; then
  echo "== address + undefined sanitizers"
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DOXA_SANITIZE=address,undefined \
      -DOXA_BUILD_BENCH=OFF -DOXA_BUILD_TOOLS=ON
fi

if stage tsan; then
  echo "== thread sanitizer"
  run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DOXA_SANITIZE=thread -DOXA_BUILD_BENCH=OFF
fi

if ! stage fuzz; then
  echo "all chosen suites passed"
  exit 0
fi
echo "== fuzz targets (${fuzz_seconds}s each)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DOXA_SANITIZE=address,undefined -DOXA_BUILD_FUZZ=ON \
  -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF -DOXA_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
shopt -s nullglob
# The targets run side by side, a few at a time; each prints its last lines when it ends.
fuzz_parallel=$(( jobs > 1 ? jobs / 2 : 1 ))
mkdir -p build-fuzz/logs
run_fuzz() {   # target
  local target=$1 name corpus seeds=()
  name=$(basename "$target")
  corpus="$root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"build-fuzz/logs/$name.log" 2>&1
}
targets=(build-fuzz/fuzz/*_fuzz)
failed=0
for ((i = 0; i < ${#targets[@]}; i += fuzz_parallel)); do
  pids=()
  for target in "${targets[@]:i:fuzz_parallel}"; do
    run_fuzz "$target" & pids+=("$!:$target")
  done
  for entry in "${pids[@]}"; do
    pid=${entry%%:*} target=${entry#*:} name=$(basename "$target")
    rc=0; wait "$pid" || rc=$?
    echo "-- $name (exit $rc)"
    tail -n 5 "build-fuzz/logs/$name.log"
    ((rc == 0)) || failed=1
  done
done
((failed == 0)) || { echo "a fuzz target failed: see build-fuzz/logs" >&2; exit 1; }
if [ "$prune" = 1 ]; then rm -rf build-fuzz; fi
echo "all chosen suites passed"
