"""The stack (Row, Column) and grid module functions: their binding, the tree functions they
share, what the setters store, and the conversion of grid track lists."""

import inspect

import pytest

from dulm.core import _dulm_cy as m
from widget_states import ObjectRecord, create, state


@pytest.fixture
def boxes(scene):
    """A Row, a Column and a Grid, each with its handle and uid."""
    out = {}
    for name in ("Row", "Column", "Grid"):
        handle = create(name)
        out[name] = (handle, ObjectRecord.from_address(handle).uid)
    return out


def text_uid(scene=b"main"):
    uid = m.dulm_create_object(b"TextBuilder", scene, 1.0, 1.0, 0.0, 0.0)
    assert uid > 0
    return uid


def parent(uid):
    return m.dulm_get_buffer_parent(b"main", uid)


TREE = ("obj_addr", "scene_name", "child_uid")
ADD = ("obj_addr", "scene_name", "builder_name", "width_mod", "height_mod", "namespace_name")
PAD = ("obj_addr", "left", "top", "right", "bottom")
SIGNATURES = {
    "dulm_stack_attach_child": TREE, "dulm_stack_detach_child": TREE,
    "dulm_stack_add_object": ADD, "dulm_stack_set_gap": ("obj_addr", "gap"),
    "dulm_stack_set_padding": PAD, "dulm_stack_set_justify": ("obj_addr", "justify"),
    "dulm_stack_set_align": ("obj_addr", "align"), "dulm_stack_set_bg": ("obj_addr", "r", "g", "b"),
    "dulm_stack_clear_bg": ("obj_addr",),
    "dulm_grid_attach_child": TREE, "dulm_grid_detach_child": TREE, "dulm_grid_add_object": ADD,
    "dulm_grid_set_columns": ("obj_addr", "tracks"), "dulm_grid_set_rows": ("obj_addr", "tracks"),
    "dulm_grid_set_padding": PAD, "dulm_grid_set_gaps": ("obj_addr", "gap_x", "gap_y"),
    "dulm_grid_set_bg": ("obj_addr", "r", "g", "b"), "dulm_grid_clear_bg": ("obj_addr",),
}


def test_signatures():
    for name, params in SIGNATURES.items():
        sig = inspect.signature(getattr(m, name))
        assert tuple(sig.parameters) == params, name
    assert inspect.signature(m.dulm_stack_add_object).parameters["namespace_name"].default == b"dulm"
    assert not hasattr(m, "_grid_track_parts")


@pytest.mark.parametrize("kind, other", [("stack", "Grid"), ("grid", "Row")])
def test_tree_functions(boxes, capfd, kind, other):
    own = boxes["Row" if kind == "stack" else "Grid"]
    handle, uid = own
    attach = getattr(m, f"dulm_{kind}_attach_child")
    detach = getattr(m, f"dulm_{kind}_detach_child")
    add = getattr(m, f"dulm_{kind}_add_object")
    focus = m.dulm_scene_get_stats(b"main")["current_focus"]
    child = add(handle, b"main", b"TextBuilder", 0.5, 0.25)
    assert child > 0 and parent(child) == uid
    assert m.dulm_scene_get_stats(b"main")["current_focus"] == focus
    assert m.dulm_get_object_snapshot_by_uid(child)["width_mod"] == 0.5
    count = m.dulm_scene_get_stats(b"main")["buffer_count"]
    assert add(handle, b"main", b"NoSuchBuilder", 1.0, 1.0) == -4
    assert add(handle, b"main", b"TextBuilder", 1.0, 1.0, b"elsewhere") == -4
    assert m.dulm_init_scene(b"other") == 0
    assert add(handle, b"other", b"TextBuilder", 1.0, 1.0) == -4  # created, then freed
    assert m.dulm_scene_get_stats(b"other")["buffer_count"] == 0
    assert m.dulm_scene_get_stats(b"main")["buffer_count"] == count
    # A handle of another builder is refused like the handle 0.
    wrong = boxes[other][0]
    assert add(wrong, b"main", b"TextBuilder", 1.0, 1.0) == -3
    assert add(0, b"main", b"TextBuilder", 1.0, 1.0) == -3
    loose = text_uid()
    assert attach(wrong, b"main", loose) == -3 and parent(loose) == -1
    assert attach(0, b"main", loose) == -3
    assert attach(handle, b"main", 0) == -3
    assert attach(handle, b"main", uid) == -3  # its own parent
    assert attach(handle, b"main", loose) == 0 and parent(loose) == uid
    assert attach(handle, b"main", loose) == 0
    # Detaching looks at no container: any handle, 0 included, detaches.
    assert detach(wrong, b"main", loose) == 0 and parent(loose) == -1
    assert detach(handle, b"main", loose) == 0  # already a root buffer
    assert attach(handle, b"main", loose) == 0
    assert detach(0, b"main", loose) == 0 and parent(loose) == -1
    assert detach(handle, b"main", 0) == -3 and detach(handle, b"main", -2) == -3
    assert detach(handle, b"main", 987) == -4
    # The container's parent cannot become its child.
    holder = text_uid()
    assert m.dulm_set_buffer_parent(b"main", uid, holder) == 0
    assert attach(handle, b"main", holder) == -8
    capfd.readouterr()


