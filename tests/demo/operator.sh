#!/usr/bin/env bash
# An operator's commands on an instance of its own (the demonstration's steps, in a temporary
# directory), one case a run:
#   two_starts              rounds of two `kovsvctl -start` of the stopped instance at once, and of
#                           a start beside a stop: the starts both succeed and leave a running
#                           instance that serves; a start beside a stop leaves the one or the
#                           other whole;
#   stopped_daemon          the engine daemon stopped by SIGSTOP: -status says it is not answering
#                           and names its pid, -start fails and stops nothing, and after SIGCONT
#                           every search finds its documents;
#   appex_without_instance  kovappex where KOVCONFIGSRV holds no instance fails and says why; with
#                           the instance it says what it stopped; with its daemon not running it
#                           says so and exits 0;
#   unreadable_settings     a local search while the instance's settings cannot be read: the
#                           client is told so, not that the running instance is not started;
#   deleted_ngram           an n-gram index searched over TCP/IP, then deleted: after a request
#                           to each worker no worker holds a file of it open;
#   removed_work_folder     an index's work folder removed during an update, then while the
#                           instance is stopped: the reset, and the start, make it again;
#   readonly_index          an index's data folder made read-only (the instance runs as user
#                           65534), the instance started again: searches answer, the refused update
#                           is logged with file and reason;
#   readonly_during_update  an index's data folder made read-only while its update runs (as user
#                           65534): kovdemo, kovfnsta and the diagnostic log name the file and the
#                           system's reason, not an internal error; after the folder is writable
#                           again and the reset, the update indexes;
#   readonly_during_update_tcp
#                           the same with kovdemo and kovfnsta over TCP/IP;
#   readonly_before_update  an index's data folder made read-only before its documents are
#                           scheduled (as user 65534): the refused scheduling request names the
#                           file and the system's reason in kovdemo's line, locally and over TCP/IP;
#                           once the folder is writable again the update indexes;
#   full_disk_ling, full_disk_ngram
#                           the file system of a linguistic or n-gram index (a small tmpfs) is
#                           filled while its update runs: kovdemo, kovfnsta and the log name the
#                           file and "No space left on device"; with room again and the reset the
#                           update indexes (skipped when no file system can be mounted);
#   full_disk_search        the file system of a built linguistic index filled: searches, local
#                           and over TCP/IP, answer (their work files elsewhere); with no room
#                           elsewhere either a search names the full disk (77); with room again
#                           every answer is right (skipped likewise).
# Usage: operator.sh CASE   (KOV_BUILD_DIR names the build)
set -euo pipefail
case_name=${1:?usage: operator.sh two_starts|stopped_daemon|appex_without_instance|unreadable_settings|deleted_ngram|removed_work_folder|readonly_index|readonly_during_update|readonly_during_update_tcp|readonly_before_update|full_disk_ling|full_disk_ngram|full_disk_search}
export KOV_DEMO_GENERATED=0
# Root writes into read-only folders: the read-only cases run as user 65534 (nobody), from a
# copy that user can reach wherever the checkout lies.
if [[ "$case_name" = readonly_* ]] && [ "$(id -u)" = 0 ]; then
  # shellcheck source=../support/otheruser.sh
  source "$(dirname "${BASH_SOURCE[0]}")/../support/otheruser.sh"
  run_as_user 65534 "$0" "$@"
fi
# The full-disk cases mount a small file system of their own: without the right to (not root, or
# no tmpfs in this container) they are skipped (exit code 77, which their test takes as skipped).
case "$case_name" in
full_disk_*)
  probe=$(mktemp -d "${TMPDIR:-/tmp}/kovmount.XXXXXX")
  if ! mount -t tmpfs -o size=64k tmpfs "$probe" 2>/dev/null; then
    rmdir "$probe"
    echo "operator.sh: $case_name skipped: no file system can be mounted here"
    exit 77
  fi
  umount "$probe"
  rmdir "$probe"
  ;;
esac
# shellcheck source=../../scripts/demo
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/demo"
set -euo pipefail
demo_init
demo_documents

# The pid of the instance's `program` (its command line names the instance's directory).
pid_of() { pgrep -f -- "$1 .*$tmp" | head -1 || true; }
pids_of() { pgrep -f -- "$1 .*$tmp" | sort | tr '\n' ' ' || true; }

