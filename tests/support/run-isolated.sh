#!/usr/bin/env bash
# Runs one windowed test (the command given) in surroundings of its own:
#   - a private network namespace with only its loopback up, so the fixed test
#     ports on 127.0.0.1 belong to this test alone and nothing else on the
#     machine can answer on them;
#   - an Xvfb display of its own (1920x1080x24), numbered from 200 upward;
#   - a session bus of its own (dbus-run-session) and a private
#     XDG_RUNTIME_DIR.
# CTest runs the end-to-end and window tests through this script, so they can
# run in parallel with each other and with anything else on the machine.
#
# As root the namespace comes from `unshare --net`. Other users get it from a
# user namespace mapped to root (`unshare --user --map-root-user --net`),
# which needs unprivileged user namespaces (Debian 12 allows them by default).
set -uo pipefail

if [ "${ZELK_ISOLATED:-}" != 1 ]; then
  if [ "$(id -u)" = 0 ]; then
    exec env ZELK_ISOLATED=1 unshare --net -- "$0" "$@"
  fi
  exec env ZELK_ISOLATED=1 unshare --user --map-root-user --net -- "$0" "$@"
fi

PATH=$PATH:/usr/sbin:/sbin
ip link set lo up || { echo "run-isolated: cannot bring the loopback up" >&2; exit 1; }

scratch=$(mktemp -d)
xvfb=
child=
cleanup() {
  # The whole test goes: the session bus and everything the test started.
  [ -n "$child" ] && kill -- -"$child" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$scratch"
  return 0
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# X servers keep their sockets and lock files in the shared /tmp, whatever the
# network namespace, so two parallel tests must never choose the same number.
# Each candidate is claimed with an exclusive lock first; the X server inherits
# the lock and holds it for as long as it runs. The server's own lock file
# then keeps out servers started some other way (a stale one it clears itself).
# Numbers below 200 are left to people's own displays and xvfb-run.
locks=/tmp/zelk-x-displays
mkdir -p -m 1777 "$locks" 2>/dev/null
mkfifo "$scratch/ready"
display=
for n in $(seq 200 999); do
  # Every user's runs share the lock files.
  (umask 0 && : >>"$locks/$n.lock") 2>/dev/null
  { exec 9>>"$locks/$n.lock"; } 2>/dev/null || continue
  if ! flock -n 9; then
    exec 9>&-
    continue
  fi
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset -displayfd 8 8>"$scratch/ready" 2>"$scratch/xvfb.log" &
  xvfb=$!
  # The server writes its number once it accepts clients; it ends without a
  # word when the number is taken after all.
  if read -r -t 60 got <"$scratch/ready" && [ "$got" = "$n" ]; then
    display=$n
    exec 9>&-
    break
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=
  exec 9>&-
done
if [ -z "$display" ]; then
  echo "run-isolated: no X display could be started" >&2
  cat "$scratch/xvfb.log" >&2 2>/dev/null
  exit 1
fi

export DISPLAY=":$display"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

setsid dbus-run-session -- "$@" &
child=$!
wait "$child"
rc=$?
child=
exit "$rc"
