"""The reference in docs/ stays true to the module: every function it names exists, every
widget function of the module is named in it, every name of the module is documented, and each
signature it gives (names and order of the arguments) is accepted by the function."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The reference pages; the architecture, development and performance pages speak of the
# engine's C side and its benches, not of the module.
NOT_REFERENCE = {"architecture.md", "development.md", "performance.md"}
DOCS = sorted(p for p in (ROOT / "docs").glob("*.md") if p.name not in NOT_REFERENCE)
WIDGETS = ROOT / "docs" / "widgets.md"
README = ROOT / "README.md"
TABLES = sorted((ROOT / "src" / "dulm" / "core").glob("widget_functions_*.cpp"))

NAME = r"(?:py_)?dulm_[a-z0-9_]+"
# `dulm_name(args)`, or `m.name(args)` for any module function, in inline code; a signature
# may wrap onto the next line.
SIGNATURE = re.compile(r"`(?:m\.([a-z_]+)|(" + NAME + r"))\(([^`()]*)\)`", re.S)
MENTION = re.compile(r"`(?:m\.)?(" + NAME + r")\b")
TABLE_ROW = re.compile(r'"(' + NAME + r')"')
# `m.name`, in inline code or in an example: a name of the module whatever its form.
MODULE_NAME = re.compile(r"\bm\.([A-Za-z_][A-Za-z0-9_]*)")
FENCED = re.compile(r"^[ \t]*```.*?^[ \t]*```", re.S | re.M)
INLINE = re.compile(r"`([^`]+)`")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")

# Dummy values by parameter name: a call with handle or uid 0 changes nothing.
BYTES = {"text", "title", "label", "scene_name", "builder_name", "namespace_name"}
LISTS = {"labels", "items", "tracks"}
FLOATS = {"value", "ratio", "grow", "shrink", "width_mod", "height_mod", "margin_top_mod",
          "margin_left_mod"}
SAFE_FIRST = {"obj_addr", "obj_ptr", "uid"}
IDENTIFIER = re.compile(r"[a-z_][a-z0-9_]*")
# What the module says when the arguments do not match the parameters.
MATCHING = re.compile(r"positional argument|keyword argument|takes no arguments")


def docs_text():
    assert DOCS, "docs/ has no pages"
    return "\n".join(page.read_text() for page in DOCS)


def explained_names(text):
    """Every identifier in the inline code of a text, outside its fenced examples: the names
    its prose explains."""
    spans = INLINE.findall(FENCED.sub("", text))
    return {w for span in spans for w in WORD.findall(span)}


def signatures():
    """(name, [parameter names]) of every signature in the reference."""
    found = []
    for plain, prefixed, params in SIGNATURE.findall(docs_text()):
        name = plain or prefixed
        names = [p.split("=")[0].strip() for p in params.replace("\n", " ").split(",")]
        found.append((name, [p for p in names if p]))
    return found


def dummy(param):
    if param in BYTES:
        return b""
    if param in LISTS:
        return []
    if param in FLOATS:
        return 0.0
    if param == "snap":
        return None
    return 0


def test_every_function_the_reference_names_exists(m):
    named = set(MENTION.findall(docs_text())) | {n for n, _ in signatures()}
    assert len(named) > 150
    missing = sorted(n for n in named if not hasattr(m, n))
    assert missing == []


def test_every_name_of_the_module_is_explained_in_the_docs_or_the_readme(m):
    """Functions, types and the pickling helpers alike: each is named in the prose of docs/
    or of the README, not only in an example."""
    names = {n for n in dir(m) if not n.startswith("__")}
    assert len(names) > 280
    explained = explained_names(docs_text()) | explained_names(README.read_text())
    assert sorted(names - explained) == []


def test_every_module_name_the_docs_or_the_readme_give_exists(m):
    """An `m.name` of docs/ or of the README (prose and examples) names something the module
    has, as every `dulm_...` name of docs/ does."""
    named = set(MODULE_NAME.findall(docs_text())) | set(MODULE_NAME.findall(README.read_text()))
    assert len(named) > 120
    assert sorted(n for n in named if not hasattr(m, n)) == []


def test_every_widget_function_of_the_module_is_in_the_widget_reference(m):
    functions = {n for table in TABLES for n in TABLE_ROW.findall(table.read_text())}
    assert len(functions) > 140
    assert all(hasattr(m, n) for n in functions)
    documented = set(MENTION.findall(WIDGETS.read_text()))
    assert sorted(functions - documented) == []


def test_every_signature_names_the_arguments_the_function_takes(m):
    """Called with each documented argument set to an object no parameter accepts, a function
    fails converting its first argument, never matching them: the names, their number and
    the defaults are right. Nothing reaches the engine."""
    checked = set()
    for name, params in signatures():
        if not params or not all(IDENTIFIER.fullmatch(p) for p in params):
            continue
        function = getattr(m, name)
        for call in (lambda: function(*[object()] * len(params)),
                     lambda: function(**{p: object() for p in params})):
            with pytest.raises(TypeError) as refused:
                call()
            assert not MATCHING.search(str(refused.value)), f"{name}({', '.join(params)})"
        checked.add(name)
    assert {"dulm_set_buffer_layout_slot_by_uid", "dulm_create_object",
            "py_dulm_choice_set_colors", "dulm_stack_add_object", "py_dulm_text_cell_count",
            "py_dulm_terminal_config_set_encoding", "py_dulm_terminal_config_set_probe_mode",
            "py_dulm_terminal_config_set_ascii_fallback"} <= checked
    assert len(checked) > 150


def test_the_widget_signatures_take_their_kinds_of_value(builders):
    """With the handle or uid 0 and a value of the kind each documented name says (bytes for
    texts, lists for items, floats for fractions), every such function answers without a type
    error."""
    m = builders
    checked = []
    for name, params in signatures():
        if not params or params[0] not in SAFE_FIRST:
            continue
        values = [dummy(p) for p in params]
        try:
            getattr(m, name)(*values)
        except TypeError as error:
            pytest.fail(f"{name}({', '.join(params)}): {error}")
        checked.append(name)
    assert "dulm_set_buffer_layout_slot_by_uid" in checked
    assert len(set(checked)) > 150


def test_every_standard_builder_has_its_section_and_can_be_made(scene):
    """The 22 builder names of the standard builders' sources each head a section of the
    widget reference, and each makes an object."""
    sources = (ROOT / "native" / "builders").glob("*.cpp")
    builders = {n for f in sources for n in re.findall(r'"([A-Za-z]+Builder)"', f.read_text())}
    assert len(builders) == 22
    headings = re.findall(r"^## .*$", WIDGETS.read_text(), re.M)
    headed = {n for h in headings for n in re.findall(r'`b"([A-Za-z]+Builder)"`', h)}
    assert headed == builders
    for name in sorted(builders):
        assert scene.dulm_create_object(name.encode(), b"main", 1.0, 1.0, 0.0, 0.0) > 0, name
