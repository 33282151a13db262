"""Handing recorded streams to the engine: execute, enqueue, commit, the with-block, the
module functions for byte streams, and what overrides of the stream methods change."""

import ctypes
import struct
import sys

import pytest

from dulm.core import _dulm_cy as m
from dulm.core import command_buffer as cb_module

NCB = m.NativeCommandBuffer


@pytest.fixture
def engine_alloc():
    """The engine's allocator switch: make the n-th allocation from now on fail."""
    lib = ctypes.CDLL(m.__file__)
    lib.dulm_alloc_fail_at.argtypes = [ctypes.c_uint64]
    yield lib.dulm_alloc_fail_at
    lib.dulm_alloc_fail_at(0)


@pytest.fixture
def queue(registry):
    """A registry whose batch queue is empty before and after the test."""
    registry.py_dulm_batch_clear_pending()
    yield registry
    registry.py_dulm_batch_clear_pending()


def exists(name):
    return m.dulm_get_scene(name) != 0


def record(op, payload=b""):
    return bytes([op]) + struct.pack("<I", len(payload)) + payload


def table(*texts):
    return record(255, b"".join(t + b"\0" for t in texts))


class Spying(NCB):
    """Counts the calls of build and clear that reach the instance."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def build(self):
        self.seen.append("build")
        return super().build()

    def clear(self):
        self.seen.append("clear")
        return super().clear()


# ---------------------------------------------------------------------------------------
# execute

def test_execute_on_an_empty_recorder_builds_nothing(queue):
    spy = Spying()
    assert spy.execute() == 0 and spy.seen == []
    spy.buffer_mark_redraw(1).clear()
    spy.seen.clear()
    assert spy.execute() == 0 and spy.seen == []


def test_execute_applies_the_records_and_empties_the_recorder(queue):
    rec = NCB().scene_init("main")
    assert rec.execute() == 2  # the string table and the scene
    assert exists(b"main") and len(rec) == 0 and rec.build() == b""
    rec.scene_init("second").scene_select("second")
    assert rec.execute() == 3
    assert m.dulm_scene_get_stats(b"second")["active"] == 1
    assert m.dulm_scene_get_stats(b"main")["active"] == 0


def test_execute_counts_records_that_change_nothing(queue):
    rec = NCB()
    for uid in (5, 6, 7):
        rec.buffer_mark_redraw(uid)
    assert rec.execute() == 3


def test_execute_builds_then_clears_through_the_instance(queue):
    spy = Spying()
    spy.scene_init("main")
    assert spy.execute() == 2
    assert spy.seen == ["build", "clear"]
    assert exists(b"main")


def test_execute_native_reaches_execute_through_the_table(queue):
    class Executing(NCB):
        answer = 7

        def execute(self):
            return self.answer

    rec = NCB().scene_init("native")
    assert rec.execute_native() == 2 and exists(b"native")
    e = Executing()
    assert e.execute_native() == 7
    for bad, exc in ((None, TypeError), ("7", TypeError), (2 ** 31, OverflowError)):
        e.answer = bad
        with pytest.raises(exc):
            e.execute_native()


def test_execute_with_an_override_of_build(queue):
    class Building(NCB):
        result = None

        def build(self):
            if isinstance(self.result, Exception):
                raise self.result
            return self.result

    rec = Building().buffer_mark_redraw(1)
    rec.result = RuntimeError("no stream")
    with pytest.raises(RuntimeError):
        rec.execute()
    assert len(rec) == 1  # records kept
    rec.result = bytearray(b"x")
    with pytest.raises(TypeError, match="Expected bytes, got bytearray"):
        rec.execute()
    assert len(rec) == 1
    rec.result = None
    with pytest.raises(TypeError, match=r"object of type 'NoneType' has no len\(\)"):
        rec.execute()
    assert len(rec) == 0  # cleared before the stream would have run
    rec.buffer_mark_redraw(1)
    rec.result = NCB().scene_init("from override").build()
    assert rec.execute() == 2 and exists(b"from override") and len(rec) == 0


def test_execute_serialized_runs_bytes_and_leaves_the_recorder_alone(queue):
    rec = NCB().buffer_mark_redraw(1)
    assert rec.execute_serialized(NCB().scene_init("ser").build()) == 2
    assert exists(b"ser") and len(rec) == 1
    assert rec.execute_serialized(b"") == 0
    with pytest.raises(TypeError, match="Argument 'data' has incorrect type"):
        rec.execute_serialized(bytearray(b"12345"))
    with pytest.raises(TypeError, match=r"has no len\(\)"):
        rec.execute_serialized(None)


# ---------------------------------------------------------------------------------------
# enqueue and commit

def test_enqueue_waits_for_the_next_commit(queue):
    rec = m.Batch().scene_init("queued")
    assert rec.enqueue() == 1
    assert len(rec) == 0 and not exists(b"queued")
    m.py_dulm_batch_global_commit()
    assert exists(b"queued")
    assert rec.enqueue() == 0  # nothing recorded: nothing queued


def test_a_queued_stream_applies_at_the_next_frame(queue):
    NCB().scene_init("frame").enqueue()
    assert not exists(b"frame")
    m.main_loop()
    assert exists(b"frame")


def test_clear_pending_drops_a_queued_stream(queue):
    NCB().scene_init("dropped").enqueue()
    m.py_dulm_batch_clear_pending()
    m.py_dulm_batch_global_commit()
    assert not exists(b"dropped")


def test_commit_applies_at_once_after_earlier_streams(queue):
    assert m.batch_enqueue(NCB().scene_init("first").build()) == 1
    rec = NCB().scene_free("first").scene_init("second")
    assert rec.commit() is None
    assert exists(b"second") and not exists(b"first")  # first made, then freed
    assert len(rec) == 0


def test_commit_on_an_empty_recorder_still_commits_the_queue(queue):
    m.batch_enqueue(NCB().scene_init("other").build())
    NCB().commit()
    assert exists(b"other")


def test_commit_goes_through_an_overridden_enqueue(queue):
    class Enqueuing(NCB):
        answer = None

        def enqueue(self):
            self.called = True
            return self.answer

    m.batch_enqueue(NCB().scene_init("waiting").build())
    rec = Enqueuing()
    with pytest.raises(TypeError, match="an integer is required"):
        rec.commit()
    assert rec.called and not exists(b"waiting")  # no commit ran
    rec.answer = 1
    assert rec.commit() is None and exists(b"waiting")


def test_enqueue_keeps_the_records_when_the_engine_cannot_copy_them(queue, engine_alloc):
    rec = NCB().scene_init("kept")
    engine_alloc(1)
    assert rec.enqueue() == -5
    engine_alloc(0)
    assert len(rec) == 1
    assert rec.enqueue() == 1 and len(rec) == 0
    m.py_dulm_batch_global_commit()
    assert exists(b"kept")


def test_commit_and_the_with_block_raise_when_the_stream_was_not_queued(queue, engine_alloc):
    rec = NCB().scene_init("later")
    engine_alloc(1)
    with pytest.raises(MemoryError):
        rec.commit()
    engine_alloc(0)
    assert len(rec) == 1 and not exists(b"later")
    with pytest.raises(MemoryError):
        with rec:
            rec.scene_select("later")
            engine_alloc(1)
    engine_alloc(0)
    assert len(rec) == 2
    rec.commit()
    assert exists(b"later") and m.dulm_scene_get_stats(b"later")["active"] == 1


def test_enqueue_with_an_override_of_build_returning_none_keeps_the_records(queue):
    class Building(NCB):
        def build(self):
            return None

    rec = Building().buffer_mark_redraw(1)
    with pytest.raises(TypeError, match=r"has no len\(\)"):
        rec.enqueue()
    assert len(rec) == 1


# ---------------------------------------------------------------------------------------
# The with-block

class Watcher:
    """Stands in for the package's active-recorder holder and logs its calls."""

    def __init__(self, token="token", fail_set=False, fail_reset=False):
        self.log, self.token = [], token
        self.fail_set, self.fail_reset = fail_set, fail_reset

    def set_active_command_buffer(self, buffer):
        self.log.append(("set", buffer))
        if self.fail_set:
            raise RuntimeError("set failed")
        return self.token

    def reset_active_command_buffer(self, token):
        self.log.append(("reset", token))
        if self.fail_reset:
            raise RuntimeError("reset failed")


