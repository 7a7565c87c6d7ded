# The measurement of our side shared by bench/loadbench and bench/xapianbench (sourced after
# scripts/demo, whose instance it drives).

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

# One measurement of ours: restarts the instance with `workers` workers (the pool stays at that
# count), lets each worker search KOV_LOAD_WARMUP times (2000), then `clients` kovloadbench clients run `searches`
# searches each of `query` on `index` over DEMOTCP, beginning together once all have loaded.
# Prints "workers W: <searches/s> searches/s  p50 <ms> ms  p95 <ms> ms  cpu/search: server <ms>
# ms, client <ms> ms  (<n> searches)  found <n>". The seconds run from the first client's session
# start to the last one's end; the server's processor time is that of all the instance's
# processes over the run.
ours_load() {
  local workers=$1 clients=$2 searches=$3 index=$4 query=$5 w c p pids failed cpu_before cpu_after
  local warmup=${KOV_LOAD_WARMUP:-2000}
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
  cpu_before=$(instance_cpu)
  local start
  start=$(python3 -c "import time; print(time.monotonic_ns() + (200 + 25 * $clients) * 1000000)")
  pids=()
  rm -f "$tmp"/client*.out
  for c in $(seq 1 "$clients"); do
    KOV_LOAD_START=$start kovloadbench DEMOTCP "$index" "$searches" "$query" >"$tmp/client$c.out" 2>&1 &
    pids+=($!)
  done
  failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  cpu_after=$(instance_cpu)
  if [ "$failed" != 0 ]; then
    cat "$tmp"/client*.out >&2
    fail "$failed clients failed with $workers workers"
  fi
  cat "$tmp"/client*.out | grep -v '^searches' | sort -n >"$tmp/times"
  local client_cpu span found
  client_cpu=$(cat "$tmp"/client*.out | awk '/^searches/ { s += $6 } END { print s + 0 }')
  found=$(awk '/^searches/ { print $4; exit }' "$tmp/client1.out")
  # From the first session's start to the last one's end (monotonic nanoseconds).
  span=$(cat "$tmp"/client*.out | awk '/^searches/ {
      if (first == "" || $8 < first) first = $8
      if (last == "" || $10 > last) last = $10
    } END { printf "%.0f", last - first }')
  load_figures "$tmp/times" "$span" | awk -v workers="$workers" -v server=$((cpu_after - cpu_before)) \
    -v client="$client_cpu" -v found="$found" '{
      printf "workers %d: %8.1f searches/s  p50 %7.2f ms  p95 %7.2f ms  cpu/search: server %.3f ms, client %.3f ms  (%d searches)  found %d\n",
             workers, $1, $2, $3, server / 1e6 / $4, client / 1000 / $4, $4, found
    }'
}
