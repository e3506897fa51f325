# Shared set-up of scripts/demo, scripts/test and scripts/bench: choose the
# interpreter, install what is missing and build the extension into build/pkg
# (an importable package).
#
# The interpreter: an active virtual environment or conda environment is used
# as it is. Otherwise PYTHON (default python3) names the base interpreter. It
# is used directly when it accepts installs; when it refuses them (the system
# Python of Debian and Ubuntu, "externally managed"), lacks pip, or is the
# system's own python3 found by default, the project's virtual environment
# .venv/ is made from it and everything goes there. Nothing is ever installed
# into an interpreter that refuses installs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { echo "set-up: $*" >&2; }
die() { say "$*"; exit 1; }
apt_as_root() { command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; }
apt_install() {  # reads the package lists first where a fresh machine has none
  apt-get install -y -qq "$@" >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$@" >/dev/null 2>&1; }
}
py_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])'; }
# The Debian package that brings PART (venv, dev) to interpreter $1, or ""
# where apt cannot help (an interpreter not installed by the system).
deb_package() {
  local v
  case "$("$1" -c 'import sys; print(sys.base_prefix)')" in /usr) ;; *) return 0 ;; esac
  v="$(py_version "$1")"
  if [ -x /usr/bin/python3 ] && [ "$(py_version /usr/bin/python3)" = "$v" ]; then
    echo "python3-$2"
  else
    echo "python$v-$2"
  fi
}
# ensure_module PY MODULE PART: installs the Debian package PART when the
# module is missing (as root with apt), or stops with one line naming it.
ensure_module() {
  "$1" -c "$2" >/dev/null 2>&1 && return 0
  local pkg
  pkg="$(deb_package "$1" "$3")"
  [ -n "$pkg" ] || die "$1 lacks its $4; install them for that interpreter, or name another with PYTHON=..."
  if apt_as_root; then
    say "installing with apt, as root: $pkg ($1 lacks its $4)"
    apt_install "$pkg" && "$1" -c "$2" >/dev/null 2>&1 && return 0
  fi
  die "$1 lacks its $4: install the Debian package $pkg (apt install $pkg), then run this again"
}

if [ -n "${VIRTUAL_ENV:-}${CONDA_PREFIX:-}" ] && [ -z "${PYTHON:-}" ]; then
  PY="$(command -v python3 || command -v python)" || die "no python in the active environment"
  PY="$("$PY" -c 'import sys; print(sys.executable)')"
  WHERE="the active environment"
else
  BASE="$(command -v "${PYTHON:-python3}")" ||
    die "no Python interpreter '${PYTHON:-python3}' found (PYTHON=... names one, 3.10 or later)"
  "$BASE" -c 'import sys; sys.exit(sys.version_info < (3, 10))' ||
    die "$BASE is Python $(py_version "$BASE"); tavelo needs 3.10 or later (PYTHON=... names another)"
  # Whether BASE takes installs: "yes", or why not.
  takes="$("$BASE" - "${PYTHON:+chosen}" <<'PYEOF'
import importlib.util, os, sys, sysconfig
if sys.prefix != sys.base_prefix:
    print("yes")  # a virtual environment
elif os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")):
    print("it is externally managed")
elif importlib.util.find_spec("pip") is None:
    print("it has no pip")
elif sys.argv[1:] != ["chosen"] and sys.prefix == "/usr":
    print("it is the system's own Python")
else:
    print("yes")
PYEOF
)"
  if [ "$takes" = yes ]; then
    PY="$("$BASE" -c 'import sys; print(sys.executable)')"
    WHERE="$PY"
  else
    VENV="$ROOT/.venv"
    STAMP="$("$BASE" -c 'import os, sys; print(os.path.realpath(sys.executable), sys.version.split()[0])')"
    if [ ! -x "$VENV/bin/python" ] || [ "$(cat "$VENV/.base" 2>/dev/null)" != "$STAMP" ] ||
       ! "$VENV/bin/python" -c "" 2>/dev/null; then
      ensure_module "$BASE" "import venv, ensurepip" venv "venv module"
      say "making the project environment .venv/ from $BASE ($takes)"
      "$BASE" -m venv --clear "$VENV"
      echo "$STAMP" > "$VENV/.base"
    fi
    PY="$VENV/bin/python"
    WHERE=".venv/"
  fi
