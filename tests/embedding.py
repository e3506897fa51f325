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


def host_build_commands(source, exe, static=False):
    """How to build the C program `source` into `exe` against the running
    interpreter, or None and the reason it cannot be built here: the command
    that compiles it into the object `exe + ".o"`, the ways to link that
    object, to be tried in order (pairs of what it is linked with and the
    command), and whether it is the static library that is linked. `static`:
    with the interpreter's static library, so that the interpreter lives in
    the host itself, also where a shared libpython was built."""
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
    obj = exe + ".o"
    compile_it = [*cc, "-pthread", "-c", "-o", obj, source, *["-I" + i for i in includes]]
    static = static or not cv("Py_ENABLE_SHARED")
    if not static:
        libdir = cv("LIBDIR")
        lib = os.path.join(libdir, cv("LDLIBRARY"))
        links = [(cv("LDLIBRARY"), ["-L" + libdir, "-lpython" + version, "-Wl,-rpath," + libdir])]
    else:
        # The static library: the host exports its symbols to extension
        # modules and links what the modules built into the library need
        # (MODLIBS: zlib, expat, ...). A position-independent program holds
        # only position-independent objects, which Debian's library lacks:
        # its -pic copy beside it is tried first, then the library itself,
        # then the library in a program that is not position-independent.
        lib = os.path.join(cv("LIBPL"), cv("LIBRARY"))
        pic = os.path.splitext(lib)[0] + "-pic.a"
        tail = [*shlex.split(cv("LINKFORSHARED") or ""), *shlex.split(cv("MODLIBS") or "")]
        links = [(os.path.basename(pic), [pic, *tail])] if os.path.exists(pic) else []
        links += [(cv("LIBRARY"), [lib, *tail]),
                  (cv("LIBRARY") + " with -no-pie", ["-no-pie", lib, *tail])]
    if not os.path.exists(lib):
        hint = (" (the Debian package libpython%s-dev brings it)" % version
                if sys.base_prefix == "/usr" else "")
        return None, "no libpython to link: %s is missing%s" % (lib, hint)
    libs = shlex.split(cv("LIBS") or "") + shlex.split(cv("SYSLIBS") or "")
    links = [(what, [*cc, "-pthread", "-o", exe, obj, *link, *libs]) for what, link in links]
    return (compile_it, links, static), None


def build_host(tmp_path_factory, source, static=False):
    """The path of the program built from the C file `source` (`static` as
    host_build_commands takes it) by the first of its links that succeeds;
    the test is skipped, saying why, where no compiler or development files
    can be had, or where the static library links in none of its ways."""
    exe = str(tmp_path_factory.mktemp("embed") / os.path.splitext(os.path.basename(source))[0])
    commands, why_not = host_build_commands(source, exe, static)
    if commands is None:
        pytest.skip(why_not)
    compile_it, links, static = commands
    r = subprocess.run(compile_it, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, (compile_it, r.stderr[-3000:])
    failed = []
    for what, link in links:
        r = subprocess.run(link, capture_output=True, text=True, timeout=120)
        if r.returncode == 0:
            return exe
        failed.append((what, link, r.stderr))
    assert static, [(link, err[-3000:]) for _, link, err in failed]

    def first_error(err):  # passing over the linker's "in function `f':" lines
        lines = err.strip().splitlines()
        return next((l for l in lines if not l.endswith(":")), lines[0] if lines else "")
    pytest.skip("the interpreter's static library links in none of the ways tried: "
                + "; ".join("%s: %s" % (what, first_error(err)) for what, _, err in failed))


def host_env(**extra):
    """A host runs the base interpreter (PYTHONHOME) with this process's
    module path, the folder of the tavelo it imported first; then `extra`."""
    env = child_env(**extra)
    where = [os.path.dirname(os.path.dirname(os.path.abspath(tavelo.__file__)))]
    where += [p for p in sys.path if p and os.path.isdir(p)]
    env["PYTHONPATH"] = os.pathsep.join(where + [env["PYTHONPATH"]])
    env["PYTHONHOME"] = sys.base_prefix + os.pathsep + sys.base_exec_prefix
    return env