@pytest.mark.parametrize("add", ["dulm_stack_add_object", "dulm_grid_add_object"])
def test_add_object_refuses_none_in_engine_order(boxes, add):
    f = getattr(m, add)
    h = boxes["Row"][0]
    for args, name in [((None, None, 1.0, 1.0, None), "scene"),
                       ((b"main", None, 1.0, 1.0, None), "namespace"),
                       ((b"main", None, 1.0, 1.0, b"dulm"), "builder")]:
        with pytest.raises(TypeError, match="expected bytes, NoneType found"):
            f(h, *args)


def test_stack_setters_store(boxes):
    for name in ("Row", "Column"):
        h = boxes[name][0]
        s = state(h, name)
        assert (s.direction, s.gap, s.justify, s.align, s.has_bg) == \
            ((1 if name == "Row" else 2), 0, 0, 3, 0)
        assert m.dulm_stack_set_gap(h, -5) == 0 and s.gap == 0
        assert m.dulm_stack_set_gap(h, 3) == 0 and s.gap == 3
        assert m.dulm_stack_set_padding(h, -1, 2, -3, 4) == 0 and list(s.padding) == [0, 2, 0, 4]
        for bad in (4, -1):
            assert m.dulm_stack_set_justify(h, bad) == -7
            assert m.dulm_stack_set_align(h, bad) == -7
        assert (s.justify, s.align) == (0, 3)
        assert m.dulm_stack_set_justify(h, 3) == 0 and m.dulm_stack_set_align(h, 1) == 0
        assert (s.justify, s.align) == (3, 1)
        assert m.dulm_stack_set_bg(h, 300, -1, 0) == 0
        assert (s.has_bg, s.bg.r, s.bg.g, s.bg.b) == (1, 44, 255, 0)
        with pytest.raises(OverflowError):
            m.dulm_stack_set_bg(h, 2**31, 0, 0)
        assert m.dulm_stack_clear_bg(h) == 0 and s.has_bg == 0
        assert m.dulm_stack_clear_bg(h) == 0
    grid = boxes["Grid"][0]
    for f, args in [(m.dulm_stack_set_gap, (1,)), (m.dulm_stack_set_padding, (1, 1, 1, 1)),
                    (m.dulm_stack_set_justify, (1,)), (m.dulm_stack_set_align, (1,)),
                    (m.dulm_stack_set_bg, (1, 2, 3)), (m.dulm_stack_clear_bg, ())]:
        assert f(0, *args) == -3
        assert f(grid, *args) == -3  # a grid is not a stack


def test_grid_setters_store(boxes):
    h = boxes["Grid"][0]
    s = state(h, "Grid")
    assert (s.columns.pairs(), s.rows.pairs(), s.has_bg) == ([(1, 1)], [(1, 1)], 1)
    assert (s.bg.r, s.bg.g, s.bg.b) == (18, 22, 32)
    assert m.dulm_grid_set_gaps(h, -2, 1) == 0 and (s.gap_x, s.gap_y) == (0, 1)
    assert m.dulm_grid_set_padding(h, 1, -2, 3, 4) == 0 and list(s.padding) == [1, 0, 3, 4]
    assert m.dulm_grid_set_bg(h, 256, -1, 300) == 0 and (s.bg.r, s.bg.g, s.bg.b) == (0, 255, 44)
    assert m.dulm_grid_clear_bg(h) == 0 and s.has_bg == 0
    row = boxes["Row"][0]
    for f, args in [(m.dulm_grid_set_gaps, (1, 1)), (m.dulm_grid_set_padding, (1, 1, 1, 1)),
                    (m.dulm_grid_set_bg, (1, 2, 3)), (m.dulm_grid_clear_bg, ()),
                    (m.dulm_grid_set_columns, ([(0, 1)],)), (m.dulm_grid_set_rows, ([(0, 1)],))]:
        assert f(0, *args) == -3
        assert f(row, *args) == -3


