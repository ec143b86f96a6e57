#!/usr/bin/env bash
# The CI budget: clones the committed tree afresh (no build, no cache of ours), runs
# the test command there as CI does, pinned to two processors, and prints each stage's
# time beside the total. CI allows 90 minutes; the run should stay within 45.
# Arguments: the processors to pin to (default 0,1). HV_STAGES chooses stages.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/clone"
log="$PWD/build-ci-budget.log"
start=$SECONDS
status=0
(cd "$work/clone" && CCACHE_DISABLE=1 CI=true taskset -c "$cpus" bash .ci/run </dev/null) >"$log" 2>&1 ||
  status=$?
total=$((SECONDS - start))
sed -n '/^=== stage times/,$p' "$log"
printf 'total     %4d s (%d min), exit status %d; the whole output is in %s\n' \
  "$total" $((total / 60)) "$status" "$log"
exit "$status"
