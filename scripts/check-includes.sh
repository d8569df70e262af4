#!/usr/bin/env bash
# Fails on an include of trader_api/ that runs against its layers. Every quoted include names a
# file by its path below trader_api/, and may reach only its own layer or one below:
#
#   facade      the API object and what only it uses (the files of api/ listed in FACADE below)
#     -> back-ends  core/<business>/: each its own business only; the facade reaches them through
#                   api/BackendFactory.cpp alone, the only file outside core/ that names a back-end
#     -> base       api_common/ (but code_common): the back-ends' shared base and the interface
#                   through which they see the facade (BackendHost)
#     -> tables     every other file of api/: session tables, ids, speed control, error codes and
#                   texts, the gateway's messages, process-wide globals
#     -> infra      infra/utility; above it infra/tcp_framework and infra/vorn, which do not
#                   include each other
#
# api_common/code_common (the utility library nothing calls) includes only itself and infra, and
# nothing else includes it. A quoted include of any other path fails too.
#
# usage: scripts/check-includes.sh [TREE]     checks TREE (default: trader_api/ of this checkout)
#        scripts/check-includes.sh --self-test   checks that known-bad includes are caught
set -euo pipefail

# The facade's files in api/ (paths below trader_api/). A new file of the facade is added here;
# left out, it counts as a table and may include no facade, base or back-end file.
FACADE=(
  api/BackendFactory.cpp
  api/ConnectionEvents.cpp
  api/GatewayConnections.cpp
  api/GatewayLogin.cpp
  api/GatewayLogout.cpp
  api/InboundRouting.cpp
  api/TraderContext.h
  api/TraderForwarding.cpp
  api/TraderImpl.cpp
  api/TraderImpl.h
  api/TraderLogger.cpp
  api/VornBusAdaptor.cpp
  api/VornBusAdaptor.h
)
FACTORY=api/BackendFactory.cpp

# The group of a path below trader_api/: facade, core:<business>, base, util, tables,
# infra:utility, infra:tcp, infra:vorn; "" when the path belongs to none.
group_of() {
  local path=$1 f
  for f in "${FACADE[@]}"; do [[ $path == "$f" ]] && { echo facade; return; }; done
  case $path in
    core/*/*) local rest=${path#core/}; echo "core:${rest%%/*}" ;;
    api_common/code_common/*) echo util ;;
    api_common/*) echo base ;;
    api/*) echo tables ;;
    infra/utility/*) echo infra:utility ;;
    infra/tcp_framework/*) echo infra:tcp ;;
    infra/vorn/*) echo infra:vorn ;;
    *) echo "" ;;
  esac
}

# Whether a file of group $1 may include a file of group $2.
allowed() {
  local from=$1 to=$2
  [[ $from == "$to" ]] && return 0
  case $to in
    infra:utility) return 0 ;;
    infra:*) [[ $from != infra:* ]] && return 0 ;;
    tables) [[ $from == facade || $from == core:* || $from == base ]] && return 0 ;;
    base) [[ $from == facade || $from == core:* ]] && return 0 ;;
    core:*) [[ $from == facade ]] && return 0 ;;
  esac
  return 1
}

check_tree() {   # tree; prints one line per include against the layers, returns 1 if any
  local tree=$1 bad=0 file rel line target from to
  [[ -d $tree ]] || { echo "no such folder: $tree" >&2; return 2; }
  while IFS= read -r file; do
    rel=${file#"$tree"/}
    from=$(group_of "$rel")
    [[ -n $from ]] || { echo "$rel: outside every layer"; bad=1; continue; }
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%\"*}
      to=$(group_of "$target")
      if [[ -z $to ]]; then
        echo "$rel: #include \"$target\": not a path below trader_api/ of any layer"
        bad=1
      elif [[ $to == core:* && $from == facade && $rel != "$FACTORY" ]]; then
        echo "$rel: #include \"$target\": only $FACTORY reaches a back-end"
        bad=1
      elif ! allowed "$from" "$to"; then
        echo "$rel: #include \"$target\": $from may not include $to"
        bad=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$tree" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) | sort)
  return $bad
}

self_test() {
  local dir
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  put() { mkdir -p "$(dirname "$dir/$1")"; printf '%s\n' "${@:2}" > "$dir/$1"; }
  # a tree that keeps every rule
  put api/TraderImpl.h '#include "api_common/Base.h"' '#include "api/Table.h"'
  put api/BackendFactory.cpp '#include "core/spot_api/Spot.h"' '#include "api/TraderImpl.h"'
  put api/Table.h '#include "infra/utility/Tool.h"' '#include <vector>'
  put api_common/Base.h '#include "api/Table.h"' '#include "infra/tcp_framework/client/Tcp.h"'
  put api_common/code_common/Flow.h '#include "infra/utility/Tool.h"'
  put core/spot_api/Spot.h '#include "api_common/Base.h"' '#include "core/spot_api/Other.h"'
  put core/spot_api/Other.h '#include "infra/vorn/Bus.h"'
  put infra/utility/Tool.h '// nothing'
  put infra/tcp_framework/client/Tcp.h '#include "infra/utility/Tool.h"'
  put infra/vorn/Bus.h '#include "infra/utility/Tool.h"'
  if ! out=$(check_tree "$dir"); then
    echo "self-test: a tree that keeps the layers was refused:" >&2
    echo "$out" >&2
    return 1
  fi
  # each known-bad include alone must be caught
  local cases=(
    'api/Table.h|api/TraderImpl.h|a table includes the facade'
    'api/Table.h|api_common/Base.h|a table includes the base'
    'api_common/Base.h|core/spot_api/Spot.h|the base includes a back-end'
    'api_common/Base.h|api/TraderImpl.h|the base includes the facade'
    'core/spot_api/Spot.h|api/TraderImpl.h|a back-end includes the facade'
    'core/spot_api/Spot.h|core/margin_api/Margin.h|a back-end includes another'
    'api/TraderImpl.h|core/spot_api/Spot.h|the facade names a back-end outside the factory'
    'infra/utility/Tool.h|api/Table.h|infra includes a table'
    'infra/utility/Tool.h|infra/tcp_framework/client/Tcp.h|infra/utility includes the transport'
    'infra/vorn/Bus.h|infra/tcp_framework/client/Tcp.h|the bus includes the transport'
    'api/TraderImpl.h|api_common/code_common/Flow.h|the facade includes the utility library'
    'api_common/code_common/Flow.h|api/Table.h|the utility library includes a table'
    'core/spot_api/Spot.h|Loose.h|a path of no layer'
  )
  local entry file target why failed=0
  for entry in "${cases[@]}"; do
    IFS='|' read -r file target why <<<"$entry"
    cp "$dir/$file" "$dir/$file.keep"
    echo "#include \"$target\"" >> "$dir/$file"
    if check_tree "$dir" >/dev/null; then
      echo "self-test: not caught: $why ($file includes $target)" >&2
      failed=1
    fi
    mv "$dir/$file.keep" "$dir/$file"
  done
  return $failed
}

if [[ ${1:-} == --self-test ]]; then
  self_test && echo "include check: self-test passed"
  exit
fi
tree=${1:-"$(cd "$(dirname "$0")/.." && pwd)/trader_api"}
if out=$(check_tree "$tree"); then
  echo "include check: every include of $tree runs down the layers"
else
  rc=$?
  echo "$out" >&2
  echo "include check: includes that run against the layers (see scripts/check-includes.sh)" >&2
  exit "$rc"
fi
