#!/usr/bin/python3
"""Plain reference for what changed between two versions of a year file.

usage: year_changes_oracle.py SEEN CURRENT
Prints one letter per record of CURRENT (U unchanged, N new, C cleared, X changed), then a line
"added cleared changed removed". Fields are compared as stored bytes, no hashing.
"""
import re
import sys


def records(path):
    with open(path, 'rb') as f:
        data = f.read()
    return [line for line in re.split(rb'\r\n|\n|\r', data) if line]


def field(line, n):
    parts = line.split(b'^')
    if n - 1 < len(parts) - 1:
        return parts[n - 1]
    if n - 1 == len(parts) - 1:
        return parts[n - 1][:-1]  # an unterminated last field loses its last character
    return b''


def fault(line):
    return (field(line, 1), field(line, 2), field(line, 3), field(line, 7))


def is_open(line):
    return all(c <= 0x20 for c in field(line, 4))


def main():
    seen, current = records(sys.argv[1]), records(sys.argv[2])
    groups = {}
    for i, line in enumerate(seen):
        groups.setdefault(fault(line), ([], []))[0].append(i)
    for i, line in enumerate(current):
        groups.setdefault(fault(line), ([], []))[1].append(i)
    states = ['U'] * len(current)
    removed = 0
    for before, after in groups.values():
        # Equal lines pair first, in file order.
        left_before = list(before)
        left_after = []
        for i in after:
            match = next((j for j in left_before if seen[j] == current[i]), None)
            if match is None:
                left_after.append(i)
            else:
                left_before.remove(match)
        # The rest pair in file order.
        for k, i in enumerate(left_after):
            if k >= len(left_before):
                states[i] = 'N'
            elif is_open(seen[left_before[k]]) and not is_open(current[i]):
                states[i] = 'C'
            else:
                states[i] = 'X'
        removed += max(0, len(left_before) - len(left_after))
    print(''.join(states))
    print(states.count('N'), states.count('C'), states.count('X'), removed)


main()
