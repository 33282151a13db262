"""dulm: a terminal user-interface engine with a native core."""
