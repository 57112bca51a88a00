#!/bin/sh
# on_loopback_only_network.sh PROGRAM ARGS...: runs PROGRAM in a network
# namespace of its own where only loopback is up, under a session bus of its
# own (the bus's abstract socket outside is not reachable from another
# namespace). Ends with 77, which ctest reports as skipped, only when the
# namespace itself cannot be made; a failure of the program is a failure.
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  echo "on a loopback-only network: unshare (util-linux) and ip (iproute2) are needed" >&2
  exit 1
fi
if ! refusal=$(unshare --net true 2>&1); then
  echo "SKIPPED: no network namespace can be made here (unshare --net: ${refusal:-refused});" \
    "it takes root or CAP_SYS_ADMIN, as CI has" >&2
  exit 77
fi
unshare --net sh -c 'ip link set lo up || { echo "on a loopback-only network: loopback does not come up" >&2; exit 1; }
exec dbus-run-session -- "$@"' sh "$@"
status=$?
# 77 would read as skipped: a program that ends so has failed.
if [ "$status" -eq 77 ]; then status=1; fi
exit "$status"
