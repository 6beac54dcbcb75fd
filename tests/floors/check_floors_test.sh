#!/usr/bin/env bash
# scripts/check-floors on copies of the checkout's src/ and docs/, each broken in one way:
# every break is found and named, and the unbroken copy passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# break | what the check must say
cases=(
  'echo "#include \"session/register_session.h\"" >>src/core/bytes.h|src/core/bytes.h:[0-9]*: includes "session/register_session.h"; session is not below core'
  'echo "#include \"app/qt_text.h\"" >>src/verify/receipt_check.cpp|app is not below verify'
  'echo "#include \"archive/archive_store.h\"" >>src/verify/journal_audit.h|archive is not below verify'
  'echo "#include \"../sale/prod.h\"" >>src/sale/register.h|includes "../sale/prod.h" by a relative path'
  'echo "#include \"prod.h\"" >>src/core/numbers.cpp|includes "prod.h", which is no file of src/core'
  'sed -i "s/PUBLIC kasse_core kasse_protocol/PUBLIC kasse_core kasse_protocol kasse_session/" src/output/CMakeLists.txt|links kasse_session of session'
  'echo "add_executable(extra extra.cpp)" >>src/journal/CMakeLists.txt|src/journal/CMakeLists.txt builds 2 libraries or programs, not one'
  'mkdir src/extra && touch src/extra/extra.cpp src/extra/CMakeLists.txt|src/extra is not among the floors'
  'touch src/card/tlv.h|tlv.h occurs in more than one folder'
  'sed -i "s/^card: module$/card: module reports/" docs/architecture.md|card builds on reports, which is not listed before it'
  'sed -i "/^sale: core$/d" docs/architecture.md|src/sale is not among the floors'
)

copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/docs"
  cp -r "$root/src" "$work/tree/"
  cp "$root/docs/architecture.md" "$work/tree/docs/"
}

failed=0
copy
if ! "$root/scripts/check-floors" "$work/tree" 2>"$work/out"; then
  echo "the unbroken copy is refused:" >&2
  cat "$work/out" >&2
  failed=1
fi
for c in "${cases[@]}"; do
  change=${c%%|*}
  expected=${c#*|}
  copy
  (cd "$work/tree" && eval "$change")
  status=0
  "$root/scripts/check-floors" "$work/tree" 2>"$work/out" || status=$?
  if [ "$status" -ne 1 ] || ! grep -q -- "$expected" "$work/out"; then
    echo "after: $change" >&2
    echo "  expected exit 1 and: $expected" >&2
    echo "  got exit $status and:" >&2
    sed 's/^/    /' "$work/out" >&2
    failed=1
  fi
done
exit "$failed"
