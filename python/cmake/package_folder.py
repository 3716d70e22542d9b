"""Prints where this interpreter imports packages from for an install prefix, and whether it does.

    python3 package_folder.py PREFIX
Line 1: the folder; line 2: "imported" when the interpreter looks there by itself, else "not".
The user site when PREFIX is the user base (~/.local); else the first folder of the interpreter's
own path below PREFIX (on Debian: /usr/lib/python3/dist-packages, /usr/local/lib/python3.X/
dist-packages); else PREFIX/lib/python3.X/site-packages, which needs PYTHONPATH.
"""

import os
import site
import sys


def main(prefix):
    prefix = os.path.realpath(prefix)
    if site.ENABLE_USER_SITE is not False and os.path.realpath(site.USER_BASE) == prefix:
        return site.getusersitepackages(), True
    added = {os.path.realpath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p}
    for entry in sys.path:
        if not entry or os.path.realpath(entry) in added:
            continue
        inside = os.path.relpath(os.path.realpath(entry), prefix).split(os.sep)
        if inside[0] in ("lib", "lib64") and inside[-1] in ("site-packages", "dist-packages"):
            return os.path.join(prefix, *inside), True
    version = "python%d.%d" % sys.version_info[:2]
    return os.path.join(prefix, "lib", version, "site-packages"), False


if __name__ == "__main__":
    folder, imported = main(sys.argv[1])
    print(folder)
    print("imported" if imported else "not")
