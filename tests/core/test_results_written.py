"""Fresh batch results are not filled before the batch writes them, so every
batch must write every value of its result. With TAVELO_TEST_POISON_RESULTS=1
the binding starts each fresh result as a marker NaN and refuses (with the panic
exception) a result that still holds one; the every-class sweep runs in a child
interpreter with the switch on."""
import pathlib
import subprocess
import sys

from children import python_env

TESTS = pathlib.Path(__file__).resolve().parents[1]


def test_every_batch_writes_every_value_of_its_result():
    p = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
         str(TESTS / "test_every_class.py"), "-k", "defaults"],
        capture_output=True, text=True, timeout=1800, cwd=str(TESTS.parent),
        env=python_env(TAVELO_TEST_POISON_RESULTS="1"),
    )
    assert p.returncode == 0, p.stdout[-4000:] + p.stderr[-4000:]

