"""Helpers that read engine records the module hands out only as addresses."""

import ctypes

from dulm.core import _dulm_cy


class _SceneHead(ctypes.Structure):
    # The leading fields of the engine's scene record.
    _fields_ = [
        ("buffers", ctypes.c_void_p),
        ("buffers_by_uid", ctypes.POINTER(ctypes.c_void_p)),
        ("roots", ctypes.c_void_p),
        ("buffer_count", ctypes.c_int32),
        ("active", ctypes.c_int32),
        ("buffer_capacity", ctypes.c_int32),
        ("by_uid_capacity", ctypes.c_int32),
    ]


def buffer_address(scene_name, uid):
    """The address of the scene's buffer for `uid` (read from the scene record), or 0."""
    addr = _dulm_cy.dulm_get_scene(scene_name)
    if not addr:
        return 0
    head = _SceneHead.from_address(addr)
    if not 0 <= uid < head.by_uid_capacity:
        return 0
    return head.buffers_by_uid[uid] or 0
