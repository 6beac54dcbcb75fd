#!/usr/bin/env bash
# Kills kasse-cli with SIGKILL at random moments while it sells against the module behind
# pcscd, restarts it on the same data folder, and checks the journals and the module
# afterwards. Starts tests/support/with-pcsc-card itself; the module's counter is read
# once the card is stopped (zem-card info refuses a state file in use).
#
# usage: kill_loop.sh [--long] [--kills N] [--budget SECONDS] [--min-kills N] [--builtin]
#   KASSE_CLI, KASSE_VERIFY, ZEM_CARD: the programs; KASSE_KILLS: the number of kills
#   (default 200, 10000 with --long); KASSE_KILL_BUDGET: seconds of killing, after which
#   the loop stops even short of the count (default: none); KASSE_KILL_MIN: the fewest
#   kills that make a run count (default 50, or the count when it is lower); --builtin:
#   kasse-cli's built-in module instead of zem-card behind pcscd; KASSE_KEEP=1 keeps the
#   work folder.
set -euo pipefail

kills=${KASSE_KILLS:-200}
budget=${KASSE_KILL_BUDGET:-0}
min_kills=${KASSE_KILL_MIN:-50}
builtin=0
inner=""
while [ $# -gt 0 ]; do
  case "$1" in
    --long) kills=10000; shift ;;
    --kills) kills=$2; shift 2 ;;
    --budget) budget=$2; shift 2 ;;
    --min-kills) min_kills=$2; shift 2 ;;
    --builtin) builtin=1; shift ;;
    --inner) inner=$2; shift 2 ;;
    *) echo "kill_loop: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ "$min_kills" -le "$kills" ] || min_kills=$kills
: "${KASSE_CLI:?}" "${KASSE_VERIFY:?}" "${ZEM_CARD:?}"
fail() { echo "kill_loop: FAIL: $*" >&2; exit 1; }

