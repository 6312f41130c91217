#!/bin/sh
# Runs the whole-flow test (extra arguments go to node's test runner). It gets a network
# namespace of its own when the system allows it, so that the development service can take
# the launcher's compiled-in loopback ports whatever else runs on the machine.
set -eu
tests="$(cd "$(dirname "$0")" && pwd)/flow_test.mjs"
if command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec node --test --test-reporter=spec "$@"' sh "$@" "$tests"
fi
echo "run.sh: no private network namespace; using the machine's loopback ports" >&2
exec node --test --test-reporter=spec "$@" "$tests"