@pytest.fixture
def watcher(monkeypatch):
    w = Watcher()
    monkeypatch.setattr(cb_module, "command_buffer", w)
    return w


def test_a_block_that_ends_normally_queues_its_records(queue, watcher):
    with NCB() as rec:
        rec.scene_init("block")
        assert watcher.log == [("set", rec)]
    assert watcher.log == [("set", rec), ("reset", "token")]
    assert len(rec) == 0 and not exists(b"block")
    m.py_dulm_batch_global_commit()
    assert exists(b"block")


def test_a_block_left_by_an_exception_keeps_its_records(queue, watcher):
    rec = m.Batch()
    with pytest.raises(ValueError):
        with rec:
            rec.scene_init("never")
            raise ValueError("inside")
    assert watcher.log == [("set", rec), ("reset", "token")]
    assert len(rec) == 1
    m.py_dulm_batch_global_commit()
    assert not exists(b"never")


def test_a_none_token_is_never_reset(queue, watcher):
    watcher.token = None
    with NCB() as rec:
        rec.scene_init("untokened")
    assert watcher.log == [("set", rec)]
    m.py_dulm_batch_global_commit()
    assert exists(b"untokened")


def test_exit_without_enter_still_queues(queue, watcher):
    rec = NCB().scene_init("exited")
    assert rec.__exit__(None, None, None) is None
    assert watcher.log == [] and len(rec) == 0
    m.py_dulm_batch_global_commit()
    assert exists(b"exited")


