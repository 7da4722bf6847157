#!/usr/bin/env python3
"""Draws of edition C's deterministic random numbers, computed apart from the runtime's code, beside
edition A's two draws for the same (seed, salt, key, count): its C library draw (call-site constant,
15 bits), which differs, and its game-generator draw, which comes out equal. Prints the rows of the
detrandom table of edition C's tests: C's value and A's C library value."""

M = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def finalise(z):
    z ^= z >> 30
    z = (z * 0xBF58476D1CE4E5B9) & M
    z ^= z >> 27
    z = (z * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)


def draw_c(seed, salt, key, count):
    a = finalise((((seed << 32) ^ ((salt & 0xFFFFFFFF) * 2)) + GOLDEN) & M)
    b = finalise(((a ^ (key << 20) ^ count) + GOLDEN) & M)
    return b & 0xFFFFFFFF


def mix_a(v):
    v = ((v ^ (v >> 30)) * 0xBF58476D1CE4E5B9) & M
    return ((v ^ (v >> 27)) * 0x94D049BB133111EB) & M


def draw_a(seed, salt, constant, key, count):
    x = ((seed << 32) | constant) ^ (((salt & 0xFFFFFFFF) * 2) & M)
    z = mix_a((x + GOLDEN) & M)
    y = (key << 20) ^ count ^ z ^ (z >> 31)
    return mix_a((y + GOLDEN) & M)


CALL_SITE = 0x43525452


ROWS = [(0, 0, 0, 0), (1234, -1, 0x0025920A, 0), (0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 3),
        (99, -5, 0x002592F1, 7), (0x80000000, 600, 0x00012345, 1)]

for seed, salt, key, count in ROWS:
    c = draw_c(seed, salt, key, count)
    site = draw_a(seed, salt, CALL_SITE, key, count)
    thread = draw_a(seed, salt, 0, key, count)
    assert c == ((thread >> 31) ^ thread) & 0xFFFFFFFF
    print("{0x%08X, %d, 0x%08X, %d, 0x%08X, 0x%04X}," % (
        seed, salt, key, count, c, ((site >> 47) ^ (site >> 16)) & 0x7FFF))
