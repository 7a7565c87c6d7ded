#!/usr/bin/env bash
# Stop during an n-gram update: starts an instance of its own (the demonstration's steps, in a
# temporary directory) and indexes generated documents into an n-gram index. Each round starts
# the update of every document again and ends it: round 0 kills the background program the
# moment its run has put new n-gram files in place (before its kernel copy becomes active), then
# stops the instance; the other rounds stop it with `kovsvctl -stop` at a seeded moment near the
# end of the run. After the start it checks:
#   - the index answers as before the update or after it (the same documents either way: every
#     document once for the shared word, its own document for each own word);
#   - the next update completes, and the index then answers as one built without the stop.
# Then a damaged record (the main n-gram part's header overwritten): searches and updates fail
# with a code, and deleting the index and building it again from its documents mends it.
# Usage: ngram_stop.sh [seed]   (KOV_BUILD_DIR names the build; KOV_NGSTOP_ROUNDS seeded rounds,
# default 2)
set -euo pipefail
seed=${1:-$RANDOM}
count=1000
rounds=${KOV_NGSTOP_ROUNDS:-2}
# shellcheck source=../../scripts/demo
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/demo"
set -euo pipefail
echo "seed $seed (ngram_stop.sh $seed repeats this run)"
RANDOM=$seed

demo_init
# Documents of a few hundred words each (`words`), so that one update lasts a few seconds.
write_documents() {
  python3 - "$docs" "$count" "$seed" "$1" <<'PY'
import random, sys
folder, n, seed, words = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
r = random.Random(seed)
for i in range(1, n + 1):
    text = " ".join("".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(3, 9)))
                    for _ in range(words))
    with open(f"{folder}/d{i}.txt", "w") as f:
        f.write(f"Document {i} shares kovngstop and has its own word uniq{i}.\n{text}\n")
PY
}
words=600
write_documents "$words"
# An update schedules only the files changed since the index took them: touched, every document
# is indexed again.
touch_documents() { find "$docs" -type f -exec touch {} +; }
demo_start_tcp 2
run kovdemo model DEMO
run kovdemo create DEMO NGSTOP NGRAM "$docs" "${server}idx/NGSTOP/"
run kovdemo update DEMO NGSTOP "$docs" 120

# Every document once for the shared word, each sampled own word its document alone.
check_index() {
  local when=$1 found i
  found=$(kovsrch -s DEMO -x NGSTOP -term kovngstop -max 2000 2>&1) ||
    fail "$when: the search of the shared word failed: $(echo "$found" | tail -3)"
  found=$(echo "$found" | grep -c "Document found" || true)
  [ "$found" = "$count" ] || fail "$when: kovngstop finds $found documents, expected $count"
  for i in 1 $((RANDOM % count + 1)) "$count"; do
    kovsrch -s DEMOTCP -x NGSTOP -term "uniq$i" -max 10 >"$tmp/one.out" 2>&1 || true
    kovdemo check "uniq$i" "d$i.txt" <"$tmp/one.out" >/dev/null ||
      fail "$when: uniq$i does not find d$i.txt alone: $(tail -3 "$tmp/one.out")"
  done
}

# The background program of the instance, looked for without pauses while the update request
# runs; empty when the update ended first.
background_pid() {
  local updater=$1 pid=""
  for _ in $(seq 1 4000); do
    pid=$(pgrep -f -- "kovsmbck .*$tmp" | head -1 || true)
    [ -n "$pid" ] && break
    kill -0 "$updater" 2>/dev/null || break
  done
  echo "$pid"
}

# An update after the restart. Its request may meet the run that the start began over the
# requests the stopped run left (64, CONFLICTING_TASK_RUNNING: it waits for that run's program to
# end), or leave requests queued with no run to take them ("requests still scheduled"): a later
# update request takes them up; at most four requests.
update_after_restart() {
  local rc attempt
  for attempt in 1 2 3 4; do
    rc=0
    kovdemo update DEMO NGSTOP "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
    [ "$rc" = 0 ] && return 0
    grep -q "requests still scheduled\|CONFLICTING_TASK_RUNNING" "$tmp/update.out" || break
    echo "  update request $attempt: $(grep -v "documents indexed$" "$tmp/update.out" | tail -1)" \
      "($(pgrep -fc -- "kovsmbck .*$tmp" || true) background programs)"
    for _ in $(seq 1 600); do
      pgrep -f -- "kovsmbck .*$tmp" >/dev/null || break
      sleep 0.2
    done
  done
  if [ "$rc" != 0 ]; then
    grep -v "documents indexed$" "$tmp/update.out" >&2 || true
    fail "the update after the restart answered $rc"
  fi
}

check_index "after the first update"

