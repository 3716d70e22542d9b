"""python3 -m audioprocs runs the audioprocs tool that came with the package, with these arguments."""

import os
import sys

from . import _capi


def main():
    tool = _capi.tool_path()
    if tool is None:
        sys.exit("audioprocs: no audioprocs tool beside the package's library")
    os.execv(tool, ["audioprocs", *sys.argv[1:]])


if __name__ == "__main__":
    main()
