#!/usr/bin/env bash
# The journal meets a full disk, the file size limit and a folder made read-only while
# kasse-cli sells. In every case a sale that cannot be journalled must be refused before
# the module signs it: the module's counter equals the signed records in the journals,
# every journal stays well formed and closed, and the register sells again once the disk
# takes records. Also the built-in module under the same limit (kasse-cli ignores
# SIGXFSZ, so a write beyond the limit fails instead of killing it) and on a full disk of
# its own: it signs nothing it cannot count.
#
# usage: write_failures.sh    (KASSE_CLI, KASSE_VERIFY, ZEM_CARD: the programs)
# Needs root for a private mount namespace (a small tmpfs) and to run as another user;
# exits 77 where the machine does not allow that. The file size limit case sells against
# zem-card behind pcscd (tests/support/with-pcsc-card), so that the limit meets the
# register's files only; it is left out where that card cannot be hosted.
set -euo pipefail

: "${KASSE_CLI:?}" "${KASSE_VERIFY:?}" "${ZEM_CARD:?}"
fail() { echo "write_failures: FAIL: $*" >&2; exit 1; }
skip() { echo "write_failures: $*" >&2; exit 77; }

module_options=(--no-pcsc)
limit=40000
sale='book-index 1\nbook-index 3 2\ncashout\nurl\n'
sales() { for _ in $(seq "$1"); do printf '%b' "$sale"; done; }

# kasse-cli on DATA with the commands of standard input, behind the command words
# given after DATA; its exit status in $rc.
cli() {
  local data=$1
  shift
  # Through a pipe: the file size limit would count the receipts printed to a file too.
  set +e
  "$@" "$KASSE_CLI" --data-dir "$data" "${module_options[@]}" 2>"$work/err.txt" | cat >"$work/out.txt"
  rc=${PIPESTATUS[0]}
  set -e
}

refused_before_signing() {
  local name=$1 reason=$2
  [ "$rc" -eq 1 ] || fail "$name: kasse-cli ended with $rc: $(cat "$work/err.txt")"
  grep -q "The sale cannot be journalled, so it is not signed: .*$reason" "$work/err.txt" ||
    fail "$name: no clear refusal naming '$reason': $(cat "$work/err.txt")"
}

if [ "${1:-}" = --limit-case ]; then
  # Inside with-pcsc-card: only kasse-cli gets the limit, not the module's own files.
  work=$2
  module_options=(--no-embedded --reader "${KASSE_PCSC_READER:?}")
  cli "$work/limit/data" < <(sales 1)
  [ "$rc" -eq 0 ] || fail "file size limit, first sale: $(cat "$work/err.txt")"
  cli "$work/limit/data" prlimit --fsize=$limit -- < <(sales 500)
  refused_before_signing "file size limit" "File too large"
  [ "$(grep -c '^http' "$work/out.txt")" -gt 3 ] || fail "file size limit: reached too early to prove anything"
  exit 0
fi

