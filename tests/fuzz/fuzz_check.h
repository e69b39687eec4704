#pragma once

#include <cstdio>
#include <cstdlib>

// What must hold for every input of a fuzz target. A failure ends the run as a crash does, so that
// libFuzzer keeps the input that broke it, and names what did not hold.
inline void require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "Does not hold: %s\n", what);
    std::abort();
}