# The stop ends the background program after its pause (3 s): the moments are chosen so that the
# end comes from a little before to a little after the run's last steps, where its n-gram files
# are put in place and its kernel copy becomes active. A run shorter than the pause and a margin
# gets documents twice as long (once).
pause=3000
for growth in 0 1; do
  # The length of one run over every document: from the background program's start to its end.
  touch_documents
  kovdemo update DEMO NGSTOP "$docs" 120 >"$tmp/update.out" 2>&1 &
  updater=$!
  started_at=$(date +%s%N)
  pid=$(background_pid "$updater")
  [ -n "$pid" ] && started_at=$(date +%s%N)
  while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
  span=$((($(date +%s%N) - started_at) / 1000000))
  wait "$updater" || { cat "$tmp/update.out" >&2; fail "an update before the stops failed"; }
  echo "  one update of documents of $words words runs about $span ms"
  if [ "$span" -ge $((pause + 500)) ] || [ "$growth" = 1 ]; then break; fi
  words=$((words * 2))
  write_documents "$words"
done

# The narrowest moment: the background program ends (SIGKILL) as soon as its run has put new
# n-gram files in place, before its kernel copy can become active; then the stop. The watcher
# looks at the identities of the index's n-gram files and at the instance's background programs
# without pauses while the update request waits (at most 300 s).
kill_after_ngram_switch() {
  python3 - "$1" "${server}idx/NGSTOP/data" "$tmp" <<'PY'
import os, signal, sys, time
updater, folder, marker = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def files():
    out = {}
    for name in os.listdir(folder):
        if name.startswith("NGSTOP."):
            try:
                st = os.stat(os.path.join(folder, name))
                out[name] = (st.st_ino, st.st_size)
            except FileNotFoundError:
                pass
    return out
def programs():
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if words and words[0].endswith(b"kovsmbck") and any(marker.encode() in w for w in words):
                found.append(int(entry))
    return found
before = files()
end = time.time() + 300
while time.time() < end:
    running = programs()
    if running and files() != before:
        for pid in running:
            os.kill(pid, signal.SIGKILL)
        print(f"killed kovsmbck {running[0]} as its n-gram files changed")
        sys.exit(0)
    if not running:
        try:
            os.kill(updater, 0)
        except ProcessLookupError:
            print("the update ended before a program was seen changing the n-gram files")
            sys.exit(0)
print("no change within 300 s")
PY
}
touch_documents
kovdemo update DEMO NGSTOP "$docs" 120 >"$tmp/stopped.out" 2>&1 &
updater=$!
echo "  round 0: $(kill_after_ngram_switch "$updater")"
run kovsvctl -stop "$instance"
started=0
wait "$updater" || true
run kovsvctl -start "$instance"
started=1
check_index "round 0, after the restart"
update_after_restart
check_index "round 0, after the next update"

for round in $(seq 1 "$rounds"); do
  moment=$((span - pause - 900 + RANDOM % 1300))
  [ "$moment" -ge 0 ] || moment=$((RANDOM % (span > 0 ? span : 1)))
  touch_documents
  kovdemo update DEMO NGSTOP "$docs" 120 >"$tmp/stopped.out" 2>&1 &
  updater=$!
  pid=$(background_pid "$updater")
  sleep "$((moment / 1000)).$(printf '%03d' $((moment % 1000)))"
  run kovsvctl -stop "$instance"
  started=0
  wait "$updater" || true
  echo "  round $round: stopped $moment ms into the run${pid:+ of kovsmbck $pid}"
  left=$(leftovers_after_stop)
  [ -z "$left" ] || fail "left behind after the stop: $left"
  run kovsvctl -start "$instance"
  started=1
  check_index "round $round, after the restart"
  update_after_restart
  check_index "round $round, after the next update"
done
echo "the n-gram index came through $rounds stops during its update"

# A damaged record: the header of the main n-gram part overwritten. Searches and updates answer
# with an error, never with an empty or partial success; the README's step, deleting the index
# and building it again from its documents, brings it back.
demo_stop
key="${server}idx/NGSTOP/data/NGSTOP.KEY"
[ -f "$key" ] || fail "no main n-gram part $key"
printf 'damaged record damaged record damaged record damaged record' |
  dd of="$key" bs=1 seek=0 conv=notrunc status=none
run kovsvctl -start "$instance"
started=1
rc=0
kovsrch -s DEMO -x NGSTOP -term kovngstop -max 2000 >"$tmp/damaged.out" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "a search of the damaged index answered 0: $(grep -c 'Document found' "$tmp/damaged.out") documents"
echo "  a search of the damaged index answers $rc"
# An update of the unchanged tree says that the index is damaged, not that nothing changed.
rc=0
kovdemo update DEMO NGSTOP "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
[ "$rc" != 0 ] && grep -q "the index is damaged" "$tmp/update.out" ||
  fail "an update of the unchanged tree over the damaged index answered $rc: $(cat "$tmp/update.out")"
echo "  an update of the unchanged tree: $(tail -1 "$tmp/update.out")"
rc=0
touch_documents
kovdemo update DEMO NGSTOP "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "an update of the damaged index answered 0"
echo "  an update of the damaged index: $(tail -1 "$tmp/update.out")"
run kovixdel -s DEMO -x NGSTOP
run kovdemo create DEMO NGSTOP NGRAM "$docs" "${server}idx/NGSTOP/"
run kovdemo update DEMO NGSTOP "$docs" 120
check_index "rebuilt after the damage"
echo "  deleted and built again, the index answers as before"
demo_stop
