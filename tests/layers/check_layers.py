#!/usr/bin/env python3
"""Checks that the product code keeps its layers. Prints each offence and
exits 1 when there is one.

The layers are the folders that the root CMakeLists.txt adds, in the order
it adds them (tests/, fuzz/ and bench/ are not product code), and their
libraries take that order too. The checks:

- a library links only libraries added before it (a link upwards would
  make a cycle between static libraries, which CMake accepts);
- an #include of a product header, resolved as a path the way the compiler
  does (the including file's folder first, then the source root), names a
  header of the file's own library or of one it links (directly or through
  the libraries it links), and is written "folder/Name.h" from the source
  root in double quotes;
- nothing above platform/ includes a header outside the C++ standard
  library, the product and the staged header-only libraries (so no system
  header), nor names a macro of the implementation (a reserved identifier
  such as _WIN32 or __FreeBSD__, or the old WIN32, unix, linux) in a
  preprocessor condition or definition: platform/ alone knows its system;
- every C++ file of the tree outside tests/, fuzz/ and bench/ belongs to
  a library folder.
"""
import os
import re
import sys

NOT_PRODUCT = {"tests", "fuzz", "bench"}
SYSTEM_LAYER = "platform"
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")

# Macros of the language itself, allowed anywhere.
LANGUAGE_MACRO = re.compile(r"__cplusplus$|__cpp_\w+$|__has_\w+$|__STDC\w*$")
# Reserved identifiers (the implementation's: the compiler, the C library,
# the system) and the old spellings predefined without underscores.
IMPLEMENTATION_MACRO = re.compile(r"__\w+$|_[A-Z]\w*$|WIN\w*$|unix$|linux$")
# The C++ standard library's headers: one lower-case word, no extension.
STANDARD_HEADER = re.compile(r"[a-z_0-9]+$")
INCLUDE = re.compile(r"\s*#\s*include(?:_next)?\b\s*(.*)")
CONDITION = re.compile(r"\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef|define|undef)\b(.*)")


def strip_cmake_comments(text):
    return "\n".join(re.sub(r"(^|\s)#.*", "", line) for line in text.splitlines())


def calls(text, command):
    """The argument texts of every call of a CMake command."""
    return [m.group(1) for m in re.finditer(r"\b" + command + r"\s*\(([^)]*)\)", text, re.I)]


def cmake_files(root):
    for dirpath, dirnames, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(dirpath, name)


