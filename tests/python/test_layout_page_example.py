"""The layout page's example of a scroll container whose content grows runs, and its rows end
up where the page says: the one placed by add_object_at follows the content size, the one
given an explicit rectangle stays."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]


def scroll_container_example():
    page = (ROOT / "docs" / "layout.md").read_text()
    after = page[page.index("`dulm_scroll_container_add_object_at` takes a rectangle"):]
    return re.search(r"^```python\n(.*?)^```$", after, re.S | re.M)[1]


def test_the_rows_of_the_example_lie_where_the_page_says(scene):
    m = scene
    assert m.dulm_init_scene(b"rows") == 0
    assert m.dulm_select_scene(b"rows") == 0
    names = {"m": m}
    exec(scroll_container_example(), names)
    m.main_loop()
    # Content rows count from the container's inside, a row below its frame's top edge.
    origin = m.dulm_get_buffer_snapshot_by_uid(names["view"])["margin_top"] + 1
    placed = {name: m.dulm_get_buffer_snapshot_by_uid(names[name]) for name in ("moving", "staying")}
    found = {name: (s["margin_top"] - origin, s["width"], s["height"]) for name, s in placed.items()}
    assert found == {"moving": (50, 60, 10), "staying": (6, 60, 1)}