# The instance over TCP/IP with 2 workers and its document model, and 600 generated documents
# besides the fixed ones (an update of them lasts long enough to be met by a fault).
generated_instance() {
  demo_generated=600
  demo_documents
  demo_start_tcp 2
  run kovdemo model DEMO
}

# The service kovdemo and kovfnsta reach the instance through (DEMO: in their own process).
service=DEMO

# Swaps the two paths of one file system in one step (renameat2 with RENAME_EXCHANGE): neither is
# missing at any moment.
exchange_paths() {
  python3 - "$1" "$2" <<'PY' || fail "cannot swap $1 and $2"
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, os.fsencode(sys.argv[1]), AT_FDCWD, os.fsencode(sys.argv[2]),
                  RENAME_EXCHANGE) != 0:
    sys.exit(os.strerror(ctypes.get_errno()))
PY
}

# Watches for the background program of this instance, from before the update starts: holds it
# (SIGSTOP) as soon as it is there and writes its pid to $tmp/held; ends with nothing written
# once $tmp/giveup is there. It looks through /proc from one process without a pause, since the
# whole run of a small update lasts a few milliseconds, less than a process start (a look
# through pgrep) takes on a loaded machine. $tmp/watching says that it looks.
watch_background_program() {
  rm -f "$tmp/held" "$tmp/giveup" "$tmp/watching"
  python3 - "$tmp" <<'PY' &
import os, signal, sys, time
tmp = sys.argv[1]
instance = tmp.encode()
deadline = time.monotonic() + 300
first = True
while time.monotonic() < deadline and not os.path.exists(tmp + '/giveup'):
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                args = f.read().split(b'\0')
        except OSError:
            continue
        if os.path.basename(args[0]) == b'kovsmbck' and any(instance in a for a in args[1:]):
            try:
                os.kill(int(entry), signal.SIGSTOP)
            except OSError:
                continue
            with open(tmp + '/held.new', 'w') as f:
                f.write(entry)
            os.rename(tmp + '/held.new', tmp + '/held')
            sys.exit(0)
    if first:
        open(tmp + '/watching', 'w').close()
        first = False
sys.exit(1)
PY
  watcher=$!
  for _ in $(seq 1 6000); do
    [ -e "$tmp/watching" ] && return 0
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.01
  done
  fail "the watch for the background program does not start"
}

# Runs the update of index $1 through $service in the background; as soon as its background program is there it is
# held (SIGSTOP), the fault is made (the rest of the arguments, a command) and the program goes on.
# An update that ran whole before its program was seen is run again over changed documents, up
# to three times; one whose program had written its last before it was held is run once more
# over changed documents, into the fault that stays. The update must fail; its output is shown.
update_into_fault() {
  local index=$1 rc=0 background="" updater watcher attempt f
  shift
  for attempt in 1 2 3; do
    watch_background_program
    kovdemo update "$service" "$index" "$docs" 60 >"$tmp/update.out" 2>&1 &
    updater=$!
    while kill -0 "$watcher" 2>/dev/null && kill -0 "$updater" 2>/dev/null; do sleep 0.005; done
    : >"$tmp/giveup"
    wait "$watcher" || true
    background=$(cat "$tmp/held" 2>/dev/null || true)
    [ -n "$background" ] && break
    wait "$updater" || true
    echo "    (the update ended before its program was seen: again over changed documents)"
    for f in "$docs"/gen*.txt; do echo "Changed again $attempt." >>"$f"; done
  done
  [ -n "$background" ] || fail "no background program for the update"
  "$@"
  kill -CONT "$background" 2>/dev/null || true
  wait $updater || rc=$?
  if [ "$rc" = 0 ]; then
    # The program had written its last before it was held: the fault stays, and the next update
    # over changed documents meets it.
    echo "    (the update was through before the fault: again over changed documents)"
    for f in "$docs"/gen*.txt; do echo "Changed once more." >>"$f"; done
    kovdemo update "$service" "$index" "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
  fi
  sed 's/^/    /' "$tmp/update.out"
  [ "$rc" != 0 ] || fail "an update into the fault succeeds"
}

