#!/usr/bin/python3
"""Writes a tar archive for the updater's tests with Python's own tarfile
module, which puts into an archive whatever it is told - also the entries
a safe unpacker must refuse.

    tar_archiv.py OUT gz|xz|none < entries.json

Each entry: {"name", "type": "file" | "dir" | "symlink" | "hardlink" |
"chr" | "fifo", "data" (text of a file), "mode" (number), "target" (of a
link)}. Entries are written in the given order.
"""

import io
import json
import sys
import tarfile

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "chr": tarfile.CHRTYPE,
    "fifo": tarfile.FIFOTYPE,
}


def main():
    out, compression = sys.argv[1], sys.argv[2]
    entries = json.load(sys.stdin)
    mode = {"gz": "w:gz", "xz": "w:xz", "none": "w"}[compression]
    with tarfile.open(out, mode, format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.type = TYPES[e.get("type", "file")]
            info.mode = e.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.mtime = 1700000000
            info.linkname = e.get("target", "")
            data = None
            if info.type == tarfile.REGTYPE:
                data = e.get("data", "").encode("utf-8")
                info.size = len(data)
            if info.type == tarfile.CHRTYPE:
                info.devmajor, info.devminor = 1, 3
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


if __name__ == "__main__":
    main()
