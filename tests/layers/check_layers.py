#!/usr/bin/env python3
"""Checks that the product code keeps its layers: every #include "dir/..."
of a product file names a header of the file's own library or of a library
it links (directly or through the libraries it links), as the CMake files
say; and nothing above platform/ includes an operating-system header or
asks which system it is built for. Prints each offence and exits 1 when
there is one."""
import os
import re
import sys

PRODUCT = ["platform", "coders", "message", "writer", "smtp", "app"]
SYSTEM_HEADER = re.compile(r"(sys|arpa|netinet|openssl)/|(unistd|fcntl|netdb|poll|dlfcn|pthread|signal|termios|pwd"
                           r"|windows|winsock2|ws2tcpip|wincrypt|schannel|security|io|direct)\.h$", re.I)
SYSTEM_TEST = re.compile(r"#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW\w*)")


def libraries(root):
    """Folder (relative) -> target, and target -> linked targets."""
    folder_of, links = {}, {}
    for top in PRODUCT:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            if "CMakeLists.txt" not in files:
                continue
            text = open(os.path.join(dirpath, "CMakeLists.txt")).read()
            rel = os.path.relpath(dirpath, root)
            for m in re.finditer(r"add_library\(\s*(\w+)", text):
                folder_of.setdefault(rel, m.group(1))
                links.setdefault(m.group(1), set())
            for m in re.finditer(r"target_link_libraries\(\s*(\w+)([^)]*)\)", text):
                names = [w for w in m.group(2).split() if w.startswith("korvex_")]
                links.setdefault(m.group(1), set()).update(names)
    return folder_of, links


def reachable(target, links):
    seen, todo = set(), [target]
    while todo:
        t = todo.pop()
        if t in seen:
            continue
        seen.add(t)
        todo.extend(links.get(t, ()))
    return seen


def owner(path, folder_of):
    """The library of a file: the one of the deepest folder above it that
    defines one."""
    d = os.path.dirname(path)
    while d:
        if d in folder_of:
            return folder_of[d]
        d = os.path.dirname(d)
    return None


def main(root):
    folder_of, links = libraries(root)
    bad = []
    for top in PRODUCT:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                lib = owner(path, folder_of)
                allowed = reachable(lib, links)
                for n, line in enumerate(open(os.path.join(root, path), encoding="utf-8"), 1):
                    if top != "platform":
                        m = re.match(r"\s*#\s*include\s+<([^>]+)>", line)
                        if m and SYSTEM_HEADER.match(m.group(1)):
                            bad.append(f"{path}:{n}: {lib} includes the system header <{m.group(1)}>")
                        if SYSTEM_TEST.match(line.strip()):
                            bad.append(f"{path}:{n}: {lib} asks which system it is built for")
                    m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                    if not m or m.group(1).split("/")[0] not in PRODUCT:
                        continue
                    used = owner(m.group(1), folder_of)
                    if used not in allowed:
                        bad.append(f"{path}:{n}: {lib} includes {m.group(1)} of {used}, which it does not link")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
