/* Build configuration of the script VM: 32-bit integers and floats, byte characters (CP932 text). */
#ifndef QV_SQCONFIG_H
#define QV_SQCONFIG_H

#include <stddef.h>
#include <stdint.h>

/* Script integers are 32 bits, so arithmetic wraps at 32 bits. */
typedef int32_t SQInteger;
typedef uint32_t SQUnsignedInteger;
typedef uint32_t SQHash;
typedef int32_t SQInt32;
typedef uint32_t SQUnsignedInteger32;
typedef float SQFloat;
/* A 64-bit raw view of the object value union, wide enough for either a pointer or a number. */
typedef int64_t SQRawObjectVal;
typedef void* SQUserPointer;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
/* Characters are single bytes, so the _SC and sc* macros below map directly to the narrow C
   functions. */
typedef char SQChar;

#define SQTrue 1
#define SQFalse 0

#define _SC(a) a
#define scstrcmp strcmp
#define scsprintf snprintf
#define scstrlen strlen
#define scstrtod strtod
#define scstrtol strtol
#define scatoi atoi
#define scfprintf fprintf
#define scvprintf vfprintf
#define scvsprintf vsnprintf
#define scisspace isspace
#define scisdigit isdigit
#define scisxdigit isxdigit
#define scisalpha isalpha
#define scisalnum isalnum
#define scprintf printf
#define scstrstr strstr
#define scstrchr strchr
#define sctolower tolower
#define sctoupper toupper
#define scstrncmp strncmp
#define scstrcpy strcpy
/* Highest value a single byte character can hold. */
#define MAX_CHAR 0xFF

#define SQ_ALIGNMENT 8

#endif
