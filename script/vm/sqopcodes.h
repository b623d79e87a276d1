// Instruction set of the register machine.
//
// An instruction is 8 bytes: | op:8 | a0:8 | a2:8 | a3:8 | a1:32 |. a0 is usually the target
// register, a1 a register, literal index, jump offset or immediate, a2/a3 registers or flags.
// Registers are relative to the frame base; register 0 is `this`.
//
// Immediate forms: ADDI a0 = a2 op a1 (a3: 0 add, 1 sub, 2 mul, 3 div, 4 mod), BITWI a0 = a2 op a1
// (a3: SQBitKind). Compare-and-jump: JCMP jumps by a1 unless a0 <kind> a2 holds (with
// JCMP_IFTRUE in a3: when it holds); JCMPK the same against literal a2.
#pragma once

#include <cstdint>

#define SQ_OPCODES(X) \
    X(LINE)           \
    X(LOAD)           \
    X(LOADINT)        \
    X(LOADFLOAT)      \
    X(LOADNULLS)      \
    X(LOADBOOL)       \
    X(LOADROOT)       \
    X(MOVE)           \
    X(DMOVE)          \
    X(GET)            \
    X(GETK)           \
    X(SET)            \
    X(NEWSLOT)        \
    X(NEWSLOTA)       \
    X(DELETE)         \
    X(GETNAME)        \
    X(SETNAME)        \
    X(GETOUTER)       \
    X(SETOUTER)       \
    X(PREPCALL)       \
    X(PREPCALLK)      \
    X(PREPCALLNAME)   \
    X(CALL)           \
    X(TAILCALL)       \
    X(ADD)            \
    X(SUB)            \
    X(MUL)            \
    X(DIV)            \
    X(MOD)            \
    X(ADDI)           \
    X(BITW)           \
    X(EQ)             \
    X(NE)             \
    X(CMP)            \
    X(JCMP)           \
    X(NOT)            \
    X(NEG)            \
    X(BWNOT)          \
    X(TYPEOF)         \
    X(INSTANCEOF)     \
    X(IN)             \
    X(CLONE)          \
    X(JMP)            \
    X(JZ)             \
    X(JNZ)            \
    X(AND)            \
    X(OR)             \
    X(INC)            \
    X(PINC)           \
    X(INCL)           \
    X(PINCL)          \
    X(COMPARITH)      \
    X(RETURN)         \
    X(NEWTABLE)       \
    X(NEWARRAY)       \
    X(APPENDARRAY)    \
    X(CLASS)          \
    X(CLOSURE)        \
    X(GETBASE)        \
    X(YIELD)          \
    X(RESUME)         \
    X(FOREACH)        \
    X(POSTFOREACH)    \
    X(PUSHTRAP)       \
    X(POPTRAP)        \
    X(THROW)          \
    X(CLOSE)          \
    X(BITWI)          \
    X(JCMPK)          \
    X(FORLOOP)

enum SQOpcode : uint8_t {
#define SQ_OP_ENUM(n) OP_##n,
    SQ_OPCODES(SQ_OP_ENUM)
#undef SQ_OP_ENUM
        OP_COUNT
};

// Comparison kinds of CMP / JCMP (a3).
enum SQCmpKind : uint8_t { CMP_G, CMP_GE, CMP_L, CMP_LE, CMP_3W };
// Bitwise kinds of BITW (a3).
enum SQBitKind : uint8_t { BW_AND, BW_OR, BW_XOR, BW_SHL, BW_SHR, BW_USHR };
// JCMP / JCMPK: jump when the comparison holds rather than when it fails (a3 flag).
enum : uint8_t { JCMP_IFTRUE = 0x80 };
// FORLOOP a0 += 1 (or -1), then jumps by a1 while a0 <kind> a2 holds: a3 = kind | flags.
enum : uint8_t { FORLOOP_KIND = 0x07, FORLOOP_LITERAL = 0x10, FORLOOP_DOWN = 0x20 };
// Flags of NEWSLOTA (a0).
enum : uint8_t { NEWSLOTA_ATTRS = 1, NEWSLOTA_STATIC = 2 };

struct SQInstruction {
    uint8_t op;
    uint8_t a0;
    uint8_t a2;
    uint8_t a3;
    int32_t a1;
};

#define SQ_NOREG 0xFF
