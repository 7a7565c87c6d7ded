// qsxup70: the file-removal routines used when the files of an index are deleted.
#pragma once

class QSXLocation;

// Removes location + name for every name of the null-terminated list `names`. Returns 0, or the
// system error number of the first removal that failed (the later ones are still attempted).
[[nodiscard]] int qsxup70_remove_files(const QSXLocation &location, const char *const *names);

// Removes every regular file of `location` whose name begins with "kov" and equals no name of
// the null-terminated list `keep` (both compared with case); directories, links and other
// entries stay. Returns 0, or the system error number of the last removal that failed; a
// location that cannot be listed answers ENOENT.
[[nodiscard]] int qsxup70_find_files(const QSXLocation &location, const char *const *keep);
