/* System library: getenv, system, clock, time, date, remove, rename. */
#ifndef QV_SQSTDSYSTEM_H
#define QV_SQSTDSYSTEM_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
