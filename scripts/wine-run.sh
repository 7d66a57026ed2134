#!/usr/bin/env bash
# Runs one Windows program under the project's private Wine prefix (ctest's emulator).
# Wine at times fails to launch a program right after another test's processes end ("Application
# could not be started"): that launch failure, and only that, is tried once more.
source "$(dirname "$0")/env.sh"
err=$(mktemp)
wine "$@" 2>"$err"
rc=$?
cat "$err" >&2
if [ $rc -ne 0 ] && grep -q "Application could not be started" "$err"; then
  rm -f "$err"
  echo "wine-run: the program did not start; trying once more" >&2
  sleep 2
  exec wine "$@"
fi
rm -f "$err"
exit $rc