# The failed update of index $1 names the file and the reason (the pattern $2) in kovdemo's line,
# in kovfnsta's cause (when a function stopped: an update that could not even start stopped
# none) and in the log.
fault_is_named() {
  local index=$1 named=$2
  grep -q "$named" "$tmp/update.out" || fail "kovdemo does not name the file and the reason"
  kovfnsta -s "$service" -x "$index" >"$tmp/fnsta.out" 2>&1 || true
  { grep -E "cause|stopped" "$tmp/fnsta.out" || true; } | sed 's/^/    /'
  if grep -q "stopped" "$tmp/fnsta.out"; then
    grep -q "cause.*$named" "$tmp/fnsta.out" || fail "kovfnsta does not name the file and the reason"
  fi
  # kovdemo's own state files, written once the engine's work is done: kovdemo met the fault,
  # and the engine has none to log.
  grep -q "cannot write [^ ]*/kovdemo\.\(tree\|ids\): " "$tmp/update.out" && return 0
  # The log of the process that met the fault: the client's own (local) or the instance's.
  grep -qs "$named" "$KOVCONFIGSRV/kovdiag.log" "${server}kovdiag.log" ||
    fail "the log does not name the file and the reason: $(tail -5 "$KOVCONFIGSRV/kovdiag.log")"
}

# The instance serves: -status is content and a search over TCP/IP finds its documents.
expect_serving() {
  local out rc=0
  out=$(kovsvctl -status "$instance" 2>&1) || rc=$?
  [ "$rc" = 0 ] || fail "-status answers $rc after $1: $out"
  before=$disagreements
  ask DEMOTCP DEMOLING term "(red OR blue) AND car" \
    "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  ask DEMO DEMOLING term "(red OR blue) AND car" \
    "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  [ "$disagreements" = "$before" ] || fail "the searches do not find the documents after $1"
}

# An instance with a linguistic index over the dozen documents.
indexed_instance() {
  demo_start_tcp 2
  run kovdemo model DEMO
  run kovdemo create DEMO DEMOLING LING "$docs" "${server}idx/DEMOLING/" ccsid=850
  run kovdemo update DEMO DEMOLING "$docs" 60
}

case "$case_name" in
two_starts)
  indexed_instance
  for round in 1 2 3; do
    demo_stop
    kovsvctl -start "$instance" >"$tmp/a.out" 2>&1 & a=$!
    kovsvctl -start "$instance" >"$tmp/b.out" 2>&1 & b=$!
    ra=0 rb=0
    wait $a || ra=$?
    wait $b || rb=$?
    started=1
    if [ "$ra" != 0 ] || [ "$rb" != 0 ]; then
      cat "$tmp/a.out" "$tmp/b.out" >&2
      fail "round $round: two starts at once exit with $ra and $rb"
    fi
    grep -q "started" "$tmp/a.out" && grep -q "started" "$tmp/b.out" ||
      fail "round $round: a start does not say the instance started"
    expect_serving "two starts at once (round $round)"
    echo "  round $round: both starts exit 0, the instance serves"
  done
  # A start beside a stop: afterwards the instance runs whole or nothing of it is left.
  kovsvctl -stop "$instance" >"$tmp/a.out" 2>&1 & a=$!
  kovsvctl -start "$instance" >"$tmp/b.out" 2>&1 & b=$!
  wait $a || true
  wait $b || true
  rc=0
  kovsvctl -status "$instance" >"$tmp/s.out" 2>&1 || rc=$?
  if [ "$rc" = 0 ]; then
    expect_serving "a start beside a stop"
    echo "  a start beside a stop: the instance runs whole"
  else
    started=0
    left=$(leftovers_after_stop)
    [ -z "$left" ] || fail "a start beside a stop left: $left ($(cat "$tmp/s.out"))"
    echo "  a start beside a stop: nothing of the instance is left"
  fi
  ;;
