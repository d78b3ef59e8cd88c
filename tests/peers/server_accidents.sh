#!/bin/bash
# contavio-book sync URL against a CardDAV server that misbehaves on request
# (fake_dav.py on 127.0.0.1, and a second one on 127.0.0.2 that a redirect
# points to): every accident stops the sync cleanly, says why, leaves the
# book and the state as they were, and the next run completes.
#   server_accidents.sh PATH/TO/contavio-book
set -eu

BOOK_PROGRAM=${1:?usage: server_accidents.sh PATH/TO/contavio-book}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/server_accidents.XXXXXX")
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
fail() { echo "FAIL: $*" >&2; exit 1; }

free_port() { /usr/bin/python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"; }
PORT=$(free_port 127.0.0.1)
OTHER=$(free_port 127.0.0.2)
CONTROL=$WORK/control
/usr/bin/python3 "$HERE/fake_dav.py" "$PORT" "$CONTROL" "$WORK/requests.log" & PIDS+=($!)
/usr/bin/python3 "$HERE/fake_dav.py" "$OTHER" "$WORK/control2" "$WORK/other.log" 127.0.0.2 & PIDS+=($!)
for host in "127.0.0.1:$PORT" "127.0.0.2:$OTHER"; do
    tries=0
    until curl -s -o /dev/null "http://$host/"; do
        tries=$((tries + 1)); [ $tries -lt 100 ] || fail "the fake server on $host did not start"; sleep 0.1
    done
done
URL="http://127.0.0.1:$PORT/u/book/"
# Short limits, so that a slow or enormous answer is given up quickly:
# connect, silence, whole exchange (ms), bytes of an answer.
export CONTAVIO_DAV_LIMITS=2000,2000,4000,1048576

printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana Uno\r\nN:Uno;Ana;;;\r\nTEL:555 1\r\nEND:VCARD\r\n' >"$WORK/ana.vcf"
new_book() { rm -rf "$WORK/$1"; mkdir "$WORK/$1"; "$BOOK_PROGRAM" --book "$WORK/$1/data.vlt" import "$WORK/ana.vcf" >/dev/null 2>&1; }
sync_book() { local book=$1; shift; echo clave | "$BOOK_PROGRAM" --book "$WORK/$book/data.vlt" sync "${SYNC_AT:-$URL}" --user ana --password-stdin "$@"; }
count() { "$BOOK_PROGRAM" --book "$WORK/$1/data.vlt" list 2>/dev/null | wc -l; }
server_count() { curl -s -u ana:clave -X PROPFIND -H 'Depth: 1' "$URL" | grep -o '<d:getetag>' | wc -l; }
control() { echo "$1" >"$CONTROL"; }
# reset and empty act at the next request: one is made at once.
control_now() { control "$1"; curl -s -o /dev/null -u ana:clave "$URL"; }

# Each accident: the fault, the request it hits (and how many times: a
# connection closed before any answer is tried again once by the network
# layer), and what the message says ("" for an accident the sync rides
# out: Retry-After of a second, or a multiget answer over the size limit,
# which is asked again in halves).
ACCIDENTS=(
    "401|PROPFIND|Contraseña incorrecta"
    "403|PROPFIND|Sin permiso"
    "404|PROPFIND|Libreta no encontrada"
    "429:1|PUT|"
    "503:3600|MULTIGET|pide esperar 3600 s"
    "500|MULTIGET|Error del servidor"
    "507|PUT|Servidor lleno"
    "drop|PUT 3|Se cortó"
    "drop|MULTIGET 3|Se cortó"
    "cut|MULTIGET|Se cortó"
    "huge|MULTIGET|"
    "endless|MULTIGET|"
    "slow|PROPFIND|no responde a tiempo"
    "malformed|PROPFIND|XML mal formado"
    "redirect:file:///etc/passwd|PROPFIND|127.0.0.1 redirige a file:///etc/passwd"
    "redirect:http://127.0.0.2:$OTHER/u/book/|PROPFIND|sin cifrar hacia otra máquina"
    "redirect:http://localhost:$PORT/u/book/|PROPFIND|envía la libreta a otra dirección"
    "redirect:http://localhost:$PORT/u/book/ana.vcf|PUT|en plena sincronización"
    "redirect:http://localhost:$PORT/u/book/|SYNC|en plena sincronización"
)
for row in "${ACCIDENTS[@]}"; do
    IFS='|' read -r fault kind said <<<"$row"
    control_now "reset -"
    new_book b
    before=$(sha256sum "$WORK/b/data.vlt")
    control "$fault $kind"
    status=0
    sync_book b >"$WORK/out" 2>&1 || status=$?
    if [ -z "$said" ]; then
        [ $status -eq 0 ] || fail "$fault on $kind: the sync did not ride it out: $(cat "$WORK/out")"
    else
        [ $status -eq 1 ] || fail "$fault on $kind: exit $status: $(cat "$WORK/out")"
        grep -q "$said" "$WORK/out" || fail "$fault on $kind: no «$said» in: $(cat "$WORK/out")"
        grep -q clave "$WORK/out" && fail "$fault on $kind: the password is in the message"
        grep -E "QIODevice|[Cc]onnection|Protocol|unknown|transferring" "$WORK/out" &&
            fail "$fault on $kind: Qt's own English text reached the user"
        [ "$(sha256sum "$WORK/b/data.vlt")" = "$before" ] || fail "$fault on $kind: the book changed"
        ls "$WORK"/b/.contavio-server-* >/dev/null 2>&1 && fail "$fault on $kind: a state was written"
        sync_book b >"$WORK/out" 2>&1 || fail "$fault on $kind: the re-run failed: $(cat "$WORK/out")"
    fi
    [ "$(count b)" -eq 3 ] || fail "$fault on $kind: the book has $(count b) contacts, not 3"
    [ "$(server_count)" -eq 3 ] || fail "$fault on $kind: the server has $(server_count) cards, not 3"
    echo "ok: $fault on $kind"
done
# An endless answer in chunks, with the network and the sync on one core:
# what waits in memory stays near the limit (64 MB here), in each of three
# runs. The peak is the process's largest resident size; a sanitizer's own
# memory would blur it, so a sanitized build skips this.
new_book m
peak=0
grep -qa __asan_init "$BOOK_PROGRAM" && echo "endless answer: not measured under a sanitizer"
grep -qa __asan_init "$BOOK_PROGRAM" || for run in 1 2 3; do
    control "endless MULTIGET"
    this=$(echo clave | CONTAVIO_DAV_LIMITS=20000,20000,20000,67108864 /usr/bin/python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)' \
        taskset -c 0 "$BOOK_PROGRAM" --book "$WORK/m/data.vlt" sync "$URL" --user ana --password-stdin)
    [ "$this" -gt "$peak" ] && peak=$this
done
if [ "$peak" -gt 0 ]; then
    echo "endless answer, 64 MB limit: peak $peak MB"
    [ "$peak" -lt 128 ] || fail "an endless answer took $peak MB against a limit of 64 MB"
fi
# A redirect to plain http:// on another machine is not followed.
grep -E "PROPFIND|REPORT|PUT" "$WORK/other.log" && fail "a redirect to plain http:// was followed"

# A plain http:// address to another machine: refused before anything is sent.
: >"$WORK/other.log"
status=0
echo clave | "$BOOK_PROGRAM" --book "$WORK/b/data.vlt" sync "http://127.0.0.2:$OTHER/u/book/" \
    --user ana --password-stdin >"$WORK/out" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "allow-http" "$WORK/out" || fail "plain http to another machine: $(cat "$WORK/out")"
[ -s "$WORK/other.log" ] && fail "plain http to another machine: a request was sent"
echo "ok: plain http to another machine refused"
# Google's contacts need OAuth 2, which a password cannot open: said at
# once, nothing sent. Every request names Contavio and its version.
status=0
echo clave | "$BOOK_PROGRAM" --book "$WORK/b/data.vlt" sync \
    "https://www.googleapis.com/carddav/v1/principals/ana@gmail.com/lists/default/" --user ana \
    --password-stdin >"$WORK/out" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "OAuth 2" "$WORK/out" || fail "google: $(cat "$WORK/out")"
grep -v "ua=curl/" "$WORK/requests.log" | grep -v "ua=Contavio/[0-9]" && fail "a request without Contavio's User-Agent"
echo "ok: google needs OAuth 2; Contavio's User-Agent"
# A password inside the address would show in the process list: refused.
status=0
"$BOOK_PROGRAM" --book "$WORK/b/data.vlt" sync "http://ana:clave@127.0.0.1:$PORT/u/book/" \
    </dev/null >"$WORK/out" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "no va en la dirección" "$WORK/out" || fail "password in the address: $(cat "$WORK/out")"

# A card changed on the server between its reading and its write (412):
# read again, merged, written.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carla Tres\r\nN:Tres;Carla;;;\r\nTEL:555 3\r\nTEL:555 9\r\nEND:VCARD\r\n' >"$WORK/carla.vcf"
"$BOOK_PROGRAM" --book "$WORK/b/data.vlt" import --replace "$WORK/carla.vcf" >/dev/null 2>&1
control "412 PUT"
sync_book b >"$WORK/out" 2>&1 || fail "412: $(cat "$WORK/out")"
card=$(curl -s -u ana:clave "${URL}carla.vcf")
grep -q "555 9" <<<"$card" && grep -q "cambiada en el servidor" <<<"$card" ||
    fail "412: the server's card lost a side: $card"
"$BOOK_PROGRAM" --book "$WORK/b/data.vlt" export - | grep -q "cambiada en el servidor" ||
    fail "412: the book did not take the server's change"
[ "$(grep -c "PUT /u/book/carla.vcf" "$WORK/requests.log")" -ge 2 ] ||
    fail "412: the card was not written again after the refusal"
echo "ok: 412, read again and merged"

# Two books syncing the same address book.
rm -rf "$WORK/c"; mkdir "$WORK/c"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eva Cinco\r\nN:Cinco;Eva;;;\r\nEND:VCARD\r\n' >"$WORK/eva.vcf"
"$BOOK_PROGRAM" --book "$WORK/c/data.vlt" import "$WORK/eva.vcf" >/dev/null 2>&1
sync_book c >"$WORK/out" 2>&1 || fail "second book: $(cat "$WORK/out")"
sync_book b >"$WORK/out" 2>&1 || fail "first book again: $(cat "$WORK/out")"
[ "$(count b)" -eq 4 ] && [ "$(count c)" -eq 4 ] && [ "$(server_count)" -eq 4 ] ||
    fail "two books: $(count b), $(count c) contacts, $(server_count) cards"
echo "ok: two books, one address book"

# The address book emptied on the server: the guard refuses, --force-delete follows.
control_now "empty -"
status=0
sync_book b >"$WORK/out" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "force-delete" "$WORK/out" || fail "emptied: $(cat "$WORK/out")"
[ "$(count b)" -eq 4 ] || fail "emptied: the refused sync changed the book"
sync_book b --force-delete >"$WORK/out" 2>&1 || fail "emptied, forced: $(cat "$WORK/out")"
[ "$(count b)" -eq 0 ] || fail "emptied, forced: $(count b) contacts left"
echo "ok: the guard on an emptied address book"
# An address book of 10,000 cards: read in batches, not a request per card
# (one sync-collection, which this server refuses, and 50 multigets of 200).
control_now "many 10000"
new_book d
: >"$WORK/requests.log"
CONTAVIO_DAV_LIMITS=20000,20000,60000,268435456 sync_book d >"$WORK/out" 2>&1 ||
    fail "10,000 cards: $(cat "$WORK/out")"
[ "$(count d)" -eq 10001 ] || fail "10,000 cards: $(count d) contacts in the book"
[ "$(grep -c "^REPORT" "$WORK/requests.log")" -le 51 ] && [ "$(wc -l <"$WORK/requests.log")" -le 60 ] ||
    fail "10,000 cards took $(wc -l <"$WORK/requests.log") requests: $(sort "$WORK/requests.log" | cut -d' ' -f1 | uniq -c)"
echo "ok: 10,000 cards in $(wc -l <"$WORK/requests.log") requests"
# On a terminal a line says how many cards were read and sent so far, and is
# cleared before the summary; elsewhere (above) it is not written.
grep -q "Tarjetas" "$WORK/out" && fail "a progress line where standard error is no terminal"
control_now "many 1200"
new_book t
script -qefc "echo clave | '$BOOK_PROGRAM' --book '$WORK/t/data.vlt' sync '$URL' --user ana --password-stdin" \
    "$WORK/tty" >/dev/null || fail "progress: $(cat "$WORK/tty")"
tr '\r' '\n' <"$WORK/tty" | grep -qx "Tarjetas leídas del servidor: 1200 de 1200" &&
    tr '\r' '\n' <"$WORK/tty" | grep -q "^Tarjetas enviadas al servidor: 1 de 1 *$" &&
    grep -q $'\r *\rservidor: 1 nuevas' "$WORK/tty" || fail "progress: $(cat -A "$WORK/tty")"
echo "ok: progress on a terminal"
# Servers as they are: without ETags, with weak ones, sync-collection cut
# into parts (507), odd hrefs, a card withheld, a forgotten token (500), a
# read-only address book besides the user's (the sync, given their home,
# takes the user's unasked). Each: the first sync brings every card it can, a
# change on the server reaches the book, a change in the book reaches the
# server without an empty or weak If-Match, and the syncs after it take the
# requests given: the next one (which reads no card it wrote), and one with
# nothing to do (1 where the collection's CTag says nothing changed; 2 while
# a card is withheld, as it is asked for again each time).
#   mode | contacts in the book | said by the first sync | requests next, idle
#   | the path the sync is given (the address book's when none)
SERVERS=(
    "noetag|3||3 1"
    "weak|3||3 1"
    "puttagless|3||2 1"
    "sync:1|3||1 1"
    "token500|3||2 2"
    "odd|4||2 1"
    "withhold:404|3|secreta.vcf.*404|2 2"
    "withhold:403|3|secreta.vcf.*403|2 2"
    "readonly|3||2 1|/u/"
)
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:carla\r\nFN:Carla Tres\r\nN:Tres;Carla;;;\r\nTEL:555 3\r\nTEL:777\r\nTEL:888\r\nEND:VCARD\r\n' >"$WORK/carla888.vcf"
for row in "${SERVERS[@]}"; do
    IFS='|' read -r mode contacts said requests at <<<"$row"
    SYNC_AT="http://127.0.0.1:$PORT${at:-/u/book/}"
    control_now "reset -"
    control_now "mode $mode"
    new_book s
    sync_book s >"$WORK/out" 2>&1 || fail "$mode: first sync: $(cat "$WORK/out")"
    [ "$(count s)" -eq "$contacts" ] || fail "$mode: $(count s) contacts, not $contacts: $(cat "$WORK/out")"
    [ -z "$said" ] || grep -q "$said" "$WORK/out" || fail "$mode: no «$said» in: $(cat "$WORK/out")"
    control_now "edit carla.vcf 777"
    sync_book s >"$WORK/out" 2>&1 || fail "$mode: server change: $(cat "$WORK/out")"
    "$BOOK_PROGRAM" --book "$WORK/s/data.vlt" export - 2>/dev/null | grep -q 777 ||
        fail "$mode: the server's change did not reach the book"
    "$BOOK_PROGRAM" --book "$WORK/s/data.vlt" import --replace "$WORK/carla888.vcf" >/dev/null 2>&1
    : >"$WORK/requests.log"
    sync_book s >"$WORK/out" 2>&1 || fail "$mode: book change: $(cat "$WORK/out")"
    card=$(curl -s -u ana:clave "${URL}carla.vcf")
    grep -q 888 <<<"$card" && grep -q 777 <<<"$card" || fail "$mode: the server's card: $card"
    grep -E "if-match=(W/[^ ]*)? ua=" "$WORK/requests.log" && fail "$mode: an empty or weak If-Match was sent"
    taken=""
    for run in next idle; do
        CONTAVIO_DAV_COUNT=1 sync_book s >"$WORK/out" 2>&1 || fail "$mode: $run: $(cat "$WORK/out")"
        taken="$taken${taken:+ }$(sed -n 's/^peticiones: //p' "$WORK/out")"
    done
    [ "$taken" = "$requests" ] || fail "$mode: the syncs after the change took $taken requests, not $requests"
    [ "$(count s)" -eq "$contacts" ] || fail "$mode: in the end $(count s) contacts"
    echo "ok: server with $mode"
done
unset SYNC_AT
# A card withheld while it changed on the server comes in when it is handed
# out again, though the token already covers its change (and though the book
# deleted its contact meanwhile); an edit of it in the book then reaches the
# server.
control_now "reset -"
control_now "mode sync:100"
new_book w
sync_book w >"$WORK/out" 2>&1 || fail "withheld once: first sync: $(cat "$WORK/out")"
control_now "mode withhold:404:carla.vcf"
control_now "edit carla.vcf 999"
sync_book w >"$WORK/out" 2>&1 && grep -q "carla.vcf.*404" "$WORK/out" ||
    fail "withheld once: the card withheld: $(cat "$WORK/out")"
# Deleted in the book meanwhile: a card not seen since it changed stays.
"$BOOK_PROGRAM" --book "$WORK/w/data.vlt" delete Carla Tres >/dev/null 2>&1 || fail "withheld once: delete"
for run in 1 2; do
    sync_book w >"$WORK/out" 2>&1 || fail "withheld once: deleted in the book, sync $run: $(cat "$WORK/out")"
done
curl -sf -o /dev/null -u ana:clave "${URL}carla.vcf" || fail "withheld once: the unseen card was deleted"
control_now "unmode withhold:404:carla.vcf"
sync_book w >"$WORK/out" 2>&1 || fail "withheld once: handed out again: $(cat "$WORK/out")"
"$BOOK_PROGRAM" --book "$WORK/w/data.vlt" export - 2>/dev/null | grep -q 999 ||
    fail "withheld once: the server's change did not reach the book: $(cat "$WORK/out")"
"$BOOK_PROGRAM" --book "$WORK/w/data.vlt" import --replace "$WORK/carla888.vcf" >/dev/null 2>&1
sync_book w >"$WORK/out" 2>&1 || fail "withheld once: the book's edit: $(cat "$WORK/out")"
curl -s -u ana:clave "${URL}carla.vcf" | grep -q 888 || fail "withheld once: the edit is not on the server"
echo "ok: a card withheld once comes in later"
# A listing cut short without end is given up after a few parts.
control_now "reset -"
control_now "mode endless507"
new_book e
: >"$WORK/requests.log"
status=0
sync_book e >"$WORK/out" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "parte tras parte" "$WORK/out" || fail "endless 507: exit $status: $(cat "$WORK/out")"
[ "$(grep -c "^REPORT" "$WORK/requests.log")" -le 40 ] || fail "endless 507: too many parts asked"
echo "ok: a listing cut short without end"
echo "all server accidents passed"
