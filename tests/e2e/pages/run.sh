#!/bin/sh
# Runs the page tests (extra arguments go to node's test runner, e.g. --test-name-pattern).
# They get a network namespace of their own when the system allows it, so that the fixed
# loopback ports of the compiled-in service configuration are free whatever else runs on
# the machine.
set -eu
tests="$(cd "$(dirname "$0")" && pwd)/pages_test.mjs"
if command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec node --test --test-reporter=spec "$@"' sh "$@" "$tests"
fi
echo "run.sh: no private network namespace; using the machine's loopback ports" >&2
exec node --test --test-reporter=spec "$@" "$tests"
