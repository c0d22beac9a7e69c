#!/usr/bin/env python3
"""Checks the native layering: no #include "..." in src/ runs upward, every
module folder builds its own library, and the library graph has no circle.

The layers, lowest first:
  common  <-  shell  <-  shell/gtk
  common  <-  shell  <-  feature modules  <-  google_drive  <-  lib  <-  main
ALLOWED below is the rule written out: the folders each folder may include
(its own folder always). The libraries follow the same table: kelvo_<folder>
may link only kelvo_<allowed folder>.

Usage: tools/check_layers.py [source root]   (exit status 1 on any finding)
"""
import os
import re
import sys

FEATURES = [
    "auto_lock", "breach", "clipboard_clear", "favicon", "favicon_cache",
    "instance_lock", "key_file", "pdf_export", "update_check", "vault",
]

ALLOWED = {
    "common": set(),
    "shell": {"common"},
    "shell/gtk": {"common", "shell"},
    **{m: {"common", "shell"} for m in FEATURES},
    # Drive sync opens and replaces vaults: the one module above the others.
    "google_drive": {"common", "shell", *FEATURES},
    # The wiring: every module, and the GTK backend it starts.
    "lib": {"common", "shell", "shell/gtk", *FEATURES, "google_drive"},
    "main": {"lib"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(rel):
    """The layer folder of a path below src/ ("shell/gtk/app.cpp" -> "shell/gtk")."""
    parts = rel.split("/")
    if len(parts) == 1:
        return "main"
    if parts[0] == "shell" and len(parts) > 2 and parts[1] == "gtk":
        return "shell/gtk"
    return parts[0]


def check_includes(src):
    findings = []
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".h", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            here = folder_of(rel)
            if here not in ALLOWED:
                findings.append(f"{rel}: folder {here} has no row in the layer table")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                inc = m.group(1)
                if "/" not in inc:
                    continue  # beside the including file
                there = folder_of(inc)
                if there != here and there not in ALLOWED[here]:
                    line = text.count("\n", 0, m.start()) + 1
                    findings.append(f'src/{rel}:{line}: {here} includes "{inc}" ({there} is not below {here})')
    return findings


LINK = re.compile(r"target_link_libraries\s*\(([^)]*)\)", re.S)
ADD_LIB = re.compile(r"add_library\s*\(\s*(\S+)")


def target_folder(target):
    if target == "kelvo":
        return "main"
    if target == "kelvo_shell_gtk":
        return "shell/gtk"
    if target.startswith("kelvo_") and target[6:] in ALLOWED:
        return target[6:]
    return None


def read_graph(root):
    edges = {}
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("build", "node_modules", ".git", "ui")]
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in LINK.finditer(text):
            words = m.group(1).split()
            if not words:
                continue
            deps = [w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE") and not w.startswith("$")]
            edges.setdefault(words[0], set()).update(deps)
    return edges


def find_circle(edges):
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for d in sorted(edges.get(n, ())):
            if state.get(d) == 1:
                return stack[stack.index(d):] + [d]
            if d not in state:
                found = visit(d)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(edges):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def check_libraries(root, src):
    findings = []
    edges = read_graph(root)
    circle = find_circle(edges)
    if circle:
        findings.append("library circle: " + " -> ".join(circle))
    for target, deps in sorted(edges.items()):
        here = target_folder(target)
        if here is None:
            continue
        for d in sorted(deps):
            there = target_folder(d)
            if there is not None and there != here and there not in ALLOWED[here]:
                findings.append(f"{target} links {d} ({there} is not below {here})")
    # One library per module folder, named after it, in the folder's own CMakeLists.txt.
    for folder in ALLOWED:
        if folder == "main":
            continue
        path = os.path.join(src, folder, "CMakeLists.txt")
        name = "kelvo_" + folder.replace("/", "_")
        if not os.path.exists(path):
            findings.append(f"src/{folder}: no CMakeLists.txt")
            continue
        with open(path, encoding="utf-8") as f:
            if name not in ADD_LIB.findall(f.read()):
                findings.append(f"src/{folder}/CMakeLists.txt: no library {name}")
    return findings


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    src = os.path.join(root, "src")
    findings = check_includes(src) + check_libraries(root, src)
    for f in findings:
        print(f)
    if findings:
        print(f"check_layers: {len(findings)} finding(s)")
        return 1
    print("check_layers: includes and libraries follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
