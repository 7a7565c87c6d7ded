#!/usr/bin/python3
"""The peers' side of bench/smallupdate: an index of a tree kept up to date as kovdemo update keeps
ours, by SQLite FTS5 (delete and insert of a changed file's row) or Xapian (replace_document).

usage: smallupd_peers.py build|update fts5|xapian TREE DB

build indexes every regular file below TREE (its text read as UTF-8, bytes that are not UTF-8
replaced) and keeps each file's size, modification time and inode beside the database (DB.stamps);
update walks the tree, compares every file's stamp with the kept one, reads only the new and
changed files, replaces their documents, deletes those of vanished files and commits. Each prints
"files <n> changed <n> gone <n> seconds <s>", the time from the walk's start to the commit's end
(the interpreter's start and imports are not counted)."""
import json, os, sys, time


def walk(tree):
    stamps = {}
    for top, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not d.startswith('.')]
        for name in files:
            if name.startswith('.'):
                continue
            path = os.path.join(top, name)
            st = os.lstat(path)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            stamps[os.path.relpath(path, tree)] = [st.st_size, st.st_mtime_ns, st.st_ino]
    return stamps


def text_of(tree, rel):
    with open(os.path.join(tree, rel), 'rb') as f:
        return f.read().decode('utf-8', 'replace')


class Fts5:
    def __init__(self, db, create):
        import sqlite3
        if create and os.path.exists(db):
            os.remove(db)
        self.con = sqlite3.connect(db)
        if create:
            self.con.executescript("""create table paths(id integer primary key, path text unique);
              create virtual table fts using fts5(body, tokenize='unicode61 remove_diacritics 0');""")

    def put(self, rel, text):
        row = self.con.execute('select id from paths where path = ?', (rel,)).fetchone()
        if row:
            self.con.execute('delete from fts where rowid = ?', row)
            rowid = row[0]
        else:
            rowid = self.con.execute('insert into paths(path) values (?)', (rel,)).lastrowid
        self.con.execute('insert into fts(rowid, body) values (?, ?)', (rowid, text))

    def drop(self, rel):
        row = self.con.execute('select id from paths where path = ?', (rel,)).fetchone()
        if row:
            self.con.execute('delete from fts where rowid = ?', row)
            self.con.execute('delete from paths where id = ?', row)

    def begin(self):
        self.con.execute('begin')

    def commit(self):
        self.con.commit()


class Xapian:
    def __init__(self, db, create):
        import shutil
        import xapian
        self.xapian = xapian
        if create:
            shutil.rmtree(db, ignore_errors=True)
        self.db = xapian.WritableDatabase(db, xapian.DB_CREATE_OR_OPEN)
        self.tg = xapian.TermGenerator()

    def put(self, rel, text):
        doc = self.xapian.Document()
        self.tg.set_document(doc)
        self.tg.index_text(text)
        doc.set_data(rel)
        doc.add_boolean_term('Q' + rel)
        self.db.replace_document('Q' + rel, doc)

    def drop(self, rel):
        self.db.delete_document('Q' + rel)

    def begin(self):
        pass

    def commit(self):
        self.db.commit()


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ('build', 'update') or sys.argv[2] not in ('fts5', 'xapian'):
        sys.exit(__doc__)
    mode, peer, tree, db = sys.argv[1:]
    index = (Fts5 if peer == 'fts5' else Xapian)(db, mode == 'build')
    kept = {}
    if mode == 'update':
        with open(db + '.stamps') as f:
            kept = json.load(f)
    begin = time.monotonic()
    now = walk(tree)
    changed = [rel for rel, stamp in sorted(now.items()) if kept.get(rel) != stamp]
    gone = [rel for rel in sorted(kept) if rel not in now]
    index.begin()
    for rel in changed:
        index.put(rel, text_of(tree, rel))
    for rel in gone:
        index.drop(rel)
    index.commit()
    seconds = time.monotonic() - begin
    with open(db + '.stamps', 'w') as f:
        json.dump(now, f)
    print('files %d changed %d gone %d seconds %.3f' % (len(now), len(changed), len(gone), seconds))


if __name__ == '__main__':
    main()
