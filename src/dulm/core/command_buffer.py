"""The active command recorder: a recorder's with-block registers itself here on entry
and hands back the token it received on exit, so nested blocks unwind in order."""

import contextvars


class _ActiveCommandBuffer:
    """Holds the recorder of the innermost running with-block (per thread and task)."""

    def __init__(self):
        self._active = contextvars.ContextVar("dulm_active_command_buffer", default=None)

    def set_active_command_buffer(self, buffer):
        """Make `buffer` the active recorder; returns the token that undoes it."""
        return self._active.set(buffer)

    def reset_active_command_buffer(self, token):
        """Restore the recorder that was active before the matching set."""
        self._active.reset(token)


command_buffer = _ActiveCommandBuffer()
