#!/bin/sh
# Runs a test program in a network namespace of its own, with nothing but a loopback
# interface, so that the compiled-in service ports (127.0.0.1:8080 and 8443) are free for it
# whatever else runs on the machine: another checkout's scripts/run, or any other program.
# Usage: private_network.sh PROGRAM [ARGUMENTS...]
set -eu
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;; # listing the tests binds nothing
esac
if ! command -v ip >/dev/null 2>&1; then
  echo "private_network.sh: 'ip' (package iproute2) is missing; it brings up the loopback" \
    "interface of the private network namespace these tests need" >&2
  exit 1
fi
# Root makes the namespace directly; another user through a user namespace of its own.
for options in -n -rn; do
  if unshare $options true 2>/dev/null; then
    exec unshare $options sh -c 'ip link set lo up && exec "$@"' sh "$@"
  fi
done
echo "private_network.sh: cannot make a private network namespace (unshare -n as root, or" \
  "unshare -rn with user namespaces); these tests bind the compiled-in ports 127.0.0.1:8080" \
  "and 8443 and are not run on the machine's own, where other programs may hold them" >&2
exit 1
