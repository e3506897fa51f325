"""Prints, one a line, the requirements of pyproject.toml's `test` extra that
the running interpreter does not meet (scripts/_setup.sh installs them).

CMake and Ninja count as met when the command on PATH is in range, so a
system CMake or Ninja is used where it is recent enough. With --no-build-tools
they are left out (running the suite against a build made elsewhere).
"""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_TOOLS = ("cmake", "ninja")


def test_extra():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        data = f.read()
    try:
        import tomllib  # 3.11 and later
    except ImportError:
        from pip._vendor import tomli as tomllib  # pip carries it on 3.10
    return tomllib.loads(data.decode())["project"]["optional-dependencies"]["test"]


def command_version(name):
    path = shutil.which(name)
    if path is None:
        return None
    try:
        out = subprocess.run([path, "--version"], capture_output=True, text=True,
                             timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    m = re.search(r"(\d+(?:\.\d+)+)", out)
    return m.group(1) if m else None


def installed_version(name):
    from importlib import metadata
    try:
        return metadata.version(name)
    except metadata.PackageNotFoundError:
        return None


def main():
    skip_tools = "--no-build-tools" in sys.argv[1:]
    try:
        from pip._vendor.packaging.requirements import Requirement
    except ImportError:  # no pip to tell: ask for everything, pip will sort it out
        Requirement = None
    for text in test_extra():
        if Requirement is None:
            print(text)
            continue
        req = Requirement(text)
        name = req.name.lower()
        if name in BUILD_TOOLS:
            if skip_tools:
                continue
            have = command_version(name)
        else:
            have = installed_version(name)
        if have is None or not req.specifier.contains(have, prereleases=True):
            print(text)


if __name__ == "__main__":
    main()
