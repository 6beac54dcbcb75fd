#!/usr/bin/env bash
# Pulls the card while kasse-cli sells through pcscd: zem-card is killed with SIGKILL at
# random moments and put back a moment later (with-pcsc-card --respawn). The sale in
# progress must close as failed, the journals stay well formed, no sequence number is
# handed out twice, and with the card back the register signs again.
#
# usage: card_pull.sh [--pulls N]
#   KASSE_CLI, KASSE_VERIFY, ZEM_CARD: the programs; KASSE_KEEP=1 keeps the work folder.
set -euo pipefail

pulls=10
inner=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pulls) pulls=$2; shift 2 ;;
    --inner) inner=$2; shift 2 ;;
    *) echo "card_pull: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
: "${KASSE_CLI:?}" "${KASSE_VERIFY:?}" "${ZEM_CARD:?}"
fail() { echo "card_pull: FAIL: $*" >&2; exit 1; }

if [ -z "$inner" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/card-pull.XXXXXX")
  cleanup() {
    if [ "${KASSE_KEEP:-}" = 1 ]; then echo "card_pull: kept $work" >&2; else rm -rf "$work"; fi
  }
  trap cleanup EXIT
  set +e
  "$(dirname "$0")/../support/with-pcsc-card" --respawn --state "$work/module.db" --activated -- \
    "$0" --inner "$work" --pulls "$pulls"
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || exit "$rc"

  journal=$work/data/Journal
  for file in "$journal"/*.xml; do
    xmllint --noout "$file" 2>"$work/xmllint.txt" || fail "$file is not well formed: $(cat "$work/xmllint.txt")"
  done
  seqs=$(cat "$journal"/*L.xml | grep -o '<seqNoTransaction>[0-9]*</seqNoTransaction>' | sed 's/<[^>]*>//g' | sort -n)
  signed=$(echo "$seqs" | grep -c . || true)
  dups=$(echo "$seqs" | uniq -d | head -n 3)
  [ -z "$dups" ] || fail "sequence numbers twice in the journal: $dups"
  failed=$(cat "$journal"/*L.xml | grep -o '<transaction>' | wc -l)
  failed=$((failed - signed))
  module=$("$ZEM_CARD" info --state "$work/module.db" | sed -n 's/^transactions: *//p')
  [ -n "$module" ] || fail "zem-card info gave no transaction counter"
  # A card pulled after signing and before its answer arrived counted a sale the
  # register journals as failed: at most one per pull, each a number missing in the
  # journal, which is all the verifier may find.
  lost=$((module - signed))
  if [ "$lost" -lt 0 ] || [ "$lost" -gt "$pulls" ]; then
    fail "the module counted $module sales, the journal holds $signed signed, $pulls pulls"
  fi
  set +e
  "$KASSE_VERIFY" journal "$journal" --json >"$work/verify.json" 2>"$work/verify.err"
  set -e
  missing=$(python3 -c '
import json, re, sys
audit = json.load(open(sys.argv[1]))
missing = 0
for f in audit.get("findings", []):
    if f.get("severity") != "error":
        continue
    gap = re.search(r"(\d+)(?: to (\d+))? missing$", f.get("message", ""))
    if f.get("code") != "seq-gap" or not gap:
        sys.exit("%s: %s" % (f.get("code"), f.get("message")))
    missing += int(gap.group(2) or gap.group(1)) - int(gap.group(1)) + 1
print(missing)
' "$work/verify.json") || fail "kasse-verify journal: $(cat "$work/verify.err")"
  [ "$missing" -eq "$lost" ] ||
    fail "kasse-verify finds $missing sequence numbers missing, the module signed $lost sales not journalled"
  echo "card_pull: $pulls pulls; $signed sales signed, $failed closed as failed," \
    "$lost signed by the module while its answer was lost"
  exit 0
fi

: "${KASSE_PCSC_READER:?}" "${KASSE_ZEM_PIDFILE:?}"
work=$inner
cli_pid="" feeder_pid=""
cleanup() {
  : >"$work/stop"
  for pid in $feeder_pid $cli_pid; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Sales for as long as the test runs, then end of input: kasse-cli closes its journal.
fifo=$work/commands
mkfifo "$fifo"
(
  i=0
  while [ ! -e "$work/stop" ]; do
    printf 'book-index %d\nbook-index %d 2\ncashout\nurl\n' $((i % 7)) $(((i * 3) % 5))
    i=$((i + 1))
  done
) >"$fifo" &
feeder_pid=$!
# stdbuf preloads its library, which a build with AddressSanitizer must be told to allow.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 stdbuf -oL "$KASSE_CLI" --data-dir "$work/data" --no-embedded --reader "$KASSE_PCSC_READER" \
  <"$fifo" >"$work/out.txt" 2>"$work/err.txt" &
cli_pid=$!

urls() { grep -c '^http' "$work/out.txt" || true; }
card_back() {
  local old=$1
  for _ in $(seq 100); do
    new=$(cat "$KASSE_ZEM_PIDFILE" 2>/dev/null || true)
    [ -n "$new" ] && [ "$new" != "$old" ] && return 0
    sleep 0.05
  done
  fail "the card did not come back after pull $p"
}

# Waits until the register has signed more than N sales.
signs_again() {
  local n=$1
  for _ in $(seq 150); do [ "$(urls)" -gt "$n" ] && return 0; sleep 0.1; done
  return 1
}

# On a failure: the end of kasse-cli's card monitor, asked for through its input.
dump_card_monitor() {
  : >"$work/stop"
  wait "$feeder_pid" 2>/dev/null || true
  feeder_pid=""
  printf 'cardmonitor\n' >"$fifo"
  wait "$cli_pid" 2>/dev/null || true
  cli_pid=""
  echo "---- card monitor (last lines)" >&2
  grep -v '^http' "$work/out.txt" | tail -n 40 >&2
}

signs_again 0 || fail "no sale signed before the first pull: $(cat "$work/err.txt")"
for ((p = 1; p <= pulls; p++)); do
  sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", 0.2 + (r % 800) / 1000.0 }')"
  pid=$(cat "$KASSE_ZEM_PIDFILE")
  kill -KILL "$pid"
  signed=$(urls)
  card_back "$pid"
  # With the card back the register signs again.
  signs_again "$signed" || {
    dump_card_monitor
    fail "no signed sale after the card came back from pull $p: $(tail -n 3 "$work/err.txt")"
  }
done

: >"$work/stop"
wait "$feeder_pid" 2>/dev/null || true
feeder_pid=""
set +e
wait "$cli_pid"
rc=$?
set -e
cli_pid=""
# 3: sales closed unsigned while the card was out, as the run's status says.
[ "$rc" -eq 3 ] || fail "kasse-cli ended with $rc: $(tail -n 5 "$work/err.txt")"
grep -q "Card error" "$work/err.txt" || fail "no pull reached a sale: the test proves nothing"
