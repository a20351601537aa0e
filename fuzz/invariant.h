// The fuzzers' check: an invariant that fails prints where and aborts, so
// that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void invariantFailed(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}

#define EXPECT_INVARIANT(condition) \
    do {                            \
        if (!(condition)) invariantFailed(__FILE__, __LINE__, #condition); \
    } while (0)
