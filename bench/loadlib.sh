# The measurement of our side shared by bench/loadbench and bench/xapianbench (sourced after
# scripts/demo, whose instance it drives).

loadlib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The processor time (nanoseconds run, from the scheduler's record) of the instance's processes
# so far: exact where clock ticks would count a short search in tens of milliseconds.
instance_cpu() {
  local p total=0 ns
  for p in $(instance_pids); do
    ns=$(cut -d' ' -f1 "/proc/$p/schedstat" 2>/dev/null) || continue
    [ -n "$ns" ] && total=$((total + ns))
  done
  echo "$total"
}

# The memory the instance's processes hold now: "<rss MB> <pss MB> <distinct MB>" (procmemory.py:
# the sums of their resident and of their proportional sets, and the pages resident in any of
# them counted once, "n/a" where the system hides page frames from this user).
instance_memory() {
  # shellcheck disable=SC2046
  python3 "$loadlib_dir/procmemory.py" $(instance_pids)
}

# Nearest-rank percentiles and rates of the search times in microseconds (one a line, sorted) in
# file $1: prints "<searches/s> <p50 ms> <p95 ms> <n>" for a span of $2 nanoseconds.
load_figures() {
  awk -v ns="$2" '
    { t[NR] = $1 }
    END {
      r50 = int(NR * 0.50); if (r50 < NR * 0.50) r50++
      r95 = int(NR * 0.95); if (r95 < NR * 0.95) r95++
      p50 = t[r50 > 0 ? r50 : 1]; p95 = t[r95 > 0 ? r95 : 1]
      printf "%.1f %.3f %.3f %d\n", NR / (ns / 1e9), p50 / 1000, p95 / 1000, NR
    }' "$1"
}

# Waits up to a minute until the directory $1 holds $2 files named $3.* while the clients (pids
# in the rest) live; fails when one of them ended early.
await_marks() {
  local dir=$1 count=$2 prefix=$3 p
  shift 3
  for _ in $(seq 1 6000); do
    [ "$(find "$dir" -maxdepth 1 -name "$prefix.*" | wc -l)" -ge "$count" ] && return 0
    for p in "$@"; do kill -0 "$p" 2>/dev/null || { cat "$tmp"/client*.out >&2; fail "a client ended early"; }; done
    sleep 0.01
  done
  fail "the clients did not get $prefix"
}

# One measurement of ours: restarts the instance with `workers` workers (the pool stays at that
# count), lets each worker search KOV_LOAD_WARMUP times (2000), then `clients` kovloadbench clients
# begin their sessions, open `index` over DEMOTCP and search once, then run `searches` searches
# each of `query`, all beginning together (kovloadbench's KOV_LOAD_SYNC).
# Prints "workers W: <searches/s> searches/s  p50 <ms> ms  p95 <ms> ms  cpu/search: server <ms>
# ms, client <ms> ms  (<n> searches)  found <n>  memory: rss <MB> MB, pss <MB> MB, distinct <MB> MB", the memory
# that of the instance's processes (instance_memory) once every client has searched, its
# conversation still open (every worker has searched KOV_LOAD_WARMUP times and more before). The seconds run from the first client's first
# search to the last one's last; the server's processor time is that of all the instance's
# processes from the moment every client is ready to the moment every one has searched, before
# any ends its session (as the peers' are read: their connections are made and used once before,
# and ended after).
ours_load() {
  local workers=$1 clients=$2 searches=$3 index=$4 query=$5 w c p pids failed cpu_before cpu_after
  local warmup=${KOV_LOAD_WARMUP:-2000} sync="$tmp/sync"
  demo_stop
  demo_start_tcp "$workers" "$workers"
  # Searches first from as many clients at once as there are workers: a worker serves one
  # conversation at a time, so conversations that overlap land on different workers and every
  # worker has opened the index once.
  pids=()
  for w in $(seq 1 "$workers"); do
    kovloadbench DEMOTCP "$index" "$warmup" "$query" >"$tmp/warmup$w.out" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do
    wait "$p" || { cat "$tmp"/warmup*.out >&2; fail "a search of $index over DEMOTCP fails"; }
  done
  rm -rf "$sync" "$tmp"/client*.out
  mkdir -m 0700 "$sync"
  pids=()
  for c in $(seq 1 "$clients"); do
    KOV_LOAD_SYNC=$sync kovloadbench DEMOTCP "$index" "$searches" "$query" >"$tmp/client$c.out" 2>&1 &
    pids+=($!)
  done
  await_marks "$sync" "$clients" ready "${pids[@]}"
  cpu_before=$(instance_cpu)
  python3 -c "import time; print(time.monotonic_ns() + 20000000)" >"$sync/go.new"
  mv "$sync/go.new" "$sync/go"
  await_marks "$sync" "$clients" done "${pids[@]}"
  cpu_after=$(instance_cpu)
  local memory
  memory=$(instance_memory)
  : >"$sync/end"
  failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  if [ "$failed" != 0 ]; then
    cat "$tmp"/client*.out >&2
    fail "$failed clients failed with $workers workers"
  fi
  cat "$tmp"/client*.out | grep -v '^searches' | sort -n >"$tmp/times"
  local client_cpu span found
  client_cpu=$(cat "$tmp"/client*.out | awk '/^searches/ { s += $6 } END { print s + 0 }')
  found=$(awk '/^searches/ { print $4; exit }' "$tmp/client1.out")
  # From the first client's first search to the last one's last (monotonic nanoseconds).
  span=$(cat "$tmp"/client*.out | awk '/^searches/ {
      if (first == "" || $8 < first) first = $8
      if (last == "" || $10 > last) last = $10
    } END { printf "%.0f", last - first }')
  load_figures "$tmp/times" "$span" | awk -v workers="$workers" -v server=$((cpu_after - cpu_before)) \
    -v client="$client_cpu" -v found="$found" -v memory="$memory" '{
      split(memory, m, " ")
      printf "workers %d: %8.1f searches/s  p50 %7.2f ms  p95 %7.2f ms  cpu/search: server %.3f ms, client %.3f ms  (%d searches)  found %d  memory: rss %.1f MB, pss %.1f MB, distinct %s MB\n",
             workers, $1, $2, $3, server / 1e6 / $4, client / 1000 / $4, $4, found, m[1], m[2], m[3]
    }'
}