if [ "${1:-}" != --inner ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (a tmpfs of its own, a run as another user)"
  command -v setpriv >/dev/null || skip "setpriv is missing (package util-linux)"
  unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace here"
  exec unshare --mount --propagation private -- "$0" --inner
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/write-failures.XXXXXX")
cleanup() {
  umount "$work/full/data/Journal" 2>/dev/null || true
  umount "$work/module-full/data/ZEM" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Signed sales and reports (the activation is a signed report).
counter() {
  "$ZEM_CARD" info --state "$1" |
    awk '/^(transactions|reports): / { n += $2 } END { print n + 0 }'
}

# The module counted exactly the signed records of the journals, which pass the audit
# closed; NAME tells the case, STATE is the module's state file when not the built-in one.
check_nothing_lost() {
  local name=$1 data=$2 state=${3:-$2/ZEM/zem-state.db} module signed
  module=$(counter "$state")
  signed=$(cat "$data"/Journal/*L.xml | grep -o '<sig>' | wc -l)
  [ "$module" -eq "$signed" ] ||
    fail "$name: the module signed $module records, the journals hold $signed"
  "$KASSE_VERIFY" journal "$data/Journal" >"$work/verify.txt" 2>&1 ||
    fail "$name: kasse-verify journal: $(head -n 20 "$work/verify.txt")"
  for file in "$data"/Journal/*.xml; do
    [ "$(tail -c 9 "$file")" = "</orkesa>" ] || fail "$name: $file is not closed"
  done
  echo "write_failures: $name: $signed records signed, all journalled"
}

# A data folder with an activated module and one journalled sale.
new_register() {
  local data=$1
  mkdir -p "$data"
  cli "$data" < <(printf 'activate 123456\n'; sales 1)
  [ "$rc" -eq 0 ] || fail "setting up $data: $(cat "$work/err.txt")"
}

# 1. The disk fills up while the pair is open: a 96 KiB tmpfs under Journal/.
data=$work/full/data
new_register "$data"
mkdir -p "$work/full/saved"
mv "$data"/Journal/*.xml "$work/full/saved/"
mount -t tmpfs -o size=96k,mode=0755 kasse-journal "$data/Journal"
mv "$work/full/saved/"*.xml "$data/Journal/"
cli "$data" < <(sales 500)
refused_before_signing "full disk" "No space left on device"
[ "$(grep -c '^http' "$work/out.txt")" -gt 3 ] || fail "full disk: the disk was full too early to prove anything"
check_nothing_lost "full disk" "$data"
mount -o remount,size=1m "$data/Journal"
cli "$data" < <(sales 3)
[ "$rc" -eq 0 ] || fail "full disk: no sale once there was room: $(cat "$work/err.txt")"
check_nothing_lost "full disk, room made" "$data"
umount "$data/Journal"

# 2. The file size limit (RLIMIT_FSIZE) of the register's process; without the
# reservation the journal write would end the program with SIGXFSZ after signing.
mkdir -p "$work/limit/data"
set +e
"$(dirname "$0")/../support/with-pcsc-card" --state "$work/limit/module.db" --activated -- \
  "$0" --limit-case "$work"
rc=$?
set -e
if [ "$rc" -eq 77 ]; then
  echo "write_failures: file size limit: left out, no card behind pcscd here" >&2
else
  [ "$rc" -eq 0 ] || exit "$rc"
  check_nothing_lost "file size limit" "$work/limit/data" "$work/limit/module.db"
fi

# 2a. The same limit with the built-in module, whose state file lives in the process
# under the limit too: the journal refuses the sale before it is signed; the program is
# not killed by SIGXFSZ on the way.
data=$work/limit-builtin/data
new_register "$data"
cli "$data" prlimit --fsize=$limit -- < <(sales 500)
refused_before_signing "file size limit, built-in module" "File too large"
[ "$(grep -c '^http' "$work/out.txt")" -gt 3 ] ||
  fail "file size limit, built-in module: reached too early to prove anything"
check_nothing_lost "file size limit, built-in module" "$data"

# Every program meets the limit as a write that fails ("File too large"), never as
# SIGXFSZ ending it (status 153) in the middle of a sale: limits below the first thing each
# one writes.
not_killed() {
  local name=$1
  shift
  set +e
  "$@" >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  set -e
  [ "$rc" -lt 128 ] || fail "$name: ended by signal $((rc - 128)) under the file size limit"
}
mkdir -p "$work/tiny"
not_killed "zem-card init" prlimit --fsize=6000 -- "$ZEM_CARD" init --state "$work/tiny/zem.db"
[ "$rc" -eq 1 ] && grep -q "File too large" "$work/err.txt" ||
  fail "zem-card init under the limit: no clear failure ($rc): $(cat "$work/err.txt")"
[ ! -e "$work/tiny/zem.db" ] && [ -z "$(ls -A "$work/tiny")" ] || fail "zem-card init under the limit left files behind"
cli "$data" prlimit --fsize=500 -- < <(sales 1)
[ "$rc" -eq 1 ] && grep -q "File too large" "$work/err.txt" ||
  fail "kasse-cli under a limit of 500 bytes: no clear refusal ($rc): $(cat "$work/err.txt")"
check_nothing_lost "kasse-cli under a limit of 500 bytes" "$data"
not_killed "kasse-verify journal" prlimit --fsize=100 -- "$KASSE_VERIFY" journal "$data/Journal"
echo "write_failures: file size limit: zem-card, kasse-cli and kasse-verify report it and are not killed"

# 2b. The built-in module's own folder full. Its file holds the room for its state from
# the start, so it signs on; a state that outgrows that room (sales in many months) needs
# a larger file, which the full disk refuses: the module signs nothing it cannot count,
# each such sale closes as failed (kasse-cli says so) and no number is handed out. With
# room again the next sale is signed.
month_sales() { # FIRST COUNT: one sale a month from 2030-01 on
  local i
  for i in $(seq "$1" $(($1 + $2 - 1))); do
    printf 'time %04d-%02d-15 10:00\n' $((2030 + i / 12)) $((1 + i % 12))
    printf '%b' "$sale"
  done
}
data=$work/module-full/data
new_register "$data"
mkdir -p "$work/module-full/saved"
cp -a "$data/ZEM/." "$work/module-full/saved/"
mount -t tmpfs -o size=256k,mode=0755 kasse-module "$data/ZEM"
cp -a "$work/module-full/saved/." "$data/ZEM/"
before=$(counter "$data/ZEM/zem-state.db")
dd if=/dev/zero of="$data/ZEM/filler" bs=4k count=1000 2>/dev/null || true
cli "$data" < <(sales 5)
[ "$rc" -eq 0 ] && [ "$(grep -c '^http' "$work/out.txt")" -eq 5 ] ||
  fail "module's folder full: sales within the file's room were not signed: $(cat "$work/err.txt")"
[ "$(counter "$data/ZEM/zem-state.db")" -eq $((before + 5)) ] || fail "module's folder full: the counter did not follow"
cli "$data" < <(month_sales 0 80)
# 3: the sales the module could not count closed unsigned.
[ "$rc" -eq 3 ] || fail "module's folder full: kasse-cli ended with $rc: $(cat "$work/err.txt")"
signed=$(grep -c '^http' "$work/out.txt" || true)
unsigned=$(grep -c 'the module did not sign this sale' "$work/err.txt" || true)
[ "$unsigned" -ge 1 ] || fail "module's folder full: 80 months never outgrew the file's room"
[ $((signed + unsigned)) -eq 80 ] || fail "module's folder full: $signed signed and $unsigned unsigned of 80 sales"
[ "$(counter "$data/ZEM/zem-state.db")" -eq $((before + 5 + signed)) ] ||
  fail "module's folder full: the module counted sales it could not keep"
rm "$data/ZEM/filler"
cli "$data" < <(month_sales 80 1)
[ "$rc" -eq 0 ] && grep -q '^http' "$work/out.txt" ||
  fail "module's folder full: no signed sale once there was room: $(cat "$work/err.txt")"
check_nothing_lost "module's folder full" "$data"
echo "write_failures: module's folder full: 5 sales signed within the file's room, then $signed months, then $unsigned refused"
umount "$data/ZEM"

# 3. The folder made read-only during a run, as another user would see it: the open
# pair keeps taking records (its files are open), the next run cannot create its pair
# and refuses the sale before signing; with the write right back it sells.
data=$work/readonly/data
new_register "$data"
chown -R 65534:65534 "$work/readonly"
chmod 0755 "$work"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fifo=$work/commands
mkfifo "$fifo"
chown 65534:65534 "$fifo"
set +e
"${as_nobody[@]}" "$KASSE_CLI" --data-dir "$data" --no-pcsc <"$fifo" >"$work/out.txt" 2>"$work/err.txt" &
cli_pid=$!
set -e
exec 3>"$fifo"
sales 1 >&3
for _ in $(seq 100); do
  grep -q '^http' "$work/out.txt" && break
  sleep 0.1
done
grep -q '^http' "$work/out.txt" || fail "read-only folder: the first sale of the run did not finish"
chmod 0555 "$data/Journal"
sales 2 >&3
exec 3>&-
set +e
wait "$cli_pid"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "read-only folder: the open pair stopped taking records: $(cat "$work/err.txt")"
check_nothing_lost "read-only folder, open pair" "$data"
cli "$data" "${as_nobody[@]}" < <(sales 1)
refused_before_signing "read-only folder, next run" "Permission denied"
check_nothing_lost "read-only folder, next run" "$data"
chmod 0755 "$data/Journal"
cli "$data" "${as_nobody[@]}" < <(sales 1)
[ "$rc" -eq 0 ] || fail "read-only folder: no sale with the write right back: $(cat "$work/err.txt")"
check_nothing_lost "read-only folder, write right back" "$data"
