#!/usr/bin/env python3
"""Holds every #include of the libraries under src/ against what they link.

Usage: check_layers.py LAYERS_FILE SRC_DIR

LAYERS_FILE has one line per library: NAME|FOLDER|PUBLIC LIBS|PRIVATE LIBS|FILES
(written by the build; FILES only where a library names its files, and then
those are its own while the rest of the folder belongs to the library of the
folder that names none). A library may include its own headers, the headers of
the libraries it links and of what those expose publicly, and the headers of
the outside libraries among them; its own headers, which whoever links it
reads, only what it links publicly. Any other include of ours runs up or
sideways in the layers; any other outside header is used without being
linked. An outside library linked publicly must be one that the library's
own headers include: otherwise whoever links the library could include its
headers unseen. Each fault is printed, and the exit code is 1.
"""
import os
import re
import sys

# Outside headers: the first path component (or the file) and the link
# names that provide it.
OUTSIDE = {
    "FL": {"fltk", "fltk_images"},
    "X11": {"PkgConfig::X11", "fltk"},
    "openssl": {"PkgConfig::LIBCRYPTO"},
    "openssl/ssl.h": {"PkgConfig::LIBSSL"},
    "curl": {"PkgConfig::LIBCURL"},
    "event2": {"PkgConfig::LIBEVENT"},
    "vlc": {"PkgConfig::LIBVLC"},
    "zip.h": {"PkgConfig::LIBZIP"},
    "sqlite3.h": {"PkgConfig::SQLITE3"},
    "systemd": {"PkgConfig::LIBSYSTEMD"},
    "proxy.h": {"PkgConfig::LIBPROXY"},
    "nlohmann": {"nlohmann_json::nlohmann_json"},
    "uuid": {"PkgConfig::UUID"},
    "elfutils": {"PkgConfig::LIBDW"},
    "sys/capability.h": {"PkgConfig::LIBCAP"},
    "theora": {"PkgConfig::THEORAENC"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_ENDINGS = (".cpp", ".c", ".h", ".hpp")


def read_layers(path):
    libs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, folder, public, private, files = (line.split("|") + ["", "", "", ""])[:5]
            libs[name] = {
                "folder": os.path.abspath(folder),
                "public": public.split(),
                "private": private.split(),
                "files": {os.path.abspath(f) for f in files.split()},
            }
    return libs


def visible(libs, name, header=False):
    """Targets whose headers NAME may include: itself, what it links, and
    transitively what those link publicly. A header of NAME is read by whoever
    links NAME, so it may include only what NAME links publicly."""
    seen = {name}
    todo = list(libs[name]["public"] + ([] if header else libs[name]["private"]))
    while todo:
        dep = todo.pop()
        if dep in seen:
            continue
        seen.add(dep)
        if dep in libs:
            todo.extend(libs[dep]["public"])
    return seen


def files_of(libs, name):
    """The library's sources: its folder without the subfolders that other
    libraries own."""
    if libs[name]["files"]:
        yield from sorted(libs[name]["files"])
        return
    folder = libs[name]["folder"]
    others = [l["folder"] for n, l in libs.items()
              if n != name and l["folder"].startswith(folder + os.sep)]
    named = set().union(*(l["files"] for l in libs.values()))
    for root, dirs, files in os.walk(folder):
        if any(root == o or root.startswith(o + os.sep) for o in others):
            continue
        for f in files:
            path = os.path.join(root, f)
            if f.endswith(SOURCE_ENDINGS) and path not in named:
                yield path


def owner(libs, path):
    for name, lib in libs.items():
        if path in lib["files"]:
            return name
    best = None
    for name, lib in libs.items():
        if lib["files"]:
            continue
        folder = lib["folder"]
        if path == folder or path.startswith(folder + os.sep):
            if best is None or len(folder) > len(libs[best]["folder"]):
                best = name
    return best


def outside_key(header):
    if header in OUTSIDE:
        return header
    first = header.split("/", 1)[0]
    return first if first in OUTSIDE and "/" in header else None


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    libs = read_layers(sys.argv[1])
    src = os.path.abspath(sys.argv[2])
    faults = []
    checked = 0
    outside_links = set().union(*OUTSIDE.values())
    for name in sorted(libs):
        # Outside libraries that the library's headers include.
        exposed = set()
        for path in files_of(libs, name):
            is_header = path.endswith((".h", ".hpp"))
            allowed = visible(libs, name, header=is_header)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for kind, header in INCLUDE.findall(text):
                checked += 1
                key = outside_key(header)
                if key:
                    if is_header:
                        exposed |= OUTSIDE[key]
                    if not OUTSIDE[key] & allowed:
                        faults.append(f"{path}: <{header}> without linking {' or '.join(sorted(OUTSIDE[key]))} ({name})")
                    continue
                candidates = [os.path.join(os.path.dirname(path), header), os.path.join(src, header)]
                target = next((os.path.abspath(c) for c in candidates if os.path.isfile(c)), None)
                if target is None:
                    continue  # a system header
                lib = owner(libs, target)
                if lib is None:
                    faults.append(f"{path}: \"{header}\" belongs to no library ({name})")
                elif lib not in allowed:
                    faults.append(f"{path}: \"{header}\" of {lib}, which {name} does not link")
        for link in libs[name]["public"]:
            if link in outside_links and link not in exposed:
                faults.append(f"{name} links {link} publicly, but none of its headers includes it: link it privately")
    for fault in faults:
        print(fault)
    print(f"{len(libs)} libraries, {checked} includes checked, {len(faults)} outside the link graph")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
