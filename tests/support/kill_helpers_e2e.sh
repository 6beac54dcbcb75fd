#!/usr/bin/env bash
# Each with-* helper killed with SIGKILL while its command runs: nothing it started may be
# left running or in its temporary folder, and the next run must start at once (no lock
# kept by the dead run).
# with-pcsc-card runs both ways: in its own namespaces, and shared with the lock.
# Cases this machine cannot host (exit 77 of the helper) are left out; all left out: 77.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kill-helpers.XXXXXX")
# The servers run as users of their own and must reach their folders below.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# The processes whose environment holds KASSE_KILL_MARK=$1, or whose working folder lies
# in $2 (a server that writes its title over its environment works in its data folder).
marked() {
  {
    grep -lzx "KASSE_KILL_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||'
    find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$2/*" 2>/dev/null | sed 's|^/proc/||; s|/cwd$||'
  } | sort -u | grep -vx "$$" || true
}
describe() {
  local p
  for p in "$@"; do echo "  $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done
}

failed=0 ran=0
check() {
  local name=$1 mark pid rc left started took tmp
  shift
  mark="$name-$$-$RANDOM"
  tmp=$work/$name.tmp
  mkdir -m 755 "$tmp"
  rm -f "$work/ready"
  # The command says it runs, then waits to be killed with its helper.
  KASSE_KILL_MARK=$mark TMPDIR=$tmp "$@" -- sh -c 'echo $$ >"$0"; exec sleep 600' "$work/ready" \
    >"$work/$name.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -s "$work/ready" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$work/ready" ]; then
    rc=0
    wait "$pid" || rc=$?
    if [ "$rc" -eq 77 ]; then
      echo "$name: left out: $(tail -n 1 "$work/$name.out")"
      return 0
    fi
    echo "FAIL $name: the command did not start (status $rc):"
    cat "$work/$name.out"
    failed=1
    return 0
  fi
  ran=$((ran + 1))
  started=$(marked "$mark" "$tmp" | wc -l)
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  left=""
  for _ in $(seq 50); do
    left=$(marked "$mark" "$tmp")
    [ -n "$left" ] || break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAIL $name: left running after the helper was killed:"
    # shellcheck disable=SC2086
    describe $left
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null || true
    failed=1
  fi
  # No trap runs on SIGKILL: the temporary folders must go all the same.
  for _ in $(seq 50); do
    [ -n "$(ls -A "$tmp")" ] || break
    sleep 0.1
  done
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "FAIL $name: left in its temporary folder after the helper was killed: $(ls -A "$tmp" | tr '\n' ' ')"
    failed=1
  fi
  # The next run may not wait: a lock still held would make it give up at once.
  started_at=$(date +%s)
  if ! KASSE_PCSC_LOCK_WAIT=0 "$@" -- true >"$work/$name.next" 2>&1; then
    echo "FAIL $name: the next run did not start at once:"
    cat "$work/$name.next"
    failed=1
  fi
  took=$(($(date +%s) - started_at))
  [ "$took" -le 30 ] || { echo "FAIL $name: the next run took ${took}s"; failed=1; }
  echo "$name: $started processes ran, none left after SIGKILL; the next run took ${took}s"
}

check pcsc-card "$here/with-pcsc-card"
check pcsc-card-shared env KASSE_HARNESS_SHARED=1 "$here/with-pcsc-card" --respawn
check postgres "$here/with-postgres"
check postgres-shared env KASSE_HARNESS_SHARED=1 "$here/with-postgres"
check cupsd "$here/with-cupsd"
check cupsd-shared env KASSE_HARNESS_SHARED=1 "$here/with-cupsd"

[ "$failed" -eq 0 ] || exit 1
[ "$ran" -gt 0 ] || exit 77
