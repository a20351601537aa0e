/* memcpy and memset, defined in the tests' runtime (runtime.cpp). */
#ifndef VARNOSKEL_TESTS_STAND_IN_STRING_H
#define VARNOSKEL_TESTS_STAND_IN_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
void* memcpy(void* target, const void* source, size_t bytes);
void* memset(void* target, int value, size_t bytes);
#ifdef __cplusplus
}
#endif

#endif
