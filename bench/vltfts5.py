#!/usr/bin/env python3
"""The comparison for kovvltbench: an SQLite FTS5 trigram index of the same corpus, built and
queried the same way (one document per file, each query run REPEATS times, all matching
documents fetched), printing documents/s, MB/s, index bytes, peak memory and per-query p50/p95.

Usage: vltfts5.py CORPUS_DIR QUERIES_FILE WORK_DIR [REPEATS]
Query syntax (AND, OR, NOT, "phrases", prefix*, NEAR(a b, n)) maps onto FTS5 directly; with the
trigram tokenizer a prefix is a substring, and terms under three characters match nothing: such
queries are listed.
"""
import os
import re
import resource
import sqlite3
import statistics
import sys
import time


def translate(q):
    notes = []
    out = []
    for tok in re.findall(r'"[^"]*"|NEAR\([^)]*\)|\(|\)|[^\s()]+', q):
        if tok in ("AND", "OR", "NOT", "(", ")") or tok.startswith('"') or tok.startswith("NEAR("):
            if tok.startswith('"') and any(len(w) < 3 for w in tok.strip('"').split()):
                notes.append("phrase word under three characters")
            out.append(tok)
            continue
        word = tok.rstrip("*")
        if tok.endswith("*"):
            notes.append("prefix as substring")
        if len(word) < 3:
            notes.append("term under three characters")
        out.append('"%s"' % word.replace('"', '""'))
    return " ".join(out), notes


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    corpus, queries, work = sys.argv[1:4]
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    os.makedirs(work, exist_ok=True)
    db_path = os.path.join(work, "fts5.db")
    if os.path.exists(db_path):
        os.remove(db_path)
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs)
    t0 = time.monotonic()
    db = sqlite3.connect(db_path)
    db.execute("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='trigram')")
    n = 0
    size = 0
    with db:
        for path in files:
            with open(path, "rb") as fh:
                raw = fh.read()
            n += 1
            size += len(raw)
            db.execute("INSERT INTO docs(rowid, body) VALUES (?, ?)", (n, raw.decode("utf-8", "replace")))
    db.close()
    t1 = time.monotonic()
    ct = t1 - t0
    print("creation: %d documents, %.1f MB in %.2f s: %.0f documents/s, %.2f MB/s" % (n, size / 1e6, ct, n / ct, size / 1e6 / ct))
    print("index bytes: %d" % os.path.getsize(db_path))
    print("peak memory after creation: %d KiB" % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    db = sqlite3.connect(db_path)
    medians = []
    listed = []
    print("%-4s %-8s %8s %9s %9s  %s" % ("id", "kind", "docs", "p50 ms", "p95 ms", "match"))
    with open(queries) as fh:
        for line in fh:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            qid, kind, query = line.split("\t", 2)
            match, notes = translate(query)
            times = []
            found = 0
            for _ in range(repeats):
                a = time.monotonic()
                try:
                    found = len(db.execute("SELECT rowid FROM docs WHERE docs MATCH ?", (match,)).fetchall())
                except sqlite3.Error as e:
                    notes.append("error: %s" % e)
                    found = -1
                times.append((time.monotonic() - a) * 1000.0)
            p50, p95 = percentile(times, 0.5), percentile(times, 0.95)
            medians.append(p50)
            for note in sorted(set(notes)):
                listed.append("%s (%s): %s" % (qid, query, note))
            print("%-4s %-8s %8d %9.3f %9.3f  %s" % (qid, kind, found, p50, p95, match))
    print("queries: %d, median of per-query p50: %.3f ms, p95 of per-query p50: %.3f ms"
          % (len(medians), statistics.median(medians), percentile(medians, 0.95)))
    print("peak memory: %d KiB" % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    for item in listed:
        print("listed: %s" % item)
    return 0


if __name__ == "__main__":
    sys.exit(main())
