#!/usr/bin/env bash
# Kills kasse-cli with SIGKILL at random moments while it sells against the module behind
# pcscd, restarts it on the same data folder, and checks the journals and the module
# afterwards. Starts tests/support/with-pcsc-card itself; the module's counter is read
# once the card is stopped (zem-card info refuses a state file in use).
#
# usage: kill_loop.sh [--long] [--kills N] [--budget SECONDS] [--min-kills N] [--builtin]
#                     [--closings]
#   KASSE_CLI, KASSE_VERIFY, ZEM_CARD: the programs; KASSE_KILLS: the number of kills
#   (default 200, 10000 with --long); KASSE_KILL_BUDGET: seconds of killing, after which
#   the loop stops even short of the count (default: none); KASSE_KILL_MIN: the fewest
#   kills that make a run count (default 50, or the count when it is lower); --builtin:
#   kasse-cli's built-in module instead of zem-card behind pcscd; --closings: a signed
#   daily closing after every fourth sale of the script; KASSE_KEEP=1 keeps the work folder.
#
# Besides the journals and the module's counter it checks what the register said: every
# number the module signed and no journal holds was named at a later start ("has signed
# N sales that the journal folder does not hold: numbers A to B"), and no other.
set -euo pipefail

# The audit's own kind for a crash gap (a pair not closed, then the numbers a kill cost):
# a notice, under which a closing's range over such a gap reads as consistent, so that
# unpaired-record is the only error a run may show. KASSE_CRASH_GAP_KIND= (empty) checks
# an audit without that kind, which reads the gap as seq-gap at the start of the next pair
# and a closing over it as report-range or report-gap, which are then let pass.
crash_gap_kind=${KASSE_CRASH_GAP_KIND-crash-gap}

kills=${KASSE_KILLS:-200}
budget=${KASSE_KILL_BUDGET:-0}
min_kills=${KASSE_KILL_MIN:-50}
builtin=0
closings=0
inner=""
while [ $# -gt 0 ]; do
  case "$1" in
    --long) kills=10000; shift ;;
    --kills) kills=$2; shift 2 ;;
    --budget) budget=$2; shift 2 ;;
    --min-kills) min_kills=$2; shift 2 ;;
    --builtin) builtin=1; shift ;;
    --closings) closings=1; shift ;;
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
  passed=(--inner "$work" --kills "$kills" --budget "$budget")
  [ "$closings" = 0 ] || passed+=(--closings)
  if [ "$builtin" = 1 ]; then
    state=$work/data/ZEM/zem-state.db
    "$0" "${passed[@]}" --builtin
  else
    state=$work/module.db
    "$root/tests/support/with-pcsc-card" --state "$work/module.db" --activated -- "$0" "${passed[@]}"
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
  # Each number the module signed that no journal holds was named at a later start; the
  # reports too where a closing follows every few sales (a tail read at start holds one).
  kinds=(sale)
  [ "$closings" = 0 ] || kinds+=(report)
  for kind in "${kinds[@]}"; do
    count=$module
    [ "$kind" = sale ] || count=$("$ZEM_CARD" info --state "$state" | sed -n 's/^reports: *//p')
    seq 1 "$count" | sort >"$work/counted"
    sort "$work/s-${kind}s" | comm -23 "$work/counted" - | sort -n >"$work/unjournalled"
    if ! cmp -s "$work/unjournalled" "$work/told-${kind}s"; then
      fail "${kind}s signed but not journalled: $(head -c 200 "$work/unjournalled" | tr '\n' ' ');" \
        "named by the register: $(head -c 200 "$work/told-${kind}s" | tr '\n' ' ')"
    fi
  done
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
  if [ "$closings" = 1 ] && [ $((i % 4)) = 3 ]; then
    printf 'report daily\n' >>"$script"
  fi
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

# What the register said at its starts, all runs together.
said=$work/said.txt
: >"$said"

