#!/usr/bin/env python3
"""Draws of the deterministic random numbers, computed apart from the runtime's code: the values
the detrandom table of the edition's tests holds. Run it to print the table's rows."""

M = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def mix(v):
    v = ((v ^ (v >> 30)) * 0xBF58476D1CE4E5B9) & M
    return ((v ^ (v >> 27)) * 0x94D049BB133111EB) & M


def draw(seed, salt, constant, key, counter):
    x = ((seed << 32) | constant) ^ (((salt & 0xFFFFFFFF) * 2) & M)
    z = mix((x + GOLDEN) & M)
    y = (key << 20) ^ counter ^ z ^ (z >> 31)
    return mix((y + GOLDEN) & M)


CALL_SITE = 0x43525452
ROWS = [(0, 0, 0, 0), (1234, -1, 0x0029C001, 0), (0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 3),
        (99, -5, 0x001BC19A, 7), (0x80000000, 600, 0x00012345, 1)]

for seed, salt, key, counter in ROWS:
    site = draw(seed, salt, CALL_SITE, key, counter)
    thread = draw(seed, salt, 0, key, counter)
    print("{0x%08X, %d, 0x%08X, %d, 0x%04X, 0x%08X}," % (
        seed, salt, key, counter, ((site >> 47) ^ (site >> 16)) & 0x7FFF,
        ((thread >> 31) ^ thread) & 0xFFFFFFFF))
