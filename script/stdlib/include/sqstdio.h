/* Input/output library: class file, dofile, loadfile, writeclosuretofile and the standard streams.
   File names are CP932 and may use '\' or '/'. */
#ifndef QV_SQSTDIO_H
#define QV_SQSTDIO_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SQSTD_STREAM_TYPE_TAG 0x80000000

#define SQ_SEEK_CUR 0
#define SQ_SEEK_END 1
#define SQ_SEEK_SET 2

/* A C stdio FILE. */
typedef void* SQFILE;

SQUIRREL_API SQFILE sqstd_fopen(const SQChar* filename, const SQChar* mode);
SQUIRREL_API SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file);
SQUIRREL_API SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file);
SQUIRREL_API SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin);
SQUIRREL_API SQInteger sqstd_ftell(SQFILE file);
SQUIRREL_API SQInteger sqstd_fflush(SQFILE file);
SQUIRREL_API SQInteger sqstd_fclose(SQFILE file);
SQUIRREL_API SQInteger sqstd_feof(SQFILE file);

/* Pushes a file object over file; with own set the object closes it when it dies. */
SQUIRREL_API SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own);
SQUIRREL_API SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file);

/* Compiles a script or reads a compiled closure (stream starting 0xFA 0xFA) and pushes it. */
SQUIRREL_API SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror);
/* Loads and runs a file with the table on top of the stack as this (left on the stack);
   with retval the result is pushed. */
SQUIRREL_API SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror);
/* Writes the closure on top of the stack to a file (overwriting it). */
SQUIRREL_API SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename);

/* Extensions of this library (not in Squirrel). */
/* sqstd_loadfile on a file already read: the size bytes at buffer, a compiled closure or a script
   compiled as source name, pushed. name only names the source; nothing is opened. */
SQUIRREL_API SQRESULT sqstdx_loadbuffer(HSQUIRRELVM v, const void* buffer, SQInteger size, const SQChar* name,
                                        SQBool printerror);

/* Registers the library in the table on top of the stack (needs the blob library's classes,
   which it registers in the registry itself). */
SQUIRREL_API SQRESULT sqstd_register_iolib(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
