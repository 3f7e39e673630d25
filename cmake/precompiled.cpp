// Nothing: the target only makes the precompiled headers (layers.cmake).
