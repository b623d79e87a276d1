// Compiled code as tests damage it: the first instruction of a kind in a compiled function.
#pragma once

#include "script/vm/sqfuncproto.h"
#include "script/vm/sqopcodes.h"
#include "script/vm/sqvm.h"

#include <cstdint>

namespace {

// The first instruction with op (and, for a compare-and-jump, taken when true (1) or false (0);
// -1 either) in the function or the functions inside it; nullptr when there is none.
SQInstruction* FindOp(SQFunctionProto* p, uint8_t op, int iftrue = -1) {
    for (SQInstruction& i : p->_instructions) {
        if (i.op != op) continue;
        if (iftrue >= 0 && ((i.a3 & JCMP_IFTRUE) != 0) != (iftrue != 0)) continue;
        return &i;
    }
    for (SQObjectPtr& f : p->_functions)
        if (SQInstruction* i = FindOp(_funcproto(f), op, iftrue)) return i;
    return nullptr;
}

}  // namespace
