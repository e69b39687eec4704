#pragma once

// KORVELO_ADDRESS_SANITIZER and KORVELO_THREAD_SANITIZER are 1 in builds under those sanitizers:
// GCC says so by macros of its own, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KORVELO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVELO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KORVELO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVELO_THREAD_SANITIZER 1
#endif
#endif
