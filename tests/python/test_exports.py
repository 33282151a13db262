"""The module file's dynamic symbols: what it exports to plug-in builders and other native
code of the process, and that calls between its own files bind inside it."""

import ctypes
import pathlib
import re
import struct

from dulm.core import _dulm_cy as m

HEADER = pathlib.Path(__file__).resolve().parents[2] / "native" / "engine" / "dulm.h"
STT_OBJECT, STT_FUNC = 1, 2


def sections(data):
    """{name: (type, offset, size, link, entsize)} of an ELF64 little-endian file."""
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    heads = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = heads[shstrndx][4]

    def name(off):
        end = data.index(b"\0", names_at + off)
        return data[names_at + off:end].decode()

    return {name(h[0]): (h[1], h[4], h[5], h[6], h[9]) for h in heads}


def dynamic_symbols(data, secs):
    """[(name, type, defined)] of .dynsym, in table order."""
    _, off, size, _, entsize = secs[".dynsym"]
    _, str_off, _, _, _ = secs[".dynstr"]
    out = []
    for i in range(size // entsize):
        st_name, st_info, _, st_shndx, _, _ = struct.unpack_from("<IBBHQQ", data, off + i * entsize)
        end = data.index(b"\0", str_off + st_name)
        out.append((data[str_off + st_name:end].decode(), st_info & 0xF, st_shndx != 0))
    return out


def plt_targets(data, secs, symbols):
    """Names of the symbols the procedure linkage table's slots are bound to."""
    if ".rela.plt" not in secs:
        return []
    _, off, size, _, entsize = secs[".rela.plt"]
    names = []
    for i in range(size // entsize):
        _, info, _ = struct.unpack_from("<QQq", data, off + i * entsize)
        names.append(symbols[info >> 32][0])
    return names


def header_functions():
    """The engine functions that dulm.h declares."""
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    return set(re.findall(r"^[A-Za-z][\w \t\*]*?\b(dulm_\w+)\s*\(", text, flags=re.M))


def module_symbols():
    data = pathlib.Path(m.__file__).read_bytes()
    secs = sections(data)
    symbols = dynamic_symbols(data, secs)
    return data, secs, symbols


def test_the_engine_interface_is_exported():
    _, _, symbols = module_symbols()
    kinds = {name: kind for name, kind, defined in symbols if defined}
    wanted = header_functions()
    assert len(wanted) > 300  # the header was read
    assert {n for n in wanted if kinds.get(n) != STT_FUNC} == set()
    assert kinds.get("PyInit__dulm_cy") == STT_FUNC
    assert kinds.get("dulm_registry") == STT_OBJECT
    assert kinds.get("dulm_registry_lock") == STT_OBJECT
    # What the process resolves by name is the module's own: the allocator switch the tests
    # use, the registry the plug-ins read.
    lib = ctypes.CDLL(m.__file__)
    for name in ("dulm_alloc_fail_at", "dulm_register_builder", "dulm_registry"):
        assert getattr(lib, name) is not None


def test_only_the_c_interface_is_exported():
    _, _, symbols = module_symbols()
    exported = {name for name, _, defined in symbols if defined}
    internal = {n for n in exported if n != "PyInit__dulm_cy" and not n.startswith("dulm_")}
    assert internal == set()


def test_no_call_between_the_module_s_files_goes_through_the_linkage_table():
    data, secs, symbols = module_symbols()
    targets = plt_targets(data, secs, symbols)
    assert targets  # the table was read: libc and the interpreter are reached through it
    ours = [n for n in targets if "dulm" in n.lower()]
    assert ours == []
