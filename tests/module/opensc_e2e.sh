#!/usr/bin/env bash
# The module as a real card: opensc-tool talks to zem-card through pcscd and the vpcd
# driver. Run through tests/support/with-pcsc-card with a fresh (personalised) module.
set -euo pipefail

reader=${KASSE_PCSC_READER:?run this through tests/support/with-pcsc-card}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

readonly select_app="00 A4 04 00 08 D2 76 00 01 48 5A 45 4D"

# Sends the APDUs after a SELECT of the application in one card session and prints,
# per APDU, "SW1SW2 DATA" as hex without blanks.
card() {
  local args=(-r "$reader" -c default -s "$select_app") apdu
  for apdu in "$@"; do args+=(-s "$apdu"); done
  opensc-tool "${args[@]}" 2>&1 | awk '
    function flush() { if (seen) print sw, data; seen = 0 }
    /^Sending:/ { flush() }
    /^Received \(SW1=/ {
      seen = 1; data = ""
      match($0, /SW1=0x[0-9A-Fa-f]+, SW2=0x[0-9A-Fa-f]+/)
      split(substr($0, RSTART, RLENGTH), p, /[=, ]+/)
      sub(/^0x/, "", p[2]); sub(/^0x/, "", p[4])
      sw = toupper(substr("0" p[2], length(p[2]), 2) substr("0" p[4], length(p[4]), 2))
      next
    }
    seen && /^[0-9A-F][0-9A-F] / {
      line = substr($0, 1, 48); gsub(/ /, "", line); data = data line
    }
    END { flush() }' | tail -n +2
}

# Header, Lc counted from the data, the data, Le 00.
apdu() {
  local header=$1 data
  shift
  data=$(tr -s ' ' <<<"$*" | sed 's/^ //; s/ $//')
  printf '%s %02X %s 00' "$header" "$(wc -w <<<"$data")" "$data"
}

hex_to_file() { printf '%b' "$(sed 's/../\\x&/g' <<<"$1")" >"$2"; }

# ATR: fixed, so destructive tests can refuse any other card.
[ "$KASSE_ZEM_ATR" = "3B8A80014B415353452D5A454D310A" ] || fail "ATR is $KASSE_ZEM_ATR"

# SELECT and GET DATA status of a fresh module.
read -r sw data < <(card "00 CA 01 F1 00")
[ "$sw" = 9000 ] || fail "GET DATA F1 gave $sw"
status_re='^F10102C009542E322E302D53494DC4084B4153534553494D' # F1 01 02, C0 "T.2.0-SIM", C4 "KASSESIM"
[[ "$data" =~ $status_re ]] || fail "status layout: $data"
# The fresh module's number: drawn, ten digits, four bytes.
[[ "$data" =~ C504([0-9A-F]{8})C108[0-9A-F]{16}C20400000000D50400000000CC03000000CF0100D401FF$ ]] ||
  fail "status counters: $data"
number=${BASH_REMATCH[1]}
(( 16#$number >= 1000000000 )) || fail "the module's number $((16#$number)) has fewer than ten digits"

# Activation with the transport PIN, then one sale.
date_time="CD 04 20 26 12 14 CE 02 09 05"
digest="C7 14 $(printf '11 %.0s' $(seq 20))"
{ read -r act_sw act; read -r tx_sw tx; } < <(card \
  "$(apdu "80 42 04 00" "$date_time C3 06 31 32 33 34 35 36")" \
  "$(apdu "80 40 00 00" "$date_time C6 03 69 63 68 $digest C8 02 03 D2 E1 0C D8 02 11 9C DA 02 01 9C DB 02 19 00")")
[ "$act_sw" = 9000 ] || fail "activation gave $act_sw"
[[ "$act" =~ ^F10103C408 ]] || fail "activation report: $act"
[ "$tx_sw" = 9000 ] || fail "TRANSACTION gave $tx_sw"
[[ "$tx" =~ ^(C4084B4153534553494DC504${number}CB0400000001)9E30([0-9A-F]{96})$ ]] ||
  fail "transaction response: $tx"
identity=${BASH_REMATCH[1]}
signature=${BASH_REMATCH[2]}

# The certificate, read in blocks as the register does.
read -r sw first < <(card "00 A4 00 0C 02 11 10" "00 B0 00 00 00" | tail -n 1)
[ "$sw" = 9000 ] || fail "READ BINARY gave $sw"
total=$(( 16#${first:4:4} + 4 ))
cert=$first
while [ $(( ${#cert} / 2 )) -lt "$total" ]; do
  offset=$(( ${#cert} / 2 ))
  left=$(( total - offset )); [ "$left" -gt 255 ] && left=0
  read -r sw block < <(card "00 A4 00 0C 02 11 10" \
    "$(printf '00 B0 %02X %02X %02X' $((offset >> 8)) $((offset & 255)) "$left")" | tail -n 1)
  [ "$sw" = 9000 ] && [ -n "$block" ] || fail "READ BINARY at $offset gave $sw"
  cert+=$block
done
hex_to_file "$cert" "$work/cert.der"
openssl x509 -inform DER -in "$work/cert.der" -noout -subject | grep -q 'CN = KASSESIM' ||
  fail "certificate subject: $(openssl x509 -inform DER -in "$work/cert.der" -noout -subject)"

# The signature checks with openssl alone: the compacted request (no C8, no DA),
# then C4, C5 and CB of the response.
signed="CD0420261214CE020905C603696368$(tr -d ' ' <<<"$digest")E108D802119CDB021900$identity"
hex_to_file "$signed" "$work/signed.bin"
printf 'asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x%s\ns=INTEGER:0x%s\n' "${signature:0:48}" "${signature:48:48}" \
  >"$work/sig.cnf"
openssl asn1parse -genconf "$work/sig.cnf" -out "$work/sig.der" -noout >/dev/null
openssl x509 -inform DER -in "$work/cert.der" -pubkey -noout >"$work/pub.pem"
openssl dgst -sha256 -verify "$work/pub.pem" -signature "$work/sig.der" "$work/signed.bin" >/dev/null ||
  fail "the signature does not verify with openssl"

# The status now shows the activated module and its first sale.
read -r sw data < <(card "00 CA 01 F1 00")
[[ "$data" =~ ^F10103 ]] && [[ "$data" =~ C20400000001 ]] || fail "status after the sale: $data"
echo "module answers through pcscd: select, status, activation, transaction, certificate, signature"
