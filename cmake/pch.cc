// Compiles nothing: the owner of a precompiled header needs one source to make it from.
