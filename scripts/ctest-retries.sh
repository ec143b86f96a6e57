#!/usr/bin/env bash
# After `ctest --repeat until-pass:2` in the build folder given: names every test that
# failed a run and passed the next, which ctest's summary leaves out, with the cause of
# its first failure. The one failure the second run is there for is LeakSanitizer's
# tracer crashing as it stops the process's threads at exit; any other is a race or a
# limit that the machine's load reached, to be mended in the test or the code, and
# fails the stage (exit status 1) although the second run passed.
set -euo pipefail
build=${1:?build folder}
log="$build/Testing/Temporary/LastTest.log"
failed_log="$build/Testing/Temporary/LastTestsFailed.log"
[ -f "$log" ] || exit 0
retried=0
others=0
# One line per failed run: the test's name, then "tracer" when LeakSanitizer's tracer
# crashed in it and "other" when it failed otherwise.
failed_runs=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, "Test: ") + 6); tracer = 0; next }
  /Tracer caught signal|LeakSanitizer has encountered a fatal error/ { tracer = 1 }
  /^Test Failed\.$/ { print name "\t" (tracer ? "tracer" : "other") }
' "$log")
while IFS=$'\t' read -r name cause; do
  # A test that failed its last run too is in ctest's own list of failures already.
  if [ -f "$failed_log" ] && cut -d: -f2- "$failed_log" | grep -qxF -- "$name"; then continue; fi
  retried=$((retried + 1))
  if [ "$cause" = tracer ]; then
    echo "RETRIED: $name passed on its second run; its first ended in LeakSanitizer's tracer crash"
  else
    others=$((others + 1))
    echo "RETRIED: $name passed only on its second run; its first failed otherwise (a race, or a limit the load reached): see its output above"
  fi
done < <([ -z "$failed_runs" ] || printf '%s\n' "$failed_runs" | sort -u)
echo "$retried tests needed a second run"
if [ "$others" -gt 0 ]; then
  echo "$others of them failed for another cause than the tracer's crash: the stage fails"
  exit 1
fi
