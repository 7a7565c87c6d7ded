#!/usr/bin/python3
"""The Xapian side of bench/xapianbench: builds a Xapian database of a corpus with positions kept,
then compacts it, as a real search server would serve it.

usage: xapian_index.py CORPUS_DIR DB_DIR

Every regular file below CORPUS_DIR becomes one document (its text read as UTF-8, bytes that are
not UTF-8 replaced), its data the path relative to CORPUS_DIR. Terms are Xapian's default: words
folded to lower case, without stemming. Prints "docs <n> index_s <seconds> bytes <database size>"."""
import os, shutil, sys, time

import xapian


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    corpus, db_dir = sys.argv[1], sys.argv[2]
    loose = db_dir + '.loose'
    for d in (db_dir, loose):
        shutil.rmtree(d, ignore_errors=True)
    begin = time.monotonic()
    db = xapian.WritableDatabase(loose, xapian.DB_CREATE_OR_OVERWRITE)
    tg = xapian.TermGenerator()
    docs = 0
    for top, dirs, files in os.walk(corpus):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            with open(path, 'rb') as f:
                text = f.read().decode('utf-8', 'replace')
            doc = xapian.Document()
            doc.set_data(os.path.relpath(path, corpus))
            tg.set_document(doc)
            tg.index_text(text)
            db.add_document(doc)
            docs += 1
    db.commit()
    db.close()
    xapian.Database(loose).compact(db_dir)
    shutil.rmtree(loose, ignore_errors=True)
    size = sum(os.path.getsize(os.path.join(t, f)) for t, _, fs in os.walk(db_dir) for f in fs)
    print('docs %d index_s %.2f bytes %d' % (docs, time.monotonic() - begin, size))


if __name__ == '__main__':
    main()
