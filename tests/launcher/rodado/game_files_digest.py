#!/usr/bin/env python3
"""Recomputes the game-file fingerprints from their written format, apart from the launcher.

Usage: game_files_digest.py ASSETS_FOLDER
Prints three lines: the contents digest, the names-and-sizes digest and the file count, then the
expected cache file (path|size|time|sha1 lines, sorted by UTF-16 code units).
"""
import hashlib
import os
import sys


def utf16_key(text):
    return text.encode("utf-16-be")


def main():
    root = sys.argv[1]
    entries = []
    for folder, _dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, "/").lower()
            info = os.stat(full)
            with open(full, "rb") as handle:
                sha1 = hashlib.sha1(handle.read()).hexdigest()
            entries.append((path, info.st_size, info.st_mtime_ns // 1000000, sha1))

    def digest(lines):
        lines = sorted(lines, key=utf16_key)
        return hashlib.sha1("\n".join(lines).encode("utf-8")).hexdigest()[:16]

    print(digest(["%s|%s" % (e[0], e[3]) for e in entries]))
    print(digest(["%s|%d" % (e[0], e[1]) for e in entries]))
    print(len(entries))
    cache = sorted(["%s|%d|%d|%s" % e for e in entries], key=utf16_key)
    sys.stdout.write("\n".join(cache) + "\n")


main()
