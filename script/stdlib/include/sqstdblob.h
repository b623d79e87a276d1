/* Blob library: binary buffers for scripts (class blob) and the byte-order helpers. */
#ifndef QV_SQSTDBLOB_H
#define QV_SQSTDBLOB_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pushes a new blob of size bytes (zeroed) and returns its payload; null on failure. */
SQUIRREL_API SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQUIRREL_API SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
SQUIRREL_API SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

/* Registers the library in the table on top of the stack. */
SQUIRREL_API SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
