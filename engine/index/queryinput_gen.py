#!/usr/bin/env python3
"""Generator of the LALR(1) tables of the query input parser.

Reads the grammar file (queryinput.grammar) and writes queryinput_tables.h and
queryinput_tables.cpp into the output folder. The tables are built as the canonical LR(1)
item sets merged by their cores; any shift/reduce or reduce/reduce conflict is an error, so
the tables decide every step without precedence rules.

Usage: queryinput_gen.py GRAMMAR OUTDIR
"""
import sys
from collections import OrderedDict

END = '$end'
ACCEPT = '$accept'


def read_grammar(path):
    tokens = []
    start = None
    rules = []  # (lhs, [symbols], action)
    lhs = None
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            if line.startswith('%tokens'):
                tokens += line.split()[1:]
                continue
            if line.startswith('%start'):
                start = line.split()[1]
                continue
            if line.startswith('|'):
                if lhs is None:
                    sys.exit('%s:%d: alternative without a rule' % (path, number))
                body = line[1:]
            else:
                if ':' not in line:
                    sys.exit('%s:%d: expected "lhs : ..."' % (path, number))
                lhs, body = line.split(':', 1)
                lhs = lhs.strip()
            words = body.split()
            if not words or not words[-1].startswith('@'):
                sys.exit('%s:%d: every alternative ends with its @action' % (path, number))
            action = words[-1][1:]
            rules.append((lhs, words[:-1], action))
    return tokens, start, rules


def build(tokens, start, rules):
    terminals = [END] + tokens
    tset = set(terminals)
    nonterminals = list(OrderedDict.fromkeys([ACCEPT] + [r[0] for r in rules]))
    nset = set(nonterminals)
    rules = [(ACCEPT, [start], '-')] + rules
    for lhs, syms, _ in rules:
        for s in syms:
            if s not in tset and s not in nset:
                sys.exit('unknown symbol %s in a rule of %s' % (s, lhs))
    by_lhs = {}
    for i, (lhs, _, _) in enumerate(rules):
        by_lhs.setdefault(lhs, []).append(i)

    # Nullable symbols and FIRST sets.
    nullable = set()
    changed = True
    while changed:
        changed = False
        for lhs, syms, _ in rules:
            if lhs not in nullable and all(s in nullable for s in syms):
                nullable.add(lhs)
                changed = True
    first = {t: {t} for t in terminals}
    for n in nonterminals:
        first[n] = set()
    changed = True
    while changed:
        changed = False
        for lhs, syms, _ in rules:
            for s in syms:
                before = len(first[lhs])
                first[lhs] |= first[s]
                if len(first[lhs]) != before:
                    changed = True
                if s not in nullable:
                    break

    def first_of(seq, la):
        out = set()
        for s in seq:
            out |= first[s]
            if s not in nullable:
                return out
        out.add(la)
        return out

    def closure(items):
        items = set(items)
        work = list(items)
        while work:
            r, d, la = work.pop()
            syms = rules[r][1]
            if d < len(syms) and syms[d] in nset:
                for b in first_of(syms[d + 1:], la):
                    for r2 in by_lhs[syms[d]]:
                        it = (r2, 0, b)
                        if it not in items:
                            items.add(it)
                            work.append(it)
        return frozenset(items)

    def goto(items, sym):
        moved = [(r, d + 1, la) for (r, d, la) in items
                 if d < len(rules[r][1]) and rules[r][1][d] == sym]
        return closure(moved) if moved else None

    # Canonical LR(1) collection, merged by core on the fly: a state is identified by its core;
    # its lookaheads grow until nothing changes.
    symbols = terminals[1:] + nonterminals[1:]
    core_of = lambda items: frozenset((r, d) for (r, d, _) in items)
    states = []        # list of sets of LR(1) items (merged)
    index = {}         # core -> state number
    trans = {}         # (state, symbol) -> state
    first_state = closure({(0, 0, END)})
    index[core_of(first_state)] = 0
    states.append(set(first_state))
    work = [0]
    while work:
        s = work.pop()
        items = frozenset(states[s])
        for sym in symbols:
            g = goto(items, sym)
            if g is None:
                continue
            c = core_of(g)
            if c in index:
                t = index[c]
                if not g <= states[t]:
                    states[t] |= g
                    if t not in work:
                        work.append(t)
            else:
                t = len(states)
                index[c] = t
                states.append(set(g))
                work.append(t)
            trans[(s, sym)] = t

    # Tables.
    tnum = {t: i for i, t in enumerate(terminals)}
    nnum = {n: i for i, n in enumerate(nonterminals)}
    action = [[0] * len(terminals) for _ in states]
    gotos = [[-1] * len(nonterminals) for _ in states]
    conflicts = []
    for s, items in enumerate(states):
        for (sym, t) in [(k[1], v) for k, v in trans.items() if k[0] == s]:
            if sym in tset:
                action[s][tnum[sym]] = t + 1
            else:
                gotos[s][nnum[sym]] = t
        for (r, d, la) in items:
            if d == len(rules[r][1]):
                col = tnum[la]
                old = action[s][col]
                new = -(r + 1)
                if old != 0 and old != new:
                    conflicts.append('state %d on %s: %s and rule %d (%s)' %
                                     (s, la, 'shift' if old > 0 else 'rule %d' % (-old - 1),
                                      r, rules[r][0]))
                action[s][col] = new
    if conflicts:
        sys.exit('conflicts:\n  ' + '\n  '.join(conflicts))
    # A state whose only action is one reduction reduces without reading a look-ahead.
    default = []
    for s in range(len(states)):
        acts = set(a for a in action[s] if a != 0)
        if len(acts) == 1 and next(iter(acts)) < 0 and next(iter(acts)) != -1:
            default.append(-next(iter(acts)) - 1)
        else:
            default.append(-1)
    return terminals, nonterminals, rules, action, gotos, default


