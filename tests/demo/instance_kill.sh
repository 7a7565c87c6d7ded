#!/usr/bin/env bash
# Kill and recover: starts an instance of its own (the demonstration's steps, in a temporary
# directory), schedules a few hundred generated documents, kills one process of the instance with
# SIGKILL at a seeded moment of the update, and checks that the instance recovers:
#   - daemon (kovsmdem) or communication server (kovcssrv): stop leaves no process and no named
#     object of the instance, the next start succeeds;
#   - background program (kovsmbck): the update goes on without a restart and without a new
#     update request: a program killed before its update has started is replaced by the update
#     request it serves (which still answers 0), one killed later by the status call that
#     notices the death;
# and then that every document is indexed exactly once (one hit each for its own word, as many
# hits as documents for the shared word).
# Usage: instance_kill.sh kovsmdem|kovsmbck|kovcssrv [seed]   (KOV_BUILD_DIR names the build)
set -euo pipefail
victim=${1:?usage: instance_kill.sh kovsmdem|kovsmbck|kovcssrv [seed]}
seed=${2:-$RANDOM}
count=300
# shellcheck source=../../scripts/demo
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/demo"
set -euo pipefail
echo "victim $victim, seed $seed (instance_kill.sh $victim $seed repeats this run)"
RANDOM=$seed

demo_init
# A batch of `count` new documents; `total` counts all written so far.
total=0
write_batch() {
  local i
  for i in $(seq $((total + 1)) $((total + count))); do
    printf 'Document %s shares kovkill and has its own word uniq%s.\nA second line fills the buffers.\n' \
      "$i" "$i" >"$docs/d$i.txt"
  done
  total=$((total + count))
}
write_batch
demo_start_tcp 2
run kovdemo model DEMO
run kovdemo create DEMO KILLIDX PREC "$docs" "${server}idx/KILLIDX/"

# The victim's pid (its command line names the instance's directory), then a seeded delay.
# A background program lives for a fraction of a second: it is looked for without pauses and
# killed within 100 ms (while it starts, before or after its update has started, or while it
# indexes); the daemon and the communication server within 300 ms. On a loaded machine a whole
# background program can live between two looks: its update then ends indexed, and another
# batch of documents gives the next program (three tries).
pid=""
for attempt in 1 2 3; do
  kovdemo update DEMO KILLIDX "$docs" 120 >"$tmp/update.out" 2>&1 &
  updater=$!
  for _ in $(seq 1 2000); do
    pid=$(pgrep -f -- "$victim .*$tmp" | head -1 || true)
    [ -n "$pid" ] && break
    kill -0 "$updater" 2>/dev/null || break
  done
  [ -n "$pid" ] && break
  if ! wait "$updater" || [ "$victim" != kovsmbck ] || [ "$attempt" = 3 ]; then
    cat "$tmp/update.out" >&2
    fail "no $victim of the instance appeared"
  fi
  echo "  the $victim of update $attempt ended before it was seen; another batch"
  write_batch
done
if [ "$victim" = kovsmbck ]; then sleep "0.0$((RANDOM % 10))"; else sleep "0.$((RANDOM % 3))$((RANDOM % 10))"; fi
kill -9 "$pid" 2>/dev/null || echo "  $victim $pid had ended already"
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
echo "  killed $victim $pid"
update_rc=0
wait "$updater" || update_rc=$?
if [ "$victim" = kovsmbck ] && [ "$update_rc" != 0 ]; then
  cat "$tmp/update.out" >&2
  fail "the update did not go on after its background program was killed"
fi

# Stop: nothing of the instance may be left, whatever died.
run kovsvctl -stop "$instance"
started=0
left=$(leftovers_after_stop)
[ -z "$left" ] || fail "left behind after the stop: $left"
echo "  stop left nothing behind"

run kovsvctl -start "$instance"
started=1
run kovdemo update DEMO KILLIDX "$docs" 120

# Each document once: the shared word finds all of them, each own word exactly its document.
found=$(kovsrch -s DEMO -x KILLIDX -term kovkill -max 1000 | grep -c "Document found" || true)
[ "$found" = "$total" ] || fail "kovkill finds $found documents, expected $total"
for i in 1 $((total / 2)) "$total"; do
  kovsrch -s DEMOTCP -x KILLIDX -term "uniq$i" -max 10 >"$tmp/one.out" 2>&1 || true
  kovdemo check "uniq$i" "d$i.txt" <"$tmp/one.out" || fail "uniq$i does not find d$i.txt alone"
done
demo_stop
echo "instance recovered from the killed $victim"