class DictWithOwnGet(dict):
    def get(self, key, default=None):
        return {"kind": 0, "value": 9}[key]


class TrackTuple(tuple):
    pass


class Obj:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class Shrinking:
    """A description whose conversion empties the list being read."""

    def __init__(self, victim):
        self.victim = victim

    @property
    def kind(self):
        del self.victim[1:]
        return 0

    value = 3


# (tracks, stored columns) for the accepted shapes
SHAPES = [
    ([{}], [(1, 1)]),
    ([{"value": 5}], [(1, 5)]),
    ([{"kind": 0, "value": 10}, {"kind": 1, "value": 2}, (1, 1)], [(0, 10), (1, 2), (1, 1)]),
    ([DictWithOwnGet()], [(0, 9)]),
    ([[0, 12, None]], [(0, 12)]),
    ([TrackTuple((0, 7))], [(0, 7)]),
    ([Obj(kind=0, value=4.9)], [(0, 4)]),
    ([("1", "3")], [(1, 3)]),
    ([(7, -3), (-1, 0)], [(1, 1), (1, 1)]),
]


@pytest.mark.parametrize("tracks, stored", SHAPES)
def test_track_shapes(boxes, tracks, stored):
    h = boxes["Grid"][0]
    assert m.dulm_grid_set_columns(h, tracks) == 0
    assert state(h, "Grid").columns.pairs() == stored
    assert m.dulm_grid_set_rows(h, tracks) == 0
    assert state(h, "Grid").rows.pairs() == stored


BAD = [
    ([(0,)], ValueError, "grid track entries must contain kind and value"),
    ([[]], ValueError, "grid track entries must contain kind and value"),
    ([Obj(kind=0)], AttributeError, None),
    ([(None, 1)], TypeError, None),
    ([("x", 1)], ValueError, None),
    ([(2**31, 1)], OverflowError, None),
    ([(1, 1), (0, -2**31 - 1)], OverflowError, None),
    ((("tuple",),), TypeError, "Argument 'tracks' has incorrect type (expected list, got tuple)"),
    (None, TypeError, "object of type 'NoneType' has no len()"),
]


@pytest.mark.parametrize("tracks, exc, text", BAD)
def test_bad_track_lists_keep_the_tracks(boxes, tracks, exc, text):
    h = boxes["Grid"][0]
    assert m.dulm_grid_set_columns(h, [(0, 5)]) == 0
    for handle in (h, 0):  # converted before the handle is judged
        with pytest.raises(exc) as info:
            m.dulm_grid_set_columns(handle, tracks)
        if text:
            assert str(info.value) == text
    assert state(h, "Grid").columns.pairs() == [(0, 5)]


def test_a_list_that_shrinks_while_read(boxes):
    h = boxes["Grid"][0]
    tracks = [(0, 2), None, (0, 4)]
    tracks[1] = Shrinking(tracks)
    with pytest.raises(IndexError):
        m.dulm_grid_set_columns(h, tracks)
    assert state(h, "Grid").columns.pairs() == [(1, 1)]
    tracks = [None]
    tracks[0] = Shrinking(tracks)
    assert m.dulm_grid_set_columns(h, tracks) == 0  # the item read is held while converted
    assert state(h, "Grid").columns.pairs() == [(0, 3)]


def test_empty_track_list(boxes):
    h = boxes["Grid"][0]
    assert m.dulm_grid_set_columns(h, []) == -5
    assert m.dulm_grid_set_rows(h, []) == -5
    assert m.dulm_grid_set_columns(0, []) == -3
    assert state(h, "Grid").columns.pairs() == [(1, 1)]
