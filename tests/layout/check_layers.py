#!/usr/bin/env python3
"""Fails when a runtime or launcher folder includes a folder the layer tables do not allow.

Besides itself, every runtime folder may include host/ (the platform floor), formats/ and
compiler/include/ (the game-code contract). formats/ includes only itself and the standard library.
An edition includes itself and the runtime, never another edition, and the launcher includes
neither them nor the runtime; its own folders follow a table of their own. Usage: check_layers.py ROOT
"""

import os
import re
import sys

# Folder (or pattern) -> folders it may include. Lower layers first; a pattern with /* covers each
# sub-folder. "training" is the contract headers at the root of runtime/training (EditionInfo,
# the game adapter, the frame lists), which the shell reads; the training features sit in its
# sub-folders. The start-up files of the shell wire every folder together, and the editions' one
# start-up starts their services and training features.
LAYERS = [
    ("training", []),
    ("shell", ["training"]),
    ("kernel", ["shell", "training"]),
    ("files", ["kernel", "shell", "training"]),
    # Inside gpu/: the shader generators know keys, not the device state; the root (device state,
    # caches, the recorder) uses them; the renderer draws what the root records; the hooks (d3d)
    # fill the device state and start the renderer.
    ("gpu/shaders", ["files", "kernel", "shell", "training"]),
    ("gpu", ["gpu/shaders", "files", "kernel", "shell", "training"]),
    ("gpu/renderer", ["gpu", "gpu/shaders", "files", "kernel", "shell", "training"]),
    ("gpu/d3d", ["gpu/renderer", "gpu", "gpu/shaders", "files", "kernel", "shell", "training"]),
    ("devices/input", ["files", "kernel", "shell", "training"]),
    ("devices/audio", ["files", "kernel", "shell", "training"]),
    ("devices/xnet", ["files", "kernel", "shell", "training"]),
    ("devices/xapi", ["devices/input", "files", "kernel", "shell", "training"]),
    # The adapter helpers sit below netplay, whose checks fold with their FNV (adapter/fnv.h).
    ("training/adapter", ["files", "kernel", "shell", "training"]),
    ("netplay", ["training/adapter", "gpu", "gpu/*", "devices/*", "files", "kernel", "shell",
                 "training"]),
    ("training/start-up", ["training/*", "netplay", "gpu", "gpu/*", "devices/*", "files", "kernel",
                           "shell", "training"]),
    # The recordings follow the frame data's practice gate and its fighter states.
    ("training/recordings", ["training/framedata", "netplay", "gpu", "gpu/*", "devices/*", "files",
                             "kernel", "shell", "training"]),
    # The plates keep clear of the badges; the overlay chains draw the frame data and recordings.
    ("training/overlay", ["training/ranks", "training/framedata", "training/recordings", "netplay",
                          "gpu", "gpu/*", "devices/*", "files", "kernel", "shell", "training"]),
    ("training/*", ["netplay", "gpu", "gpu/*", "devices/*", "files", "kernel", "shell",
                    "training"]),
    ("shell/start-up", ["netplay", "gpu", "gpu/*", "devices/*", "files", "kernel", "shell",
                        "training"]),
    # "runtime": every runtime folder.
    ("editions/*", ["runtime"]),
]

START_UP = {
    "runtime/shell/build_stamp.cpp",  # checks default.xbe before the code preparation
    "runtime/shell/runtime_main.cpp",
    "runtime/shell/startup.cpp",
    "runtime/shell/x86_exports.cpp",
    "runtime/shell/call_guest.cpp",
}

EDITION_START_UP = {"runtime/training/edition_setup.cpp"}

# The launcher's folders, lower first. core/ is the floor (settings, the log, atomic files, the
# theme, the ui kit, the page base); games/ runs and manages the games (its pages: build and
# controls); rodado/ is the online play under the server; pages/ holds the play pages, their
# dialogs and the settings page; jukebox/ the music and its page. The start-up files of core/
# (the main window with its popups and server session, the command lines, the run) wire every
# folder together.
LAUNCHER_LAYERS = {
    "core": [],
    "games": ["core"],
    "rodado": ["core", "games"],
    "pages": ["core", "games", "rodado"],
    "jukebox": ["core", "games"],
    "start-up": ["core", "games", "rodado", "pages", "jukebox"],
}

