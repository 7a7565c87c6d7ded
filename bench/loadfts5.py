#!/usr/bin/python3
"""The SQLite FTS5 side of bench/loadbench: P processes run S searches each of one query against a
database made by the peer's fts5_index.py, at once, as the load benchmark's clients do against our
workers. Each search reads the matching rowids (at most 100, as our client reads at most 100 ids).

usage: loadfts5.py DB_FILE PROCESSES SEARCHES QUERY

Prints one line: "fts5 P: <searches/s> searches/s  p50 <ms> ms  p95 <ms> ms  cpu/search <ms> ms
(<n> searches)". The processor time is that of the searching processes' loops (user + system),
the same share of work as our workers' time: FTS5 runs inside its client, with no transport.
Searches/s count from the first search loop's start to the last one's end."""
import os, sqlite3, sys, time


def client(db, searches, query, out):
    con = sqlite3.connect('file:%s?mode=ro' % db, uri=True)
    sql = 'select rowid from fts where fts match ? limit 100'
    con.execute(sql, (query,)).fetchall()  # warm: the first search opens the tables
    times = []
    cpu = time.process_time()
    begin = time.monotonic_ns()
    for _ in range(searches):
        t = time.perf_counter_ns()
        con.execute(sql, (query,)).fetchall()
        times.append((time.perf_counter_ns() - t) // 1000)
    cpu = time.process_time() - cpu
    end = time.monotonic_ns()
    with os.fdopen(out, 'w') as f:
        f.write('%f %d %d\n' % (cpu, begin, end))
        f.write('\n'.join(map(str, times)) + '\n')


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    db, processes, searches, query = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    if processes < 1 or searches < 1:
        sys.exit(__doc__)
    readers = []
    for _ in range(processes):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                client(db, searches, query, w)
            finally:
                os._exit(0)
        os.close(w)
        readers.append((pid, r))
    cpu, times, begins, ends = 0.0, [], [], []
    for pid, r in readers:
        with os.fdopen(r) as f:
            lines = f.read().split()
        _, status = os.waitpid(pid, 0)
        if status != 0 or len(lines) < 3:
            sys.exit('loadfts5: a searching process failed')
        cpu += float(lines[0])
        begins.append(int(lines[1]))
        ends.append(int(lines[2]))
        times += [int(x) for x in lines[3:]]
    # From the first search loop's start to the last one's end: the processes' start-up and the
    # opening of the database stay out, as our clients' sessions are open before they search.
    seconds = (max(ends) - min(begins)) / 1e9
    times.sort()
    n = len(times)
    rank = lambda p: times[max(0, -(-n * p // 100) - 1)]  # nearest rank
    print('fts5 %d: %8.1f searches/s  p50 %7.2f ms  p95 %7.2f ms  cpu/search %.3f ms  (%d searches)'
          % (processes, n / seconds, rank(50) / 1000, rank(95) / 1000, cpu * 1000 / n, n))


main()
