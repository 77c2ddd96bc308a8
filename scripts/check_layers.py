#!/usr/bin/python3
"""The include check: every #include "..." of the suite's C++ files points to
its own layer or to a layer below (cmake/layers.txt).

    check_layers.py [--root DIR] [--map FILE] [FILE ...]

Without FILE arguments every .h/.cpp file of the source tree is checked, and a
file that the map places nowhere is an error too. Prints one line per upward
include ("file:line: ...") and a summary; exits 1 when anything was found.
"""

import argparse
import os
import re
import sys

SKIP_DIRS = {".git", "resources", "__pycache__"}
SOURCE_EXT = (".h", ".hpp", ".cpp")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class LayerMap:
    def __init__(self, path):
        self.order = []  # layer names, lowest first
        self.uses = {}  # layer -> directly used layers
        self.folders = {}  # "dir/" -> layer
        self.modules = {}  # "dir/stem" -> layer
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].split()
                if not line:
                    continue
                if line[0] == "layer":
                    if len(line) < 3 or (len(line) > 3 and line[3] != "uses"):
                        raise SystemExit(f"{path}:{number}: layer <name> <target> [uses ...]")
                    name = line[1]
                    for used in line[4:]:
                        if used not in self.uses:
                            raise SystemExit(f"{path}:{number}: '{used}' is not a layer above this line")
                    self.order.append(name)
                    self.uses[name] = line[4:]
                elif len(line) == 2:
                    where, layer = line
                    if layer not in self.uses:
                        raise SystemExit(f"{path}:{number}: unknown layer '{layer}'")
                    if where.endswith("/"):
                        self.folders[where] = layer
                    else:
                        self.modules[where] = layer
                else:
                    raise SystemExit(f"{path}:{number}: cannot read '{raw.strip()}'")
        self.allowed = {name: self._closure(name) for name in self.order}

    def _closure(self, name):
        seen, todo = {name}, [name]
        while todo:
            for used in self.uses[todo.pop()]:
                if used not in seen:
                    seen.add(used)
                    todo.append(used)
        return seen

    def layer_of(self, rel):
        """The layer of a path relative to the root, or None."""
        folder, base = os.path.split(rel)
        stem = os.path.splitext(base)[0]
        prefix = folder + "/" if folder else ""
        for module in (stem, stem[: -len("_test")] if stem.endswith("_test") else None):
            if module and prefix + module in self.modules:
                return self.modules[prefix + module]
        return self.folders.get(prefix)


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(
            d
            for d in dirnames
            if d not in SKIP_DIRS
            and not d.startswith("build")
            and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt"))
        )
        if rel_dir == ".":
            rel_dir = ""
        for name in sorted(filenames):
            if name.endswith(SOURCE_EXT):
                yield os.path.join(rel_dir, name) if rel_dir else name


def resolve(root, rel, target):
    """The included file relative to the root, or None when it is not ours."""
    for candidate in (target, os.path.join(os.path.dirname(rel), target)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root, layers, files, require_mapped):
    problems = []
    upward = 0
    for rel in files:
        layer = layers.layer_of(rel)
        if layer is None:
            if require_mapped:
                problems.append(f"{rel}: in no layer; place its folder or module in cmake/layers.txt")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                if target is None:
                    continue  # generated (moc) or third-party
                target_layer = layers.layer_of(target)
                if target_layer is None:
                    problems.append(f"{rel}:{number}: includes {target}, which is in no layer")
                elif target_layer not in layers.allowed[layer]:
                    upward += 1
                    problems.append(
                        f"{rel}:{number}: layer {layer} includes {target} of layer {target_layer}"
                    )
    return problems, upward


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--map", default=None)
    parser.add_argument("files", nargs="*", help="files relative to the root (default: all)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    layers = LayerMap(args.map or os.path.join(root, "cmake", "layers.txt"))
    files = args.files or list(source_files(root))
    problems, upward = check(root, layers, files, require_mapped=not args.files)
    for p in problems:
        print(p)
    print(
        f"{len(files)} files, {upward} upward includes, "
        f"{len(problems) - upward} files or includes outside the layers"
    )
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