if [ -z "$inner" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kill-loop.XXXXXX")
  cleanup() {
    if [ "${KASSE_KEEP:-}" = 1 ]; then echo "kill_loop: kept $work" >&2; else rm -rf "$work"; fi
  }
  trap cleanup EXIT
  root=$(cd "$(dirname "$0")/../.." && pwd)
  set +e
  if [ "$builtin" = 1 ]; then
    state=$work/data/ZEM/zem-state.db
    "$0" --inner "$work" --kills "$kills" --budget "$budget" --builtin
  else
    state=$work/module.db
    "$root/tests/support/with-pcsc-card" --state "$work/module.db" --activated -- \
      "$0" --inner "$work" --kills "$kills" --budget "$budget"
  fi
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || exit "$rc"
  signed=$(cat "$work/signed")
  # A budget may end the loop short of the count; the bounds count the kills made.
  kills=$(cat "$work/kills")
  [ "$kills" -ge "$min_kills" ] ||
    fail "only $kills kills fitted the budget of ${budget}s, fewer than the $min_kills a run needs"
  module=$("$ZEM_CARD" info --state "$state" | sed -n 's/^transactions: *//p')
  [ -n "$module" ] || fail "zem-card info gave no transaction counter"
  [ "$module" -ge "$signed" ] || fail "the module counted $module sales, the journals hold $signed signed"
  [ "$module" -le $((signed + kills)) ] ||
    fail "the module counted $module sales, more than $signed signed plus one in flight per kill ($kills)"
  echo "kill_loop: module counter $module: $((module - signed)) sales signed but not journalled (in flight at a kill)"
  exit 0
fi

work=$inner
if [ "$builtin" = 1 ]; then
  # The built-in module is made and activated by the first run that gets that far.
  module_args=(--no-pcsc --transport-pin 123456)
else
  : "${KASSE_PCSC_READER:?}"
  module_args=(--no-embedded --reader "$KASSE_PCSC_READER")
fi
cli_pid=""
cleanup() {
  if [ -n "$cli_pid" ]; then kill -KILL "$cli_pid" 2>/dev/null || true; wait "$cli_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

data=$work/data
archive=$work/archive
mkdir -p "$archive"

# Endless small sales; each cash-out that returns prints the receipt's URL.
script=$work/script.txt
for i in $(seq 0 400); do
  printf 'book-index %d\nbook-index %d 2\ncashout\nurl\n' $((i % 7)) $(((i * 3) % 5)) >>"$script"
done

# Sale signatures (upper-case hex): the last 48 bytes of each printed URL's t1. A kill
# can cut the last line of a run short, so only whole lines count.
url_signatures() {
  python3 -c '
import base64, re, sys
lines = open(sys.argv[1]).read().split("\n")[:-1]
for t1 in sorted(set(re.findall(r"[?&]t1=([A-Za-z0-9_-]+)=*$", "\n".join(lines), re.M))):
    print(base64.urlsafe_b64decode(t1 + "=" * (-len(t1) % 4))[-48:].hex().upper())
' "$1"
}

# At most 99 runs a day fit the journal names, so the pairs go to numbered batches, as
# an operator would archive them.
batch=0
archive_batch() {
  mkdir -p "$archive/$batch"
  [ -d "$data/Journal" ] || return 0
  find "$data/Journal" -maxdepth 1 -name '*XMLExpBak*.xml' -exec mv -t "$archive/$batch" {} +
}

confirmed=$work/confirmed.txt
: >"$confirmed"
started=$SECONDS
runs_in_batch=0
done_kills=0
for ((k = 1; k <= kills; k++)); do
  if [ "$budget" -gt 0 ] && [ $((SECONDS - started)) -ge "$budget" ]; then
    break
  fi
  if [ "$runs_in_batch" -ge 90 ]; then
    archive_batch
    batch=$((batch + 1))
    runs_in_batch=0
  fi
  out=$work/out.txt
  stdbuf -oL "$KASSE_CLI" --data-dir "$data" "${module_args[@]}" <"$script" >"$out" 2>"$work/err.txt" &
  cli_pid=$!
  # Mostly inside the sales, now and then during start-up.
  sleep "$(awk -v r="$RANDOM" -v max="${KASSE_KILL_MAX_DELAY:-0.9}" 'BEGIN { printf "%.3f", 0.02 + (r % 1000) / 1000.0 * max }')"
  kill -KILL "$cli_pid" 2>/dev/null || true
  wait "$cli_pid" 2>/dev/null || true
  cli_pid=""
  done_kills=$k
  runs_in_batch=$((runs_in_batch + 1))
  url_signatures "$out" >>"$confirmed"
  if grep -qiE 'cannot create journal|run numbers' "$work/err.txt"; then
    cat "$work/err.txt" >&2
    fail "the register refused to open a journal after kill $k"
  fi
done
elapsed=$((SECONDS - started))
echo "$done_kills" >"$work/kills"
kills=$done_kills
archive_batch

# The verifier, batch by batch (their file names repeat): nothing but notices, besides
# a record that one file got before the kill stopped the write of the other.
verify_rc=0
findings=$work/findings.txt
: >"$findings"
for folder in "$archive"/*; do
  # A batch whose runs were all killed before their first sale holds no journal.
  compgen -G "$folder/*XMLExpBak*.xml" >/dev/null || continue
  set +e
  "$KASSE_VERIFY" journal "$folder" --json >"$work/verify.json" 2>"$work/verify.err"
  rc=$?
  set -e
  [ "$rc" -le "$verify_rc" ] || verify_rc=$rc
  python3 -c '
import json, sys
audit = json.load(open(sys.argv[1]))
for f in audit.get("findings", []):
    if f.get("severity") == "error":
        print("%s %s #%s: %s" % (f.get("code"), f.get("file"), f.get("record"), f.get("message")))
' "$work/verify.json" >>"$findings" || fail "kasse-verify gave no JSON (exit $rc): $(cat "$work/verify.err")"
done
# A sale signed but killed before its record went in leaves its number missing at the
# start of the next pair with records (several when runs in between journalled nothing);
# the module's counter below bounds them by the kills.
expected_gap='^seq-gap .*S\.xml #1: .*\): [0-9]+( to [0-9]+)? missing$'
unpaired=$(grep -c '^unpaired-record ' "$findings" || true)
gaps=$(grep -cE "$expected_gap" "$findings" || true)
errors=$(grep -v '^unpaired-record ' "$findings" | grep -vE "$expected_gap" | head -n 5 || true)
[ -z "$errors" ] || fail "kasse-verify journal: $errors"
[ "$unpaired" -le "$kills" ] || fail "$unpaired records in one file only, more than one per kill"

# No sequence number twice; every confirmed sale in the journals; the module's counter.
seqs=$work/seqs.txt
# Transaction records only: a report (the built-in module's activation) names the last
# transaction's number too.
python3 -c '
import glob, re, sys
for name in glob.glob(sys.argv[1] + "/*/*L.xml"):
    text = open(name, encoding="latin-1").read()
    for record in re.findall(r"<transaction>.*?</transaction>", text):
        print(*re.findall(r"<seqNoTransaction>[0-9]*</seqNoTransaction>", record), sep="\n")
' "$archive" | grep . | sort >"$seqs" || true
signed=$(wc -l <"$seqs")
dups=$(uniq -d "$seqs" | head -n 3)
[ -z "$dups" ] || fail "sequence numbers twice in the journals: $dups"
sigs=$work/sigs.txt
{ cat "$archive"/*/*L.xml 2>/dev/null || true; } | grep -o '<sig>[0-9A-F]*</sig>' | sed 's/<[^>]*>//g' | sort -u >"$sigs" || true
grep -v '^$' "$confirmed" | sort -u >"$confirmed.sorted" || true
missing=$(comm -23 "$confirmed.sorted" "$sigs" | head -n 3)
[ -z "$missing" ] || fail "confirmed sales missing from the L journals: $missing"
confirmed_count=$(wc -l <"$confirmed.sorted")
echo "$signed" >"$work/signed"
[ "$signed" -gt 0 ] || fail "no sale was signed in $kills runs: the kills come too early"
echo "kill_loop: $kills kills in ${elapsed}s; $signed signed sales journalled, $confirmed_count confirmed by URL," \
  "$gaps numbers missing at a restart, $unpaired records in one file only, verifier exit $verify_rc"
