#!/usr/bin/python3
"""Native query speed against SQLite FTS5 precise, taken in the same minutes: runs the query mode of
kovidxbench and the peer's fts5_search.py alternately (ours, peer, ours, peer, ...), then prints per
query kind the median of the per-query p50 (ours) and of the per-query all-match median (FTS5,
count(*)), each query's figure being its median over the rounds, and the ratio ours / FTS5.

usage: peerrounds.py KOVIDXBENCH CORPUS_DIR QUERIES PEER_DIR [--rounds N] [--runs N] [--direct [--fold]]
                     [--db FTS5_DB] [--work DIR]
  Our queries run through the native internal query over the update mode's index (each round
  indexes the corpus anew); --direct runs them on the directly built index in the runtime's
  internal form instead, --fold with it folding case as the peer does.
  PEER_DIR is ../shared/bench/peer; the FTS5 database (precise) is built there first when --db
  names none that exists (default: WORK/fts5-precise.db). Queries that kovidxbench leaves out of its
  medians (marked '~': its query language only comes near them) or that fail are left out here too
  and listed. The load average is printed before and after."""
import os, re, statistics, subprocess, sys

ROW = re.compile(r'^(\S+)\s+(\S+)\s+(\d+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s([ ~])\s')


def args():
    a = sys.argv[1:]
    opts = {'rounds': 3, 'runs': 10, 'fold': False, 'direct': False, 'db': None, 'work': '/tmp/kov-peerrounds'}
    pos = []
    i = 0
    while i < len(a):
        if a[i] in ('--fold', '--direct'):
            opts[a[i][2:]] = True
        elif a[i] in ('--rounds', '--runs', '--db', '--work') and i + 1 < len(a):
            opts[a[i][2:]] = int(a[i + 1]) if a[i] in ('--rounds', '--runs') else a[i + 1]
            i += 1
        else:
            pos.append(a[i])
        i += 1
    if len(pos) != 4 or opts['rounds'] < 1 or opts['runs'] < 1 or (opts['fold'] and not opts['direct']):
        sys.exit(__doc__)
    return pos, opts


def ours(bench, corpus, queries, runs, fold, direct):
    cmd = [bench, corpus, '--queries', queries, '--runs', str(runs)] + (['--direct'] if direct else []) + \
        (['--fold'] if fold else [])
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    rows, left_out = {}, []
    for line in out.splitlines():
        m = ROW.match(line)
        if m and m.group(1) != 'id':
            if m.group(7) != '~':  # '~': listed below as left out of the medians
                rows[m.group(1)] = (m.group(2), float(m.group(5)))
        elif line.startswith('listed: '):
            left_out.append(line[8:])
    return rows, left_out


def peer(peer_dir, db, queries, out_dir):
    subprocess.run([sys.executable, os.path.join(peer_dir, 'fts5_search.py'), db, queries, out_dir],
                   capture_output=True, text=True, check=True)
    rows = {}
    with open(os.path.join(out_dir, 'latency.tsv')) as f:
        next(f)
        for line in f:
            qid, kind, _hits, ms_all, _top = line.rstrip('\n').split('\t')
            rows[qid] = (kind, float(ms_all))
    return rows


def main():
    (bench, corpus, queries, peer_dir), o = args()
    os.makedirs(o['work'], exist_ok=True)
    db = o['db'] or os.path.join(o['work'], 'fts5-precise.db')
    if not os.path.exists(db):
        subprocess.run([sys.executable, os.path.join(peer_dir, 'fts5_index.py'), corpus, db, 'precise'],
                       capture_output=True, text=True, check=True)
    print('load average before: %.2f %.2f %.2f' % os.getloadavg())
    ours_runs, peer_runs, left_out = [], [], set()
    for r in range(o['rounds']):
        rows, lo = ours(bench, corpus, queries, o['runs'], o['fold'], o['direct'])
        ours_runs.append(rows)
        left_out.update(lo)
        peer_runs.append(peer(peer_dir, db, queries, os.path.join(o['work'], 'fts5-out')))
        print('round %d done, load average %.2f' % (r + 1, os.getloadavg()[0]), flush=True)
    print('load average after:  %.2f %.2f %.2f' % os.getloadavg())
    ids = [q for q in peer_runs[0] if all(q in rr for rr in ours_runs)]
    kind = {q: peer_runs[0][q][0] for q in ids}
    mine = {q: statistics.median(rr[q][1] for rr in ours_runs) for q in ids}
    theirs = {q: statistics.median(rr[q][1] for rr in peer_runs) for q in ids}
    print('\n%-7s %4s %10s %10s %7s' % ('kind', 'n', 'ours ms', 'FTS5 ms', 'ratio'))
    for k in list(dict.fromkeys(kind[q] for q in ids)) + ['ALL']:
        qs = [q for q in ids if k == 'ALL' or kind[q] == k]
        a, b = statistics.median(mine[q] for q in qs), statistics.median(theirs[q] for q in qs)
        print('%-7s %4d %10.3f %10.3f %7.2f' % (k, len(qs), a, b, a / b if b > 0 else float('inf')))
    print('\nper query (median over %d rounds):' % o['rounds'])
    for q in ids:
        print('  %-4s %-7s %9.3f %9.3f %7.2f' % (q, kind[q], mine[q], theirs[q],
                                                mine[q] / theirs[q] if theirs[q] > 0 else float('inf')))
    for l in sorted(left_out):
        print('left out:', l)


if __name__ == '__main__':
    main()