# At most 99 runs a day fit the journal names, so the pairs go to numbered batches, as
# an operator would archive them. A start left alone first tells the sales the last kill
# of the batch cost; it signs and writes nothing.
batch=0
archive_batch() {
  mkdir -p "$archive/$batch"
  [ -d "$data/Journal" ] || return 0
  "$KASSE_CLI" --data-dir "$data" "${module_args[@]}" </dev/null >/dev/null 2>>"$said" ||
    fail "the start after kill $done_kills failed: $(tail -n 3 "$said")"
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
  cat "$work/err.txt" >>"$said"
  if grep -qiE 'cannot create journal|run numbers' "$work/err.txt"; then
    cat "$work/err.txt" >&2
    fail "the register refused to open a journal after kill $k"
  fi
  if grep -q 'is refused for signing' "$work/err.txt"; then
    cat "$work/err.txt" >&2
    fail "the module was found behind its journals after kill $k"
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
    elif sys.argv[2] and f.get("code") == sys.argv[2]:
        print("%s %s #%s: %s" % (f.get("code"), f.get("file"), f.get("record"), f.get("message")), file=sys.stderr)
' "$work/verify.json" "$crash_gap_kind" >>"$findings" 2>>"$work/crash-gaps" || fail "kasse-verify gave no JSON (exit $rc): $(cat "$work/verify.err")"
done
# A kill between the S and the L write leaves a record in one file only (at most one per
# kill). A sale signed but killed before its record went in leaves its number missing at
# the start of the next pair with records (several when runs in between journalled
# nothing); the module's counter below bounds them by the kills.
expected_gap='^seq-gap .*S\.xml #1: .*\): [0-9]+( to [0-9]+)? missing$'
if [ -n "$crash_gap_kind" ]; then
  allowed="^(unpaired-record|$crash_gap_kind) "
else
  allowed="^unpaired-record |$expected_gap"
  # A closing over such a gap: its range reads as not fitting the journalled sales.
  [ "$closings" = 0 ] || allowed="$allowed|^report-range |^report-gap "
fi
unpaired=$(grep -c '^unpaired-record ' "$findings" || true)
gaps=$(grep -cE "$expected_gap" "$findings" || true)
[ ! -s "$work/crash-gaps" ] || gaps=$((gaps + $(grep -c . "$work/crash-gaps")))
report_findings=$(grep -cE '^report-(range|gap) ' "$findings" || true)
errors=$(grep -vE "$allowed" "$findings" | head -n 5 || true)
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

# The S journals: each confirmed signature in a module answer (the 48 bytes after 9E 30)
# and no report number twice. The sale numbers they hold, and the numbers the register
# named at its starts as signed but not journalled, go to the outer run, which holds them
# against the module's counter.
python3 -c '
import base64, glob, re, sys
archive, confirmed_file, said_file, work = sys.argv[1:5]
answers, sales, reports = set(), [], []
for name in glob.glob(archive + "/*/*S.xml"):
    text = open(name, encoding="latin-1").read()
    for kind, b64 in re.findall(r"<(transaction|report)Response>([A-Za-z0-9+/=]*)</(?:transaction|report)Response>", text):
        data = base64.b64decode(b64)
        i, top = 0, {}
        while i + 2 <= len(data):
            tag, length = data[i], data[i + 1]
            top.setdefault(tag, data[i + 2:i + 2 + length])
            i += 2 + length
        if kind == "transaction":
            sales.append(int.from_bytes(top[0xCB], "big"))
            answers.add(top[0x9E].hex().upper())
        elif 0xD5 in top:
            reports.append(int.from_bytes(top[0xD5], "big"))
lost = [s for s in open(confirmed_file).read().split() if s not in answers]
if lost:
    sys.exit("confirmed sales missing from the S journals: %s" % " ".join(lost[:3]))
if len(set(reports)) != len(reports):
    sys.exit("report numbers twice in the journals: %s" % sorted(r for r in set(reports) if reports.count(r) > 1)[:3])
said = open(said_file, encoding="utf-8", errors="replace").read()
for kind, numbers in (("sale", sales), ("report", reports)):
    told = set()
    for first, last in re.findall(kind + r"s? that the journal folder does not hold: numbers? ([0-9]+)(?: to ([0-9]+))?\.", said):
        told.update(range(int(first), int(last or first) + 1))
    open(work + "/s-" + kind + "s", "w").write("".join("%d\n" % n for n in sorted(set(numbers))))
    open(work + "/told-" + kind + "s", "w").write("".join("%d\n" % n for n in sorted(told)))
' "$archive" "$confirmed.sorted" "$said" "$work" 2>"$work/s-check.txt" || fail "$(tail -n 1 "$work/s-check.txt")"
echo "$signed" >"$work/signed"
[ "$signed" -gt 0 ] || fail "no sale was signed in $kills runs: the kills come too early"
echo "kill_loop: $kills kills in ${elapsed}s; $signed signed sales journalled, $confirmed_count confirmed by URL," \
  "$gaps numbers missing at a restart, $(grep -c . "$work/told-sales" || true) named by the register at its starts," \
  "$unpaired records in one file only, $report_findings closings read as not fitting, verifier exit $verify_rc"