LAUNCHER_START_UP = {
    "launcher/core/main.cpp",
    "launcher/core/main_window.h",
    "launcher/core/main_window.cpp",
    "launcher/core/main_window_pages.cpp",
    "launcher/core/main_window_popups.cpp",
    "launcher/core/main_window_server.cpp",
    "launcher/core/main_window_update.cpp",
    "launcher/core/popup_presenter.h",
    "launcher/core/popup_presenter.cpp",
    "launcher/core/server_session.h",
    "launcher/core/server_session.cpp",
    "launcher/core/cli_automation.cpp",
    "launcher/core/cli_lobby.cpp",
    "launcher/core/launcher_run.h",
    "launcher/core/launcher_run.cpp",
}

ALWAYS = ("host/", "formats/", "compiler/include/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
STANDARD = re.compile(r"^[a-z_0-9]+$")


def folder_of(path):
    """The layer key of a repository path: runtime/<folder>[/<sub>] or editions/<edition>."""
    parts = path.split("/")
    if parts[0] == "editions":
        return "editions/" + parts[1] if len(parts) > 2 else "editions"
    if parts[0] != "runtime" or len(parts) < 3:
        return None
    if parts[1] in ("devices", "training", "gpu") and len(parts) > 3:
        return parts[1] + "/" + parts[2]
    return parts[1]


def launcher_folder_of(path):
    """The launcher layer key of a repository path: launcher/<folder>, or None."""
    parts = path.split("/")
    return parts[1] if parts[0] == "launcher" and len(parts) > 2 else None


def launcher_allowed(path, name):
    source = "start-up" if path in LAUNCHER_START_UP else launcher_folder_of(path)
    target = launcher_folder_of(name)
    if target is None or target == source:
        return True
    return target in LAUNCHER_LAYERS.get(source, [])


def allowed(source, target):
    if target == source:
        return True
    for pattern, may in LAYERS:
        if pattern == source or (pattern.endswith("/*") and source.startswith(pattern[:-1])):
            for entry in may:
                if entry == target or (entry == "runtime" and not target.startswith("editions")):
                    return True
                if entry.endswith("/*") and target.startswith(entry[:-1]):
                    return True
            return False
    return False


def sources(root, top):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def check(root):
    problems = []
    for top in ("runtime", "editions", "formats", "launcher"):
        for path, full in sources(root, top):
            source = folder_of(path)
            if path in START_UP:
                source = "shell/start-up"
            elif path in EDITION_START_UP:
                source = "training/start-up"
            with open(full, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, name = match.groups()
                    where = f"{path}:{number}: {line.strip()}"
                    if top == "formats":
                        if (kind == '"' and not name.startswith("formats/")) or (
                            kind == "<" and not STANDARD.match(name)
                        ):
                            problems.append(f"{where} (formats/ uses the standard library only)")
                        continue
                    if top == "launcher":
                        if kind == '"' and name.startswith(("runtime/", "editions/")):
                            problems.append(f"{where} (the launcher links no runtime code)")
                        elif kind == '"' and not launcher_allowed(path, name):
                            problems.append(
                                f"{where} ({launcher_folder_of(path)} may not include "
                                f"{launcher_folder_of(name)})"
                            )
                        continue
                    if kind != '"' or name.startswith(ALWAYS):
                        continue
                    target = folder_of(name)
                    if target is None:
                        problems.append(f"{where} (runtime code includes no other program's code)")
                    elif source is None or not allowed(source, target):
                        problems.append(f"{where} ({source} may not include {target})")
    return problems


def main():
    problems = check(sys.argv[1] if len(sys.argv) > 1 else ".")
    if problems:
        print("includes across the layers that the tables do not allow:")
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
