# Shared set-up of scripts/demo and scripts/test: install what is missing and
# build the extension into build/pkg (an importable package).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PY="${PYTHON:-python3}"

need_pip=()
"$PY" -c "import numpy" 2>/dev/null || need_pip+=("numpy")
"$PY" -c "import pytest" 2>/dev/null || need_pip+=("pytest")
# CMake 3.26 or later (the stable-ABI module support of FindPython).
cmake_ok() {
  command -v cmake >/dev/null 2>&1 || return 1
  local v
  v="$(cmake --version | head -1 | sed 's/[^0-9.]*\([0-9][0-9.]*\).*/\1/')"
  "$PY" -c "import sys; v = tuple(int(p) for p in '$v'.split('.')[:2]); sys.exit(0 if v >= (3, 26) else 1)"
}
cmake_ok || need_pip+=("cmake>=3.26")
command -v ninja >/dev/null 2>&1 || need_pip+=("ninja")
if [ ${#need_pip[@]} -gt 0 ]; then
  "$PY" -m pip install --quiet "${need_pip[@]}"
fi
if ! command -v ccache >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  (apt-get install -y -qq ccache >/dev/null 2>&1 || true)
fi
# The TLS library's headers, for the historical kline download (the build
# succeeds without them, leaving that function out).
if [ ! -f /usr/include/openssl/ssl.h ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  (apt-get install -y -qq libssl-dev >/dev/null 2>&1 || true)
fi
if [ ! -f /usr/include/idn2.h ] && command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  (apt-get install -y -qq libidn2-dev >/dev/null 2>&1 || true); fi

BUILD="${TAVELO_BUILD_DIR:-$ROOT/build}"
JOBS="${TAVELO_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
export PYTHONPATH="$BUILD/pkg${PYTHONPATH:+:$PYTHONPATH}"
