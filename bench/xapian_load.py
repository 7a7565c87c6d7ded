#!/usr/bin/python3
"""The Xapian side of bench/xapianbench: P client processes, each holding one remote connection
to xapian-tcpsrv, run S searches each of one query at once, as kovloadbench's clients do against
our workers. Each search asks for every match (the whole result list crosses the connection, as
ours does); the matches are counted, not walked in Python, so the client's own language costs the
peer nothing.

usage: xapian_load.py HOST PORT SERVER_PID PROCESSES SEARCHES QUERY

The query is read by Xapian's query parser, AND as the default operator; a text in double quotes
is a phrase. Prints one line: "xapian P: <searches/s> searches/s  p50 <ms> ms  p95 <ms> ms
found <n>  client cpu/search <ms> ms  server cpu/search <ms> ms  (<n> searches)  memory: rss <MB> MB,
pss <MB> MB, distinct <MB> MB", the memory that of the server and its connection processes once
every search is done, the connections still open (procmemory.py: sums of resident and of
proportional sets, and the pages resident in any of them counted once). Searches/s count
from the first search loop's start to the last one's end; the clients begin together, once all
have connected and searched once. The server's processor time is that of its connection processes
(children of SERVER_PID, xapian-tcpsrv) from the start to the end of the searches, read while
the connections are still open."""
import os, sys, time

import xapian

sys.dont_write_bytecode = True  # the checkout may be read-only
import procmemory  # noqa: E402


def server_ns(server_pid):
    """Processor time (nanoseconds run, from the scheduler's record) of the server's connection
    processes now."""
    total = 0
    try:
        children = open('/proc/%d/task/%d/children' % (server_pid, server_pid)).read().split()
    except OSError:
        return 0
    for pid in children:
        try:
            total += int(open('/proc/%s/schedstat' % pid).read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total


def server_memory(server_pid):
    """The memory the server's processes (SERVER_PID and its connection processes) hold now, as
    procmemory.memory gives it."""
    try:
        pids = [str(server_pid)] + open('/proc/%d/task/%d/children' % (server_pid, server_pid)).read().split()
    except OSError:
        return 0.0, 0.0, None
    return procmemory.memory(pids)


def client(host, port, searches, query, up, down):
    db = xapian.remote_open(host, port)
    qp = xapian.QueryParser()
    qp.set_default_op(xapian.Query.OP_AND)
    q = qp.parse_query(query, xapian.QueryParser.FLAG_PHRASE | xapian.QueryParser.FLAG_BOOLEAN)
    enquire = xapian.Enquire(db)
    enquire.set_query(q)
    enquire.set_weighting_scheme(xapian.BoolWeight())
    every = db.get_doccount()
    found = enquire.get_mset(0, every).size()  # warm: the first search opens the tables
    os.write(up, b'ready\n')
    start_ns = int(os.read(down, 64).split()[1])
    while time.monotonic_ns() < start_ns:
        time.sleep(0.0005)
    times = []
    cpu = time.process_time()
    begin = time.monotonic_ns()
    for _ in range(searches):
        t = time.perf_counter_ns()
        found = enquire.get_mset(0, every).size()
        times.append((time.perf_counter_ns() - t) // 1000)
    cpu = time.process_time() - cpu
    end = time.monotonic_ns()
    os.write(up, ('%f %d %d %d\n' % (cpu, begin, end, found)).encode()
             + ('\n'.join(map(str, times)) + '\n').encode())
    os.close(up)
    os.read(down, 64)  # the connection stays open until the server's time has been read
    db.close()


def main():
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    host, port, server_pid, processes, searches, query = (
        sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    if processes < 1 or searches < 1:
        sys.exit(__doc__)
    clients = []
    for _ in range(processes):
        up_r, up_w = os.pipe()
        down_r, down_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(up_r)
            os.close(down_w)
            code = 1
            try:
                client(host, port, searches, query, up_w, down_r)
                code = 0
            finally:
                os._exit(code)
        os.close(up_w)
        os.close(down_r)
        clients.append((pid, os.fdopen(up_r, 'rb'), down_w))
    for _, up, _ in clients:
        if up.readline() != b'ready\n':
            sys.exit('xapian_load: a searching process failed')
    ns = server_ns(server_pid)
    start_ns = time.monotonic_ns() + 50 * 1000000
    for _, _, down in clients:
        os.write(down, b'start %d\n' % start_ns)
    cpu, times, begins, ends, found = 0.0, [], [], [], 0
    for _, up, _ in clients:
        lines = up.read().split()
        if len(lines) < 4:
            sys.exit('xapian_load: a searching process failed')
        cpu += float(lines[0])
        begins.append(int(lines[1]))
        ends.append(int(lines[2]))
        found = int(lines[3])
        times += [int(x) for x in lines[4:]]
    ns = server_ns(server_pid) - ns
    rss, pss, distinct = server_memory(server_pid)
    for pid, _, down in clients:
        os.write(down, b'close\n')
        _, status = os.waitpid(pid, 0)
        if status != 0:
            sys.exit('xapian_load: a searching process failed')
    times.sort()
    n = len(times)
    rank = lambda p: times[max(0, -(-n * p // 100) - 1)]
    span = (max(ends) - min(begins)) / 1e9
    print('xapian %d: %8.1f searches/s  p50 %7.2f ms  p95 %7.2f ms  found %d  client cpu/search %.3f ms  server cpu/search %.3f ms  (%d searches)  memory: rss %.1f MB, pss %.1f MB, distinct %s MB'
          % (processes, n / span, rank(50) / 1000, rank(95) / 1000, found, cpu * 1000 / n,
             ns / 1e6 / n, n, rss, pss, 'n/a' if distinct is None else '%.1f' % distinct))


if __name__ == '__main__':
    main()
