#!/usr/bin/env bash
# Runs a command where it sees no process but its own and those it starts: in a PID namespace
# of its own, with its own /proc (as root). The cases run so end every process named like a 1C
# program that they can see; outside it those would be other work's. Not root: nothing is run,
# and the exit code is 77 (CTest's "skipped").
# Usage: own_processes.sh COMMAND [ARGS...]
set -uo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "own_processes.sh: a PID namespace of its own needs root; not run" >&2
  exit 77
fi
# bash is the namespace's first process, not the command, so that whatever is orphaned there
# is reaped (the first process of a namespace inherits its orphans); when unshare ends, the
# namespace ends with everything in it.
exec unshare --pid --fork --kill-child --mount-proc bash -c '"$@"; exit $?' own_processes "$@"
