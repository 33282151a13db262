"""Helpers that read engine records the module hands out only as addresses."""

import ctypes

from dulm.core import _dulm_cy


class _SceneHead(ctypes.Structure):
    # The leading fields of the engine's scene record.
    _fields_ = [
        ("buffers", ctypes.POINTER(ctypes.c_void_p)),
        ("buffers_by_uid", ctypes.c_void_p),
        ("roots", ctypes.c_void_p),
        ("buffer_count", ctypes.c_int32),
        ("active", ctypes.c_int32),
        ("buffer_capacity", ctypes.c_int32),
        ("by_uid_capacity", ctypes.c_int32),
    ]


def buffer_address(scene_name, uid):
    """The address of the scene's buffer for `uid` (found in the scene's buffer list), or 0."""
    addr = _dulm_cy.dulm_get_scene(scene_name)
    if not addr or uid <= 0:
        return 0
    head = _SceneHead.from_address(addr)
    for i in range(head.buffer_count):
        buf = head.buffers[i]
        # A buffer record starts with its object pointer; an object with its uid.
        obj = ctypes.c_void_p.from_address(buf).value
        if obj and ctypes.c_int32.from_address(obj).value == uid:
            return buf
    return 0
