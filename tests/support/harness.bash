# Sourced by the with-* helpers beside it: whatever a helper starts ends when the helper
# ends, even when it is killed with SIGKILL, and nothing it starts holds the caller's
# output or a lock open after it.
#
# Two ways, chosen by harness_isolate:
# - isolated (root, namespaces allowed): the helper runs again as the first process of a
#   pid and mount namespace of its own. When that process ends, for whatever reason, the
#   kernel ends every process in the namespace; it gets SIGKILL when the outer helper
#   dies (parent-death signal), so nothing outlives the helper.
# - shared (KASSE_HARNESS_SHARED=1, or no namespaces): every process is started through
#   harness_spawn with a parent-death signal, output to a log, no lock descriptor.

HARNESS_ISOLATED=""
HARNESS_LOCK_FD=""
HARNESS_TMP=""
HARNESS_REAPER_PID=""

# harness_isolate NAME [unshare options...] -- ARGS...: returns in the isolated run (with
# HARNESS_ISOLATED=1) or where isolation is not possible; otherwise runs "$0" ARGS in the
# namespaces and exits with its status.
harness_isolate() {
  local name=$1 opts=() child stdin_copy rc=0
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  if [ "${KASSE_HARNESS_INNER:-}" = "$name" ]; then
    # Not handed on: a helper the command starts makes namespaces of its own.
    unset KASSE_HARNESS_INNER
    HARNESS_ISOLATED=1
    HARNESS_TMP=${KASSE_HARNESS_TMP:-}
    unset KASSE_HARNESS_TMP
    return 0
  fi
  unset KASSE_HARNESS_INNER KASSE_HARNESS_TMP
  [ -z "${KASSE_HARNESS_SHARED:-}" ] || return 0
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v setpriv >/dev/null || return 0
  local ns=(unshare --mount --pid --fork --kill-child --mount-proc "${opts[@]}")
  "${ns[@]}" true >/dev/null 2>&1 || return 0
  # The temporary folder's mount point is made out here, where it can be removed after a
  # SIGKILL: inside, a tmpfs covers it, which goes with the namespace, the folder does not.
  local tmp
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX") || return 0
  harness_reap "$tmp"
  # A job in the background would read /dev/null; the command keeps the caller's input.
  exec {stdin_copy}<&0
  KASSE_HARNESS_TMP=$tmp KASSE_HARNESS_INNER=$name setpriv --pdeathsig KILL -- "${ns[@]}" -- "$0" "$@" <&"$stdin_copy" {stdin_copy}<&- &
  child=$!
  exec {stdin_copy}<&-
  # A signal goes on to the namespace's first process, which cleans up; whatever is left
  # after that ends with the namespace.
  harness_forward() {
    local inner
    inner=$(cat "/proc/$child/task/$child/children" 2>/dev/null || true)
    [ -z "$inner" ] || kill -TERM $inner 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    harness_stop "$HARNESS_REAPER_PID"
    exit "$1"
  }
  trap 'harness_forward 130' INT
  trap 'harness_forward 143' TERM
  trap 'harness_forward 129' HUP
  wait "$child" || rc=$?
  harness_stop "$HARNESS_REAPER_PID"
  exit "$rc"
}

# harness_spawn LOG COMMAND...: starts COMMAND in the background, its output to LOG, no
# input, without the lock descriptor, ending when this shell ends; $! is its pid.
harness_spawn() {
  local log=$1
  shift
  (
    [ -z "$HARNESS_LOCK_FD" ] || exec {HARNESS_LOCK_FD}>&-
    exec setpriv --pdeathsig KILL -- "$@" </dev/null >>"$log" 2>&1
  ) &
}

# harness_run COMMAND...: runs COMMAND in the foreground with the caller's input and output
# but without the lock descriptor, ending when this shell ends; returns its status.
harness_run() {
  (
    [ -z "$HARNESS_LOCK_FD" ] || exec {HARNESS_LOCK_FD}>&-
    exec setpriv --pdeathsig KILL -- "$@"
  )
}

# harness_tmpdir PREFIX [MODE]: a new folder under $TMPDIR; isolated, it is a tmpfs of
# this mount namespace, so that even a killed run leaves no files in it behind.
harness_tmpdir() {
  local dir mode=${2:-0700}
  if [ -n "$HARNESS_TMP" ]; then
    dir=$HARNESS_TMP
  else
    dir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || return 1
  fi
  if [ -n "$HARNESS_ISOLATED" ]; then
    mount -t tmpfs -o "mode=$mode" "$1" "$dir" || { rmdir "$dir"; return 1; }
  fi
  chmod "$mode" "$dir"
  echo "$dir"
}

# harness_reap DIR: DIR is removed when this shell ends, also by SIGKILL, where no trap
# runs: a watcher gets a parent-death signal and removes it. In the isolated run the
# outer helper watches the folder, as a watcher inside would end with the namespace.
harness_reap() {
  [ -n "$1" ] && [ -z "$HARNESS_ISOLATED" ] || return 0
  harness_spawn /dev/null setpriv --pdeathsig TERM -- bash -c '
    gone() {
      [ -z "${s:-}" ] || kill "$s" 2>/dev/null
      # A server killed at the same instant may still be writing into it.
      for _ in 1 2 3 4 5; do rm -rf -- "$1" 2>/dev/null; [ -e "$1" ] || break; sleep 0.2; done
      exit 0
    }
    trap "gone \"\$1\"" TERM
    kill -0 "$0" 2>/dev/null || gone "$1"
    while :; do sleep 3600 & s=$!; wait "$s"; done' "$$" "$1"
  HARNESS_REAPER_PID=$!
}

harness_rmtmp() {
  if [ -n "$1" ] && [ -d "$1" ]; then
    [ -z "$HARNESS_ISOLATED" ] || umount "$1" 2>/dev/null || true
    rm -rf "$1"
  fi
  harness_stop "$HARNESS_REAPER_PID"
  HARNESS_REAPER_PID=""
}

harness_alive() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] && ! awk '{ exit ($3 == "Z" ? 0 : 1) }' "/proc/$1/stat" 2>/dev/null
}

# harness_stop PID: SIGTERM, up to 5 s, then SIGKILL; never fails.
harness_stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do harness_alive "$pid" || break; sleep 0.1; done
  if harness_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}