def cname(sym):
    return sym.upper().lstrip('$')


def write(outdir, grammar, terminals, nonterminals, rules, action, gotos, default):
    actions = ['-'] + sorted(set(r[2] for r in rules) - {'-'})
    anum = {a: i for i, a in enumerate(actions)}
    head = ('// Generated by engine/index/queryinput_gen.py from engine/index/queryinput.grammar;'
            ' do not edit.\n')
    h = [head, '// The LALR(1) tables of the query input parser: tokens, actions, rules, '
               'action and goto tables.\n',
         '#pragma once\n#include <cstdint>\n\n',
         '// The tokens of the query items; 0 is the end of the query input.\n',
         'enum QSXQueryInputToken : uint8_t {\n']
    h += ['  QSX_QI_%s = %d,\n' % (cname(t), i) for i, t in enumerate(terminals)]
    h += ['};\n\n', '// The semantic action of each rule.\n',
          'enum QSXQueryInputAction : uint8_t {\n']
    h += ['  QSX_QIA_%s = %d,\n' % ('NONE' if a == '-' else a.upper(), i)
          for i, a in enumerate(actions)]
    h += ['};\n\n',
          'const unsigned QSX_QI_TOKENS = %d;\n' % len(terminals),
          'const unsigned QSX_QI_NONTERMINALS = %d;\n' % len(nonterminals),
          'const unsigned QSX_QI_RULES = %d;\n' % len(rules),
          'const unsigned QSX_QI_STATES = %d;\n\n' % len(action),
          '// A rule: its left-hand nonterminal, the number of symbols on its right and its '
          'action.\n',
          'struct QSXQueryInputRule {\n  uint8_t lhs;\n  uint8_t length;\n  uint8_t action;\n};\n\n',
          '// Rule 0 is the accepting rule.\n',
          'extern const QSXQueryInputRule qsxQueryInputRules[QSX_QI_RULES];\n',
          '// Per state and token: 0 error, n > 0 shift to state n - 1, n < 0 reduce rule -n - 1\n',
          '// (rule 0: accept).\n',
          'extern const int16_t qsxQueryInputAction[QSX_QI_STATES][QSX_QI_TOKENS];\n',
          '// Per state and nonterminal: the state after the goto, -1 none.\n',
          'extern const int16_t qsxQueryInputGoto[QSX_QI_STATES][QSX_QI_NONTERMINALS];\n',
          '// Per state: the rule reduced without a look-ahead (the state\'s only action), -1 none.\n',
          'extern const int16_t qsxQueryInputDefault[QSX_QI_STATES];\n',
          '// The name of a rule\'s left-hand side, for traces and tests.\n',
          'extern const char *const qsxQueryInputNonterminal[QSX_QI_NONTERMINALS];\n']
    c = [head, '#include "engine/index/queryinput_tables.h"\n\n',
         'const QSXQueryInputRule qsxQueryInputRules[QSX_QI_RULES] = {\n']
    nnum = {n: i for i, n in enumerate(nonterminals)}
    for i, (lhs, syms, act) in enumerate(rules):
        c.append('    {%d, %d, %d}, // %d %s : %s\n' % (nnum[lhs], len(syms), anum[act], i, lhs,
                                                         ' '.join(syms)))
    c.append('};\n\nconst int16_t qsxQueryInputAction[QSX_QI_STATES][QSX_QI_TOKENS] = {\n')
    for s, row in enumerate(action):
        c.append('    {%s}, // %d\n' % (', '.join(str(v) for v in row), s))
    c.append('};\n\nconst int16_t qsxQueryInputGoto[QSX_QI_STATES][QSX_QI_NONTERMINALS] = {\n')
    for s, row in enumerate(gotos):
        c.append('    {%s}, // %d\n' % (', '.join(str(v) for v in row), s))
    c.append('};\n\nconst int16_t qsxQueryInputDefault[QSX_QI_STATES] = {\n')
    for i in range(0, len(default), 16):
        c.append('    %s,\n' % ', '.join(str(v) for v in default[i:i + 16]))
    c.append('};\n\nconst char *const qsxQueryInputNonterminal[QSX_QI_NONTERMINALS] = {\n')
    for n in nonterminals:
        c.append('    "%s",\n' % n)
    c.append('};\n')
    with open(outdir + '/queryinput_tables.h', 'w') as f:
        f.write(''.join(h))
    with open(outdir + '/queryinput_tables.cpp', 'w') as f:
        f.write(''.join(c))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    tokens, start, rules = read_grammar(sys.argv[1])
    built = build(tokens, start, rules)
    write(sys.argv[2], sys.argv[1], *built)
    print('%d tokens, %d nonterminals, %d rules, %d states' %
          (len(built[0]), len(built[1]), len(built[2]), len(built[3])))


if __name__ == '__main__':
    main()
