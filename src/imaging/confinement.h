#pragma once

// Confines the calling process for good: from here on it can open no file, create no socket,
// start no program and no process, and signal no other process. Files it has open stay usable,
// and it may still start threads. Applies to every thread started afterwards; call it before
// starting any that must be confined. Throws std::runtime_error with a German message when the
// kernel refuses the filter.
void confine();
