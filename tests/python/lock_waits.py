"""Calls made by a second thread while this thread holds the registry lock, for the tests of
the GIL rule (imported by their child processes).

The holder waits until the worker is inside the call before it judges anything: the
worker's innermost frame stands at the call's CALL instruction while this thread holds the
GIL, so the call has released the GIL and runs (or has returned, when it takes no lock)."""

import dis
import sys
import threading
import time
import types


def _last_call_offset(code):
    offsets = [i.offset for i in dis.get_instructions(code) if i.opname == "CALL"]
    assert offsets, f"{code.co_name} makes no call"
    return offsets[-1]


def _inside(worker, code, offset):
    frame = sys._current_frames().get(worker.ident)
    return frame is not None and frame.f_code is code and frame.f_lasti == offset


def call_while_locked(m, call, patience=0.2):
    """Runs `call` (a lambda around one module call, or a module function) in another
    thread while this thread holds the registry lock. Returns whether the call was still
    waiting `patience` seconds after it was seen inside, when the lock is given up; checks
    that this thread ran Python meanwhile and that the call then finished."""
    started, done = threading.Event(), threading.Event()

    def body():
        started.set()
        call()
        done.set()

    if isinstance(call, types.FunctionType):
        code, offset = call.__code__, _last_call_offset(call.__code__)
    else:
        code, offset = body.__code__, [i.offset for i in dis.get_instructions(body.__code__)
                                       if i.opname == "CALL"][1]
    m.dulm_lock()
    worker = threading.Thread(target=body)
    worker.start()
    try:
        assert started.wait(30), "the worker did not start"
        deadline = time.monotonic() + 30
        while not (done.is_set() or _inside(worker, code, offset)):
            assert time.monotonic() < deadline, "the worker never entered the call"
            time.sleep(0.0005)
        total = sum(range(100000))  # Python keeps running while the call waits
        waited = not done.wait(patience)
    finally:
        m.dulm_unlock()
    assert done.wait(30), "the call did not finish once the lock was free"
    worker.join()
    assert total
    return waited
