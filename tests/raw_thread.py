"""For child processes: `threading` imported first by a raw `_thread` thread
(on 3.10 to 3.12, threading then takes that thread for the main one). This
module imports nothing else, so importing it loads no threading."""
import _thread


def import_threading_on_a_raw_thread():
    done = _thread.allocate_lock()
    done.acquire()

    def first_import():
        import threading  # noqa: F401
        done.release()

    _thread.start_new_thread(first_import, ())
    done.acquire()
