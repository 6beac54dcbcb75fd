#!/usr/bin/env bash
# The signature check of docs/module.md, run as a user copies it: the block taken from the
# document, its first two lines filled in with a real receipt's URL and journal, run under
# dash in a folder of its own. It must say "Verified OK", and a URL with one signed byte
# changed must not.
#   KASSE_CLI: the program that books the sale (built-in module, no card needed)
set -euo pipefail
: "${KASSE_CLI:?}"
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v dash >/dev/null || { echo "module_doc_check: dash is missing" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "module_doc_check: FAIL: $*" >&2; exit 1; }

# The block under "Checking a signature with openssl".
awk '/^### Checking a signature with openssl/ { section = 1 }
     section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$root/docs/module.md" >"$work/block.sh"
grep -q '^URL=' "$work/block.sh" && grep -q '^JOURNAL=' "$work/block.sh" ||
  fail "the block lacks its URL= and JOURNAL= lines: $(cat "$work/block.sh")"

KASSE_TRANSPORT_PIN=123456 "$KASSE_CLI" --data-dir "$work/data" --no-pcsc \
  --script "$root/data/demo/first-sale.kasse" >"$work/sale.out" 2>"$work/sale.err" ||
  fail "kasse-cli: $(cat "$work/sale.err")"
url=$(grep -m1 'verify.php?t1=' "$work/sale.out") || fail "no verification URL in: $(cat "$work/sale.out")"
journal=$(ls "$work"/data/Journal/*L.xml | head -n 1)

# Fills in the two lines as a user would, and runs the block under dash.
check() {
  local dir=$1 u=$2
  mkdir -p "$dir"
  sed -e "s|^URL=.*|URL='$u'|" -e "s|^JOURNAL=.*|JOURNAL='$journal'|" "$work/block.sh" >"$dir/check.sh"
  (cd "$dir" && dash ./check.sh) >"$dir/out" 2>&1 || true
}

check "$work/good" "$url"
grep -qx 'Verified OK' "$work/good/out" || fail "the block did not verify the receipt: $(cat "$work/good/out")"

# The first signed byte changed: the first Base64 character after t1= (it holds the
# top bits of the CD tag), A and B never being the same.
t1=${url#*t1=}
first=${t1:0:1}
other=A
[ "$first" != A ] || other=B
check "$work/bad" "${url%%t1=*}t1=$other${t1:1}"
grep -q 'Verified OK' "$work/bad/out" && fail "the block verified a changed receipt: $(cat "$work/bad/out")"
grep -q 'Verification failure' "$work/bad/out" || fail "a changed receipt gave: $(cat "$work/bad/out")"
echo "module_doc_check: the documented check verifies a real receipt under dash and refuses a changed one"
