"""The environment of the Python processes that the tests start: they must
import the tavelo that the test process imported, however it was installed
(the build tree on PYTHONPATH, a wheel in a virtual environment, ...), also
when they run with -S (no site-packages) or in another working directory."""
import os

TESTS = os.path.dirname(os.path.abspath(__file__))
PROXY_VARS = ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy")


def tavelo_home():
    """The folder that holds the `tavelo` package this process imported."""
    import tavelo  # not at import time: a child may import this module before it sets its switches

    return os.path.dirname(os.path.dirname(os.path.abspath(tavelo.__file__)))


def python_env(env=None, *, path=(), **extra):
    """`env` (default: this process's environment) for a Python child:
    PYTHONPATH starts with the folder of the tavelo imported here and the
    tests' folder (this module and the other shared helpers), then the
    folders `path`, then the entries it had (relative ones made absolute);
    then `extra` is added."""
    env = dict(os.environ if env is None else env)
    entries = [tavelo_home(), TESTS, *map(os.path.abspath, path)]
    entries += [os.path.abspath(e) for e in env.get("PYTHONPATH", "").split(os.pathsep) if e]
    env["PYTHONPATH"] = os.pathsep.join(entries)
    env.update(extra)
    return env


def without_proxies(env=None):
    """`env` (default: this process's environment) without the proxy
    variables, which the download would otherwise follow."""
    return {k: v for k, v in (os.environ if env is None else env).items() if k not in PROXY_VARS}


def print_outcome_without_memory(call, headroom):
    """In a child: caps the address space (the soft limit) at what the process
    maps now plus `headroom` bytes, runs call() and prints its outcome as a
    JSON line, ["returned"] or ["MemoryError", its text]."""
    import json
    import resource

    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (used + headroom, hard))
    try:
        call()
        print(json.dumps(["returned"]))
    except MemoryError as e:
        print(json.dumps(["MemoryError", str(e)]))
