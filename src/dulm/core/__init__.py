"""The native core of dulm: the extension module _dulm_cy and its helpers."""
