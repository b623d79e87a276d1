/* Math library: the C runtime's maths for scripts, rand() with RAND_MAX 32767, PI. */
#ifndef QV_SQSTDMATH_H
#define QV_SQSTDMATH_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