def test_exit_asks_is_empty_and_goes_through_an_overridden_enqueue(queue, watcher):
    class Sub(NCB):
        def __init__(self):
            super().__init__()
            self.log = []

        def is_empty(self):
            self.log.append("is_empty")
            return False

        def enqueue(self):
            self.log.append("enqueue")
            return 1

    with Sub() as rec:
        pass
    assert rec.log == ["is_empty", "enqueue"]


def test_failing_set_or_reset_calls_propagate(queue, monkeypatch):
    w = Watcher(fail_set=True)
    monkeypatch.setattr(cb_module, "command_buffer", w)
    body = []
    with pytest.raises(RuntimeError, match="set failed"):
        with NCB():
            body.append(1)
    assert body == []
    w = Watcher(fail_reset=True)
    monkeypatch.setattr(cb_module, "command_buffer", w)
    rec = NCB()
    with pytest.raises(RuntimeError, match="reset failed"):
        with rec:
            rec.scene_init("unqueued")
    assert len(rec) == 1  # nothing queued: the reset failed first
    w.fail_reset = False
    rec.__exit__(None, None, None)  # the kept token is reset now
    assert w.log[-1] == ("reset", "token") and len(rec) == 0


def test_a_missing_package_module_stops_the_block(queue, monkeypatch):
    monkeypatch.setitem(sys.modules, "dulm.core.command_buffer", None)
    body = []
    rec = NCB().scene_init("x")
    with pytest.raises(ModuleNotFoundError):
        with rec:
            body.append(1)
    assert body == []
    with pytest.raises(ModuleNotFoundError):
        rec.__exit__(None, None, None)
    assert len(rec) == 1


def test_a_module_without_the_holder_raises_import_error(queue, monkeypatch):
    monkeypatch.delattr(cb_module, "command_buffer")
    with pytest.raises(ImportError, match="cannot import name"):
        NCB().__enter__()


def test_the_package_holder_tracks_nested_blocks(queue):
    holder = cb_module.command_buffer
    outer, inner = NCB(), m.Batch()
    assert holder._active.get() is None
    with outer:
        assert holder._active.get() is outer
        with inner:
            assert holder._active.get() is inner
        assert holder._active.get() is outer
    assert holder._active.get() is None


# ---------------------------------------------------------------------------------------
# Module functions for byte streams

RUNNERS = ["execute_command_buffer", "dulm_execute_command_buffer"]
QUEUERS = ["batch_enqueue", "dulm_batch_enqueue_bytes", "py_dulm_batch_enqueue"]


@pytest.mark.parametrize("name", RUNNERS)
@pytest.mark.parametrize("data, result", [
    (b"", 0), (b"\x22\x04\x00\x00", 0), (b"\x01\x0a\x00\x00\x00", -12),
    (record(34, struct.pack("<i", 9)) + b"\x00\x00", 1), (record(0) * 3, 3),
])
def test_running_byte_streams(queue, name, data, result):
    assert getattr(m, name)(data) == result


@pytest.mark.parametrize("name", RUNNERS + QUEUERS)
@pytest.mark.parametrize("data, text", [
    (bytearray(b"12345"), "Argument 'data' has incorrect type (expected bytes, got bytearray)"),
    ("12345", "Argument 'data' has incorrect type (expected bytes, got str)"),
    (type("BytesSub", (bytes,), {})(b"12345"),
     "Argument 'data' has incorrect type (expected bytes, got BytesSub)"),
    (None, "object of type 'NoneType' has no len()"),
])
def test_byte_stream_functions_take_exactly_bytes(queue, name, data, text):
    with pytest.raises(TypeError) as info:
        getattr(m, name)(data)
    assert str(info.value) == text
    assert getattr(m, name)(data=b"") == 0


@pytest.mark.parametrize("name", QUEUERS)
def test_queueing_byte_streams(queue, name):
    assert getattr(m, name)(b"") == 0
    assert getattr(m, name)(table(b"q") + record(1, bytes(4))) == 1
    assert not exists(b"q")
    m.py_dulm_batch_global_commit()
    assert exists(b"q")


def test_a_stream_without_its_own_table_uses_the_installed_one(queue):
    assert m.execute_command_buffer(table(b"alpha", b"beta") + record(1, struct.pack("<I", 1))) == 2
    assert exists(b"beta") and not exists(b"alpha")
    assert m.execute_command_buffer(record(1, struct.pack("<I", 0))) == 1
    assert exists(b"alpha")


@pytest.mark.parametrize("name", ["py_dulm_batch_clear_pending", "py_dulm_batch_global_commit",
                                  "py_dulm_command_buffer_register_batch_executor"])
def test_queue_hooks_take_no_arguments(queue, name):
    assert getattr(m, name)() is None
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        getattr(m, name)(1)


def test_registering_the_executor_again_changes_nothing(queue):
    m.py_dulm_command_buffer_register_batch_executor()
    NCB().scene_init("after register").commit()
    assert exists(b"after register")
