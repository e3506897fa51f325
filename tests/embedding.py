"""C programs that embed the interpreter, for the tests that need one: each is
built in the test against the running interpreter (the base interpreter of a
virtual environment) with that interpreter's own flags, and run with its
home and this process's module path."""
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig

import pytest

import tavelo
from ws_peers import child_env


def host_build_command(source, exe, static=False):
    """The command that builds the C program `source` into `exe` against the
    running interpreter, or the reason it cannot be built here. `static`: with
    the interpreter's static library, so that the interpreter lives in the
    host itself, also where a shared libpython was built."""
    cv = sysconfig.get_config_var
    cc = shlex.split(cv("CC") or "cc")
    if not shutil.which(cc[0]):
        cc = [shutil.which("cc") or shutil.which("gcc") or ""]
    if not cc[0]:
        return None, "no C compiler (cc) to build the embedding host"
    paths = sysconfig.get_paths()
    includes = list(dict.fromkeys([paths["include"], paths["platinclude"]]))
    if not os.path.exists(os.path.join(paths["include"], "Python.h")):
        return None, "the interpreter's C headers (Python.h) are not installed"
    version = cv("LDVERSION") or cv("VERSION") + sys.abiflags
    if cv("Py_ENABLE_SHARED") and not static:
        libdir = cv("LIBDIR")
        lib = os.path.join(libdir, cv("LDLIBRARY"))
        link = ["-L" + libdir, "-lpython" + version, "-Wl,-rpath," + libdir]
    else:  # the static library: the host exports its symbols to extension modules
        lib = os.path.join(cv("LIBPL"), cv("LIBRARY"))
        link = [lib, *shlex.split(cv("LINKFORSHARED") or "")]
    if not os.path.exists(lib):
        hint = (" (the Debian package libpython%s-dev brings it)" % version
                if sys.base_prefix == "/usr" else "")
        return None, "no libpython to link: %s is missing%s" % (lib, hint)
    link += shlex.split(cv("LIBS") or "") + shlex.split(cv("SYSLIBS") or "")
    return [*cc, "-pthread", "-o", exe, source, *["-I" + i for i in includes], *link], None


def build_host(tmp_path_factory, source, static=False):
    """The path of the program built from the C file `source` (`static` as
    host_build_command takes it); the test is skipped, saying why, where no
    compiler or development files can be had."""
    exe = str(tmp_path_factory.mktemp("embed") / os.path.splitext(os.path.basename(source))[0])
    command, why_not = host_build_command(source, exe, static)
    if command is None:
        pytest.skip(why_not)
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, (command, r.stderr[-3000:])
    return exe


def host_env(**extra):
    """A host runs the base interpreter (PYTHONHOME) with this process's
    module path, the folder of the tavelo it imported first; then `extra`."""
    env = child_env(**extra)
    where = [os.path.dirname(os.path.dirname(os.path.abspath(tavelo.__file__)))]
    where += [p for p in sys.path if p and os.path.isdir(p)]
    env["PYTHONPATH"] = os.pathsep.join(where + [env["PYTHONPATH"]])
    env["PYTHONHOME"] = sys.base_prefix + os.pathsep + sys.base_exec_prefix
    return env