fi
ensure_module "$PY" "import os, sysconfig; assert os.path.exists(os.path.join(sysconfig.get_paths()['include'], 'Python.h'))" dev "C headers (Python.h)"
# The interpreter's library and a C compiler, for the test that embeds the
# interpreter in a program of its own (it is skipped, saying why, without them).
embed_lib="$("$PY" -c 'import os, sysconfig; v = sysconfig.get_config_var
print(os.path.join(v("LIBDIR"), v("LDLIBRARY")) if v("Py_ENABLE_SHARED") else os.path.join(v("LIBPL"), v("LIBRARY")))')"
if [ ! -e "$embed_lib" ] && apt_as_root &&
   [ "$("$PY" -c 'import sys; print(sys.base_prefix)')" = /usr ]; then
  say "installing with apt, as root: libpython$(py_version "$PY")-dev (the interpreter's library, for the tests that embed it)"
  (apt_install "libpython$(py_version "$PY")-dev" || true)
fi
[ -e "$embed_lib" ] || say "$embed_lib is missing: the embedding test will be skipped"
if ! command -v cc >/dev/null 2>&1 && apt_as_root; then
  say "installing with apt, as root: gcc (a C compiler, for the tests that build C programs)"
  (apt_install gcc || true)
fi
# The interpreter's own scripts folder first: CMake and Ninja installed with pip land there.
PATH="$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
export PATH

# What building and testing need: the ranges of pyproject.toml's test extra.
needs="$("$PY" "$ROOT/scripts/_needs.py")"
if [ -n "$needs" ]; then
  mapfile -t need_pip <<<"$needs"
  say "installing ${need_pip[*]} into $WHERE"
  "$PY" -m pip install --quiet "${need_pip[@]}"
fi
# System packages the build uses where they are there, installed as root with
# apt where missing, named first: the compiler cache, the TLS library's
# headers (without them the build leaves the download and the feed out) and
# libidn2's (without them international host names are refused).
if apt_as_root; then
  sys_pkgs=() why=()
  command -v ccache >/dev/null 2>&1 || { sys_pkgs+=(ccache); why+=("ccache (a compiler cache)"); }
  [ -f /usr/include/openssl/ssl.h ] ||
    { sys_pkgs+=(libssl-dev); why+=("libssl-dev (the download and the live feed)"); }
  [ -f /usr/include/idn2.h ] ||
    { sys_pkgs+=(libidn2-dev); why+=("libidn2-dev (international host names)"); }
  if ((${#sys_pkgs[@]})); then
    say "installing with apt, as root: $(printf '%s, ' "${why[@]}" | sed 's/, $//')"
    for p in "${sys_pkgs[@]}"; do (apt_install "$p" || true); done
  fi
fi

BUILD="${TAVELO_BUILD_DIR:-$ROOT/build}"
JOBS="${TAVELO_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# A build configured for another interpreter is configured afresh; its objects
# stay, so only what the change touches is compiled again.
fresh=()
if [ -f "$BUILD/CMakeCache.txt" ] &&
   [ "$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")" != "$PY" ]; then
  fresh=(--fresh)
fi
# A script that sources this file may set the array TAVELO_CMAKE_ARGS: more
# settings given to CMake on every run (a changed value reconfigures).
cmake "${fresh[@]}" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PY" \
  ${TAVELO_CMAKE_ARGS[@]+"${TAVELO_CMAKE_ARGS[@]}"} >/dev/null
cmake --build "$BUILD" -j "$JOBS"
export PYTHONPATH="$BUILD/pkg${PYTHONPATH:+:$PYTHONPATH}"