class Tree:
    """What the CMake files say: the library folders in order, the targets
    of each, the links."""

    def __init__(self, root):
        self.root = root
        self.folders = []  # product folders (relative), in the order added
        self.targets = {}  # folder -> its library targets, in order
        self.order = {}  # target -> position in the order of addition
        self.folder_of_target = {}
        self.links = {}  # target -> [(linked target, cmake file)]
        self.staged = set()  # top folders of the staged header-only libraries
        self.generated = set()  # headers the build writes (BYPRODUCTS .../generated/NAME.h)
        self.problems = []
        root_text = strip_cmake_comments(open(os.path.join(root, "CMakeLists.txt")).read())
        for args in calls(root_text, "add_subdirectory"):
            folder = os.path.normpath(args.split()[0]) if args.split() else ""
            if folder and folder.split(os.sep)[0] not in NOT_PRODUCT:
                self.add_folder(folder)
        self.read_links()

    def add_folder(self, folder):
        """A folder added by add_subdirectory, with the folders it adds."""
        path = os.path.join(self.root, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            self.problems.append(f"CMakeLists.txt: {folder} is added but has no CMakeLists.txt")
            return
        text = strip_cmake_comments(open(path).read())
        self.folders.append(folder)
        self.targets[folder] = []
        for m in re.finditer(r"\b(add_library|add_subdirectory)\s*\(([^)]*)\)", text, re.I):
            words = m.group(2).split()
            if not words:
                continue
            if m.group(1).lower() == "add_subdirectory":
                self.add_folder(os.path.normpath(os.path.join(folder, words[0])))
            elif "ALIAS" not in words:
                self.targets[folder].append(words[0])
                self.order[words[0]] = len(self.order)
                self.folder_of_target[words[0]] = folder

    def read_links(self):
        aliases, variables, texts = {}, {}, []
        for path in cmake_files(self.root):
            text = strip_cmake_comments(open(path).read())
            texts.append((os.path.relpath(path, self.root), text))
            for args in calls(text, "add_library"):
                words = args.split()
                if len(words) == 3 and words[1] == "ALIAS":
                    aliases[words[0]] = words[2]
            for args in calls(text, "set"):
                words = args.split()
                if words:
                    variables.setdefault(words[0], []).extend(words[1:])
            self.staged.update(w.split()[1] for w in calls(text, "korvex_staged_headers") if len(w.split()) > 1)
            self.generated.update(re.findall(r"BYPRODUCTS\s+\S*/generated/([\w.]+\.h)\b", text))
            for m in re.finditer(r"file\s*\(\s*COPY\s+\S*?([^/\s]+)\s+DESTINATION\s+\S*staged-include", text, re.I):
                self.staged.add(m.group(1))

        def expand(args, depth=0):
            if depth > 8:
                return args
            return re.sub(r"\$\{(\w+)\}", lambda m: expand(" ".join(variables.get(m.group(1), [])), depth + 1), args)

        for path, text in texts:
            for args in calls(text, "target_link_libraries"):
                words = args.split()
                if not words or words[0] not in self.order:
                    continue
                for word in re.findall(r"[\w:.+-]+", expand(" ".join(words[1:]))):
                    word = aliases.get(word, word)
                    if word in self.order:
                        self.links.setdefault(words[0], []).append((word, path))
            for args in calls(text, "link_libraries"):
                if any(w in self.order for w in re.findall(r"[\w:.+-]+", expand(args))):
                    self.problems.append(f"{path}: link_libraries() links a library to every target; "
                                         "name the target with target_link_libraries()")

    def check_link_order(self):
        bad = []
        for target, linked in self.links.items():
            for used, path in linked:
                if self.order[used] >= self.order[target]:
                    bad.append(f"{path}: {target} links {used}, which is added after it: a library links only "
                               f"libraries added before it (the order of the root CMakeLists.txt)")
        return bad

    def reachable(self, folder):
        """Every target that code of the folder may use."""
        seen, todo = set(), list(self.targets.get(folder, []))
        while todo:
            t = todo.pop()
            if t in seen:
                continue
            seen.add(t)
            todo.extend(used for used, _ in self.links.get(t, ()))
        return seen

    def owner(self, path):
        """The library folder of a file: the deepest one above it."""
        d = os.path.dirname(path)
        while d:
            if d in self.targets:
                return d
            d = os.path.dirname(d)
        return None

    def library(self, folder):
        return self.targets[folder][0] if self.targets.get(folder) else folder


def logical_lines(path):
    """(line number, text) with continued lines joined and comments cut."""
    text = open(path, encoding="utf-8", errors="replace").read()
    text = re.sub(r"/\*.*?\*/", lambda m: " " + "\n" * m.group(0).count("\n"), text, flags=re.S)
    pending, start = "", 0
    for n, line in enumerate(text.split("\n"), 1):
        if not pending:
            start = n
        line = re.sub(r"//.*", "", line)
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        yield start, pending + line
        pending = ""


def resolve(tree, path, written, quoted):
    """The file (relative to the source root) an include names, or None
    when it is no file of the tree."""
    candidates = [os.path.join(os.path.dirname(path), written)] if quoted else []
    candidates.append(written)
    for candidate in candidates:
        rel = os.path.normpath(candidate)
        if not rel.startswith("..") and os.path.isfile(os.path.join(tree.root, rel)):
            return rel
    return None


def check_file(tree, path):
    bad = []
    folder = tree.owner(path)
    lib = tree.library(folder)
    knows_system = folder.split(os.sep)[0] == SYSTEM_LAYER
    allowed = tree.reachable(folder)
    for n, line in logical_lines(os.path.join(tree.root, path)):
        where = f"{path}:{n}: {lib}"
        m = INCLUDE.match(line)
        if m:
            named = m.group(1).strip()
            q = re.match(r'"([^"]+)"|<([^>]+)>', named)
            if not q:
                bad.append(f"{where} includes a computed name ({named}): write the header's name")
                continue
            written, quoted = (q.group(1), True) if q.group(1) else (q.group(2), False)
            target = resolve(tree, path, written, quoted)
            used = tree.owner(target) if target else None
            if used is None:
                if quoted and target is None:
                    bad.append(f"{where} includes \"{written}\", which is no file of the tree")
                elif not knows_system and not quoted and not STANDARD_HEADER.match(written) \
                        and written.split("/")[0] not in tree.staged and written not in tree.generated:
                    bad.append(f"{where} includes the system header <{written}>")
                continue
            if not quoted or written != target:
                bad.append(f'{where} includes {named}: write it "{target}"')
            if used != folder and not set(tree.targets[used]) & allowed:
                bad.append(f"{where} includes {target} of {tree.library(used)}, which it does not link")
            continue
        if knows_system:
            continue
        m = CONDITION.match(line)
        if not m:
            continue
        for name in re.findall(r"\b[A-Za-z_]\w*", m.group(2)):
            if name != "defined" and IMPLEMENTATION_MACRO.match(name) and not LANGUAGE_MACRO.match(name):
                bad.append(f"{where} asks which system it is built for (#{m.group(1)} ... {name})")
        for header in re.findall(r"__has_include\w*\s*\(\s*<([^>]+)>", m.group(2)):
            if not STANDARD_HEADER.match(header) and header.split("/")[0] not in tree.staged:
                bad.append(f"{where} asks for the system header <{header}>")
    return bad


def main(root):
    tree = Tree(root)
    bad = list(tree.problems) + tree.check_link_order()
    for dirpath, dirnames, files in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if d not in NOT_PRODUCT and not d.startswith((".", "build"))]
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.normpath(os.path.join(rel_dir, name))
            if tree.owner(path) is None:
                bad.append(f"{path}: is in no library folder (the root CMakeLists.txt adds none above it)")
                continue
            bad.extend(check_file(tree, path))
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
