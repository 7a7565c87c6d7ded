#!/usr/bin/python3
"""The memory a group of processes holds now, as the benchmarks report it for a server.

usage: procmemory.py PID...

Prints "<rss MB> <pss MB> <distinct MB>": the sum of the processes' resident sets (a page of a
shared library counted in every process that touched it), the sum of their proportional sets (a
page shared by n processes counted 1/n in each, processes outside the group included) and the
physical pages resident in any of them, each counted once (the memory the group holds as a whole;
"n/a" where the system does not show page frames to this user, which needs CAP_SYS_ADMIN).
A process that ends meanwhile is left out."""
import struct
import sys

PAGE = 4096
PRESENT = 1 << 63
FRAME = (1 << 55) - 1


def frames(pid):
    """The page frames resident in process `pid`'s address space; None when they are hidden
    (frame numbers read as 0 without the right to see them)."""
    found = set()
    hidden = False
    with open('/proc/%s/maps' % pid) as maps, open('/proc/%s/pagemap' % pid, 'rb') as pagemap:
        for line in maps:
            start, end = (int(x, 16) for x in line.split()[0].split('-'))
            if start >= 1 << 47:  # the vsyscall page: no entries to read
                continue
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for (entry,) in struct.iter_unpack('<Q', data):
                if entry & PRESENT:
                    frame = entry & FRAME
                    if frame == 0:
                        hidden = True
                    found.add(frame)
    return None if hidden else found


def field(pid, path, name):
    with open('/proc/%s/%s' % (pid, path)) as f:
        for line in f:
            if line.startswith(name):
                return int(line.split()[1])
    return 0


def memory(pids):
    """(rss MB, pss MB, distinct MB or None) of the processes `pids`."""
    rss = pss = 0
    union = set()
    shown = True
    for pid in pids:
        try:
            r = field(pid, 'status', 'VmRSS:')
            p = field(pid, 'smaps_rollup', 'Pss:')
            f = frames(pid) if shown else None
        except OSError:
            continue
        rss += r
        pss += p
        if f is None:
            shown = False
        else:
            union |= f
    return rss / 1024, pss / 1024, (len(union) * PAGE / 2**20 if shown else None)


if __name__ == '__main__':
    rss, pss, distinct = memory(sys.argv[1:])
    print('%.1f %.1f %s' % (rss, pss, 'n/a' if distinct is None else '%.1f' % distinct))