stopped_daemon)
  indexed_instance
  daemon=$(pid_of kovsmdem)
  [ -n "$daemon" ] || fail "no engine daemon"
  others="$(pid_of kovcssrv) $(pids_of kovcsclt)"
  kill -STOP "$daemon"
  # On every way out the daemon goes on first, so that the cleanup's stop can end it (the exit
  # code passes on to the cleanup).
  trap 'st=$?; kill -CONT '"$daemon"' 2>/dev/null || true; set +e; (exit $st); cleanup' EXIT
  rc=0
  out=$(kovsvctl -status "$instance" 2>&1) || rc=$?
  echo "$out" | sed 's/^/    /'
  [ "$rc" != 0 ] || fail "-status of a stopped daemon exits 0"
  grep -q "not answering" <<<"$out" && grep -q "$daemon" <<<"$out" ||
    fail "-status does not say that the daemon $daemon is not answering"
  grep -q "ended without a stop" <<<"$out" && fail "-status takes the live daemon for dead"
  rc=0
  out=$(kovsvctl -start "$instance" 2>&1) || rc=$?
  echo "$out" | sed 's/^/    /'
  [ "$rc" != 0 ] || fail "-start over a daemon that does not answer exits 0"
  grep -q "$daemon" <<<"$out" || fail "-start does not name the daemon $daemon"
  for p in $daemon $others; do
    kill -0 "$p" 2>/dev/null || fail "-start ended process $p of the live instance"
  done
  kill -CONT "$daemon"
  expect_serving "SIGCONT"
  [ "$(pid_of kovsmdem)" = "$daemon" ] || fail "the engine daemon was replaced"
  echo "  the stopped daemon was reported with its pid and left running; the index answers"
  ;;
appex_without_instance)
  rc=0
  out=$(KOVCONFIGSRV=$tmp/srv kovappex 2>&1) || rc=$?
  echo "    $out"
  [ "$rc" != 0 ] || fail "kovappex without an instance exits 0"
  grep -q "kovsrv.ini" <<<"$out" || fail "kovappex does not say why it stopped nothing"
  demo_start_tcp 2
  daemon=$(pid_of kovsmdem)
  rc=0
  out=$(KOVCONFIGSRV=$server kovappex 2>&1) || rc=$?
  echo "    $out"
  [ "$rc" = 0 ] || fail "kovappex with an instance exits $rc"
  grep -q "stopped" <<<"$out" && grep -q "$daemon" <<<"$out" ||
    fail "kovappex does not say that it stopped the daemon $daemon"
  for _ in $(seq 1 50); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$daemon" 2>/dev/null && fail "the daemon $daemon still runs"
  # The daemon not running: nothing to stop, as asked (exit code 0), and said so.
  rc=0
  out=$(KOVCONFIGSRV=$server kovappex 2>&1) || rc=$?
  echo "    $out"
  [ "$rc" = 0 ] && grep -q "not running" <<<"$out" ||
    fail "kovappex with the daemon not running exits $rc: $out"
  echo "  kovappex says why it stops nothing, and what it stopped"
  ;;
unreadable_settings)
  # The settings file is put out of reach while the instance runs (a directory in its place:
  # the daemon sees it is there, nobody can read it as a file).
  # The two swap places in one step (the daemon that finds no settings file at all ends, and a
  # loaded machine may let it look between a move and a mkdir).
  indexed_instance
  mkdir "$tmp/kovsrv.ini.kept"
  exchange_paths "$server/kovsrv.ini" "$tmp/kovsrv.ini.kept"
  rc=0
  kovsrch -s DEMO -x DEMOLING -term car -max 100 >"$tmp/search.out" 2>&1 || rc=$?
  exchange_paths "$server/kovsrv.ini" "$tmp/kovsrv.ini.kept"
  sed 's/^/    /' "$tmp/search.out"
  [ "$rc" != 0 ] || fail "a search without the instance's settings succeeds"
  grep -q "not started" "$tmp/search.out" && fail "the running instance is said not to be started"
  grep -q "settings" "$tmp/search.out" || fail "the search does not say the settings cannot be read"
  kovsvctl -status "$instance" >/dev/null || fail "the instance does not run on"
  echo "  the client is told the instance's settings cannot be read"
  ;;
