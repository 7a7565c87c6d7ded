#!/usr/bin/env bash
# Stop during an n-gram update: starts an instance of its own (the demonstration's steps, in a
# temporary directory), indexes generated documents into an n-gram index, then in each round
# starts the update of every document again and stops the instance with `kovsvctl -stop` at a
# seeded moment of the background program's run; starts it again and checks:
#   - the index answers as before the update or after it (the same documents either way: every
#     document once for the shared word, its own document for each own word);
#   - the next update completes, and the index then answers as one built without the stop.
# Then a damaged record (the main n-gram part's header overwritten): searches and updates fail
# with a code, and deleting the index and building it again from its documents mends it.
# A run that ends while the stop is under way puts its n-gram files in place but its kernel copy
# never becomes active; the next update must remove what it left before numbering again.
# Usage: ngram_stop.sh [seed]   (KOV_BUILD_DIR names the build; KOV_NGSTOP_ROUNDS, default 3)
set -euo pipefail
seed=${1:-$RANDOM}
count=1000
rounds=${KOV_NGSTOP_ROUNDS:-3}
# shellcheck source=../../scripts/demo
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/demo"
set -euo pipefail
echo "seed $seed (ngram_stop.sh $seed repeats this run)"
RANDOM=$seed

demo_init
# Documents of a few hundred words each, so that one update lasts a few seconds.
python3 - "$docs" "$count" "$seed" <<'PY'
import random, sys
folder, n, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(seed)
for i in range(1, n + 1):
    words = " ".join("".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(3, 9)))
                     for _ in range(300))
    with open(f"{folder}/d{i}.txt", "w") as f:
        f.write(f"Document {i} shares kovngstop and has its own word uniq{i}.\n{words}\n")
PY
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

# An update after the restart. Its request may meet a run the start began over the requests the
# stopped run left (64, CONFLICTING_TASK_RUNNING), or leave them queued with no run to take them
# ("requests still scheduled"): a later update request takes them up, at most three in all.
update_after_restart() {
  local rc attempt
  for attempt in 1 2 3; do
    rc=0
    kovdemo update DEMO NGSTOP "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
    [ "$rc" = 0 ] && return 0
    grep -q "requests still scheduled\|CONFLICTING_TASK_RUNNING" "$tmp/update.out" || break
    echo "  update request $attempt: $(grep -v "documents indexed$" "$tmp/update.out" | tail -1)"
    sleep 1
  done
  if [ "$rc" != 0 ]; then
    grep -v "documents indexed$" "$tmp/update.out" >&2 || true
    fail "the update after the restart answered $rc"
  fi
}

check_index "after the first update"
# The length of one run over every document, from the program's start to the update's end.
kovdemo update DEMO NGSTOP "$docs" 120 >"$tmp/update.out" 2>&1 &
updater=$!
started_at=$(date +%s%N)
pid=$(background_pid "$updater")
[ -n "$pid" ] && started_at=$(date +%s%N)
wait "$updater" || { cat "$tmp/update.out" >&2; fail "the second update failed"; }
span=$((($(date +%s%N) - started_at) / 1000000))
[ "$span" -gt 100 ] || span=100
echo "  one update runs about $span ms"

for round in $(seq 1 "$rounds"); do
  # A moment within the run: early, in the middle or near its end (the stop's pause lets a run
  # end while the instance stops).
  moment=$((RANDOM % span))
  kovdemo update DEMO NGSTOP "$docs" 120 >"$tmp/stopped.out" 2>&1 &
  updater=$!
  pid=$(background_pid "$updater")
  sleep "$((moment / 1000)).$(printf '%03d' $((moment % 1000)))"
  run kovsvctl -stop "$instance"
  started=0
  wait "$updater" || true
  echo "  round $round: stopped $moment ms into the run${pid:+ of kovsmbck $pid}"
  left=""
  for _ in $(seq 1 40); do
    left=$(leftovers)
    [ -z "$left" ] && break
    sleep 0.25
  done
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
rc=0
kovdemo update DEMO NGSTOP "$docs" 60 >"$tmp/update.out" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "an update of the damaged index answered 0"
echo "  an update of the damaged index: $(tail -1 "$tmp/update.out")"
run kovixdel -s DEMO -x NGSTOP
run kovdemo create DEMO NGSTOP NGRAM "$docs" "${server}idx/NGSTOP/"
run kovdemo update DEMO NGSTOP "$docs" 120
check_index "rebuilt after the damage"
echo "  deleted and built again, the index answers as before"
demo_stop
