"""The Matrix result class."""
import array
import subprocess
import sys
import textwrap

from children import python_env


def run(code):
    env = python_env(TAVELO_TEST_HOOKS="1")
    p = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                       text=True, env=env, timeout=60)
    assert p.returncode == 0, p.stderr
    return p.stdout


def test_matrix_protocol():
    out = run("""
        import array, tavelo._tavelo as t
        m = t._test_hook('matrix', 3, 2)
        assert type(m) is t.Matrix
        assert repr(m) == 'Matrix(shape=(3, 2))'
        assert m.shape == (3, 2) and len(m) == 3
        assert m[-1] == array.array('d', [4.0, 5.0]) and m[-3] == m[0]
        assert m[-1, -2] == 4.0 and m[True, 1] == 3.0
        for bad in (3, -4, (0, 2), (3, 0), (-2**63, 0), -2**63, (0, -2**63)):
            try:
                m[bad]
                raise SystemExit('no IndexError for %r' % (bad,))
            except IndexError as e:
                assert str(e) == 'index out of range'
        for bad in ((1.5, 0), slice(0, 1), 'a', 2**64):
            try:
                m[bad]
                raise SystemExit('no error for %r' % (bad,))
            except (TypeError, OverflowError):
                pass
        row = m[0]
        row[0] = 99.0
        assert m[0, 0] == 0.0 and m[0] is not m[0]
        assert m.tolist() == [[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]]
        assert list(m) == [m[0], m[1], m[2]]
        assert all(r.typecode == 'd' for r in m)
        e = t._test_hook('matrix', 0, 3)
        assert repr(e) == 'Matrix(shape=(0, 3))' and e.tolist() == [] and list(e) == []
        assert e.shape == (0, 3)
        assert t.Matrix.__text_signature__ is None
        assert t.Matrix.__doc__.startswith('A row-major, two-dimensional `f64` result')
        assert t.Matrix.__doc__.endswith('and it keeps the matrix alive.')
        assert t.Matrix.tolist.__doc__ == 'Return the matrix as a list of row lists.'
        try:
            m.shape = (1, 1)
            raise SystemExit('shape is writable')
        except AttributeError:
            pass
        print('ok')
    """)
    assert out.strip() == "ok"