deleted_ngram)
  # Searches over TCP/IP leave the workers holding the n-gram index's files; after its deletion
  # and a request to each worker, no worker holds any of them.
  demo_start_tcp 2
  run kovdemo model DEMO
  run kovdemo create DEMO DEMONGR NGRAM "$docs" "${server}idx/DEMONGR/" ccsid=850
  run kovdemo update DEMO DEMONGR "$docs" 60
  both() {  # the command twice at once, so that each worker gets one
    ("$@" >/dev/null 2>&1 || true) & ("$@" >/dev/null 2>&1 || true)
    wait
  }
  for _ in 1 2 3; do both kovsrch -s DEMOTCP -x DEMONGR -term car -max 10; done
  held() {
    local w
    for w in $(pids_of kovcsclt); do ls -l "/proc/$w/fd" 2>/dev/null | grep -F "${server}idx/DEMONGR" || true; done
  }
  [ -n "$(held)" ] || echo "  (no worker holds the index's files after its searches)"
  run kovixdel -s DEMOTCP -x DEMONGR
  for _ in 1 2 3; do both kovixsta -s DEMOTCP -x DEMONGR; done
  left=$(held)
  [ -z "$left" ] || fail "the workers hold the deleted index's files: $left"
  echo "  no worker holds a file of the deleted n-gram index"
  ;;
removed_work_folder)
  # The index's work folder removed while its update runs: the reset makes it again and the next
  # update indexes; removed while the instance is stopped: the start makes it again.
  generated_instance
  work="${server}idx/DEMOPREC/work"
  run kovdemo create DEMO DEMOPREC PREC "$docs" "${server}idx/DEMOPREC/" ccsid=850
  [ -d "$work" ] || fail "no work folder $work"
  kovdemo update DEMO DEMOPREC "$docs" 120 >"$tmp/update.out" 2>&1 & updater=$!
  for _ in $(seq 1 500); do
    [ -n "$(pid_of kovsmbck)" ] && break
    sleep 0.01
  done
  # The running update may write into the folder while it goes: remove until it is gone.
  for _ in $(seq 1 50); do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.01
  done
  [ ! -d "$work" ] || fail "the work folder could not be removed during the update"
  wait $updater || echo "  the update during which the work folder went: $(tail -1 "$tmp/update.out")"
  run kovixctl -s DEMO -x DEMOPREC -reset
  run kovdemo update DEMO DEMOPREC "$docs" 120
  [ -d "$work" ] || fail "the reset did not make the work folder again"
  ask DEMO DEMOPREC term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  demo_stop
  rm -rf "$work"
  run kovsvctl -start "$instance"
  started=1
  [ -d "$work" ] || fail "the start did not make the work folder again"
  run kovdemo update DEMO DEMOPREC "$docs" 120
  ask DEMO DEMOPREC term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  [ "$disagreements" = 0 ] || fail "the index does not answer after its work folder was made again"
  echo "  the reset and the start make a removed work folder again; the updates index"
  ;;
readonly_index)
  # The index's data folder and files made read-only: after a start every search answers from
  # the index; an update fails and the diagnostic log names the file and the system's reason.
  indexed_instance
  # On every way out the folders are made writable again first, so that the cleanup removes
  # them (the exit code passes on to the cleanup).
  trap 'st=$?; chmod -R u+w "${server}idx" 2>/dev/null; set +e; (exit $st); cleanup' EXIT
  chmod -R a-w "${server}idx/DEMOLING/data"
  # A start while it is read-only: the index's administration data is read from its files.
  demo_stop
  run kovsvctl -start "$instance"
  started=1
  ask DEMO DEMOLING term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  ask DEMOTCP DEMOLING term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  [ "$disagreements" = 0 ] || fail "a read-only index is not searched: $(grep -A12 "Thu\|Fri\|Sat\|Sun\|Mon\|Tue\|Wed" "$KOVCONFIGSRV/kovdiag.log" | grep -E "function:|Error ID|G_" | head -30)"
  # The whole index folder read-only, its work folder too: a search puts its work files in a
  # private folder of its own, and answers.
  chmod -R a-w "${server}idx/DEMOLING"
  ask DEMO DEMOLING term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  ask DEMOTCP DEMOLING term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  ask DEMO DEMOLING term "car AND NOT red" "blue-car.html green-car.rtf news2.xml"
  [ "$disagreements" = 0 ] || fail "an index whose work folder is read-only is not searched"
  left=$(find "${TMPDIR:-/tmp}/" -maxdepth 1 -name 'kovwork.*' -user "$(id -u)" 2>/dev/null)
  [ -z "$left" ] || fail "the searches left their private work folders: $left"
  chmod -R u+w "${server}idx/DEMOLING"
  chmod -R a-w "${server}idx/DEMOLING/data"
  touch "$docs/red-car.txt"
  kovdemo update DEMO DEMOLING "$docs" 60 >"$tmp/update.out" 2>&1 && fail "an update of a read-only index succeeds"
  grep -q "kovadmtb.*Permission denied" "$KOVCONFIGSRV/kovdiag.log" ||
    fail "the log does not name the file and the reason: $(tail -3 "$KOVCONFIGSRV/kovdiag.log")"
  grep -q "G_AT_INV_VERSION" "$KOVCONFIGSRV/kovdiag.log" && fail "a refused write is logged as a bad version"
  chmod -R u+w "${server}idx/DEMOLING"
  run kovixctl -s DEMO -x DEMOLING -reset
  run kovdemo update DEMO DEMOLING "$docs" 60
  echo "  a read-only index answers its searches; the refused update is logged with file and reason"
  ;;
readonly_during_update | readonly_during_update_tcp)
  # The data folder of the index goes read-only while the background program runs its update:
  # the program is held (SIGSTOP) as soon as it is there, the folder and its files are made
  # read-only, and it goes on. Wherever the update then meets the refusal, its failure names the
  # file below the data folder and "Permission denied" - in kovdemo's line, in kovfnsta's cause
  # and in the log - and no internal error (G_UP...) is what the operator is told; over TCP/IP the
  # service sends the cause it keeps with the function status.
  [ "$case_name" = readonly_during_update ] || service=DEMOTCP
  generated_instance
  data="${server}idx/DEMOLING/data"
  run kovdemo create DEMO DEMOLING LING "$docs" "${server}idx/DEMOLING/" ccsid=850
  trap 'st=$?; chmod -R u+w "${server}idx" 2>/dev/null; set +e; (exit $st); cleanup' EXIT
  update_into_fault DEMOLING chmod -R a-w "$data"
  fault_is_named DEMOLING "$data/[^ ]* E[A-Z]* Permission denied"
  grep -q "G_UP[0-9]" "$tmp/update.out" && fail "kovdemo reports an internal error"
  # Once the folder is writable and the functions reset, the update indexes every document.
  chmod -R u+w "$data"
  run kovixctl -s DEMO -x DEMOLING -reset
  run kovdemo update DEMO DEMOLING "$docs" 120
  ask DEMO DEMOLING term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  [ "$disagreements" = 0 ] || fail "the index does not answer after the read-only folder"
  echo "  the update into a read-only folder names the file and the reason ($service); the reset mends it"
  ;;
readonly_before_update)
  # The data folder of a new index is read-only before anything is scheduled: the service refuses
  # the scheduling request (its request queue or administration file cannot be written), and
  # kovdemo names the file below the data folder and "Permission denied" through either service,
  # not the bare return code.
  demo_start_tcp 2
  run kovdemo model DEMO
  data="${server}idx/DEMOLING/data"
  run kovdemo create DEMO DEMOLING LING "$docs" "${server}idx/DEMOLING/" ccsid=850
  trap 'st=$?; chmod -R u+w "${server}idx" 2>/dev/null; set +e; (exit $st); cleanup' EXIT
  chmod -R a-w "$data"
  for service in DEMO DEMOTCP; do
    rc=0
    kovdemo update "$service" DEMOLING "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
    sed 's/^/    /' "$tmp/update.out"
    [ "$rc" != 0 ] || fail "$service: an update into a read-only folder succeeds"
    grep -q "cannot be scheduled: .*$data/[^ ]* E[A-Z]* Permission denied" "$tmp/update.out" ||
      fail "$service: kovdemo does not name the file and the reason"
  done
  # Once the folder is writable the update indexes every document.
  chmod -R u+w "$data"
  run kovdemo update DEMO DEMOLING "$docs" 60
  ask DEMOTCP DEMOLING term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  [ "$disagreements" = 0 ] || fail "the index does not answer after the read-only folder"
  echo "  a scheduling request refused by a read-only folder names the file and the reason"
  ;;
full_disk_ling | full_disk_ngram)
  # The index's folder is a tmpfs of 16 MB; while the background program of the update is held
  # (SIGSTOP) a filler takes every free byte, then the update goes on into the full file system.
  if [ "$case_name" = full_disk_ling ]; then type=LING; else type=NGRAM; fi
  generated_instance
  folder="${server}idx/DEMOFULL"
  mkdir -p "$folder"
  mount -t tmpfs -o size=16m,mode=0700 tmpfs "$folder" || fail "the tmpfs cannot be mounted"
  trap 'st=$?; stop_instance; umount -l "'"$folder"'" 2>/dev/null; set +e; (exit $st); cleanup' EXIT
  run kovdemo create DEMO DEMOFULL $type "$docs" "$folder/" ccsid=850
  fill() { dd if=/dev/zero of="$folder/filler" bs=64k 2>/dev/null || true; }
  update_into_fault DEMOFULL fill
  fault_is_named DEMOFULL "$folder/[^ ]* ENOSPC No space left on device"
  rm -f "$folder/filler"
  run kovixctl -s DEMO -x DEMOFULL -reset
  run kovdemo update DEMO DEMOFULL "$docs" 120
  ask DEMO DEMOFULL term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  [ "$disagreements" = 0 ] || fail "the index does not answer once the file system has room again"
  echo "  the update into a full file system names the file and the reason; with room it indexes"
  ;;
full_disk_search)
  # The index's folder is a tmpfs of 16 MB that a filler takes whole once the index is built:
  # searches, local and over TCP/IP, answer (their work files in a private folder elsewhere) or
  # name the full disk; with room again every answer is right.
  generated_instance
  folder="${server}idx/DEMOFULL"
  mkdir -p "$folder"
  mount -t tmpfs -o size=16m,mode=0700 tmpfs "$folder" || fail "the tmpfs cannot be mounted"
  trap 'st=$?; stop_instance; umount -l "'"$folder"'" 2>/dev/null; set +e; (exit $st); cleanup' EXIT
  run kovdemo create DEMO DEMOFULL LING "$docs" "$folder/" ccsid=850
  run kovdemo update DEMO DEMOFULL "$docs" 120
  dd if=/dev/zero of="$folder/filler" bs=64k 2>/dev/null || true
  for service in DEMO DEMOTCP; do
    ask "$service" DEMOFULL term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
    ask "$service" DEMOFULL term "car AND NOT red" "blue-car.html green-car.rtf news2.xml"
  done
  [ "$disagreements" = 0 ] || fail "a search over a full file system does not answer: $(grep -E "function:|Error ID|G_|ENOSPC" "$KOVCONFIGSRV/kovdiag.log" | tail -30)"
  left=$(find "${TMPDIR:-/tmp}/" -maxdepth 1 -name 'kovwork.*' -user "$(id -u)" 2>/dev/null)
  [ -z "$left" ] || fail "the searches left their private work folders: $left"
  # With no room elsewhere either ($TMPDIR on the same full file system) a search names the full
  # disk: 77 (IO_PROBLEM), and the log names the file and the system's reason.
  rc=0
  TMPDIR="$folder" kovsrch -s DEMO -x DEMOFULL -term "red" -max 10 >"$tmp/full.out" 2>&1 || rc=$?
  sed 's/^/    /' "$tmp/full.out" | grep -E "error|code" || true
  [ "$rc" = 77 ] || fail "a search with no room for its work files answers $rc, not 77 (IO_PROBLEM)"
  grep -q "$folder/[^ ]* ENOSPC No space left on device" "$KOVCONFIGSRV/kovdiag.log" ||
    fail "the log does not name the full disk: $(grep -E "Error ID|G_" "$KOVCONFIGSRV/kovdiag.log" | tail -6)"
  rm -f "$folder/filler"
  ask DEMO DEMOFULL term "(red OR blue) AND car" "red-car.txt blue-car.html mixed.txt news1.xml news2.xml"
  ask DEMOTCP DEMOFULL term "car AND NOT red" "blue-car.html green-car.rtf news2.xml"
  [ "$disagreements" = 0 ] || fail "the index does not answer once the file system has room again"
  echo "  searches over a full file system answer; with room again too"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
demo_stop
left=$(leftovers_after_stop)
[ -z "$left" ] || fail "left behind after the stop: $left"
echo "operator case $case_name holds"
