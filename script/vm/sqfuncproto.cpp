// Function prototypes, closures and arrays: allocation and copies.
#include "sqfuncproto.h"

#include "sqstate.h"

#include <algorithm>

SQInteger SQFunctionProto::GetLine(const SQInstruction* ip) const {
    SQInteger op = (SQInteger)(ip - _instructions.data()) - 1;
    SQInteger line = 0;
    for (auto& li : _lineinfos) {
        if (li._op > op) break;
        line = li._line;
    }
    return line;
}

namespace {

// Highest register an instruction can write (an upper bound; -1 for none).
SQInteger sq_writtenreg(const SQInstruction& i) {
    auto r = [](SQInteger x) { return x == SQ_NOREG ? -1 : x; };
    switch (i.op) {
        case OP_LINE:
        case OP_JMP:
        case OP_RETURN:
        case OP_POPTRAP:
        case OP_CLOSE:
        case OP_THROW:
            return -1;
        case OP_LOADNULLS:
            return i.a0 + i.a1 - 1;
        case OP_CALL:
        case OP_TAILCALL:
            return std::max<SQInteger>(i.a0, i.a2 + i.a3 - 1);
        case OP_FOREACH:
            return std::max<SQInteger>(i.a0, i.a2 + 2);
        default:
            // every byte operand taken as a register: larger than needed for flags, never smaller
            return std::max({r(i.a0), r(i.a2), r(i.a3)});
    }
}

// Where an instruction can continue besides the next one (-1: nowhere else).
SQInteger sq_jumptarget(const SQInstruction& i, SQInteger at) {
    switch (i.op) {
        case OP_JMP:
        case OP_JZ:
        case OP_JNZ:
        case OP_JCMP:
        case OP_JCMPK:
        case OP_FORLOOP:
        case OP_AND:
        case OP_OR:
        case OP_FOREACH:
        case OP_POSTFOREACH:
        case OP_PUSHTRAP:
            return at + 1 + i.a1;
        default:
            return -1;
    }
}

}  // namespace

void SQFunctionProto::Finish() {
    _inlineargs = _bgenerator || _varparams ? -1 : NParams();
    const SQInteger n = (SQInteger)_instructions.size();
    // A RETURN reached only from instructions before it (no backward jump from at or after it to
    // at or before it, no handler at or before it) sees only their writes. A handler can be
    // entered from anywhere after its trap is set, so it counts as a jump from the end.
    std::vector<int> crossed((size_t)n + 1, 0);
    for (SQInteger at = 0; at < n; at++) {
        const SQInstruction& i = _instructions[(size_t)at];
        SQInteger t = sq_jumptarget(i, at);
        if (t < 0 || t >= n) continue;
        SQInteger from = at;
        if (i.op == OP_PUSHTRAP) {
            from = n - 1;
            t = std::min(t, at);
        } else if (t > at) {
            continue;  // forward: skips ahead, reaches nothing written later
        }
        crossed[(size_t)t]++;
        crossed[(size_t)from + 1]--;
    }
    // entry writes the arguments, a varargs array after them, `this` from a bound environment
    SQInteger hw = NParams() - 1 + (_varparams ? 1 : 0);
    int open = 0;
    for (SQInteger at = 0; at < n; at++) {
        SQInstruction& i = _instructions[(size_t)at];
        open += crossed[(size_t)at];
        if (i.op == OP_RETURN) {
            bool bounded = open == 0 && hw < _stacksize - 1;
            i.a2 = bounded ? (uint8_t)hw : 0;
            i.a3 = bounded ? 1 : 0;
        }
        hw = std::max(hw, sq_writtenreg(i));
    }
}

SQClosure* sq_newclosure_obj(SQSharedState* ss, SQFunctionProto* p) {
    SQClosure* c = sq_new_gc(ss, new SQClosure());
    c->_function = SQObjectPtr(OT_FUNCPROTO, p);
    return c;
}

SQClosure* SQClosure::Clone(SQSharedState* ss) const {
    SQClosure* c = sq_newclosure_obj(ss, Proto());
    c->_outervalues = _outervalues;
    c->_defaultparams = _defaultparams;
    c->_env = _env;
    c->_base = _base;
    return c;
}

SQNativeClosure* sq_newnativeclosure_obj(SQSharedState* ss, SQFUNCTION f, SQInteger nouters) {
    SQNativeClosure* c = sq_new_gc(ss, new SQNativeClosure());
    c->_function = f;
    c->_outervalues.resize((size_t)nouters);
    return c;
}

SQNativeClosure* SQNativeClosure::Clone(SQSharedState* ss) const {
    SQNativeClosure* c = sq_newnativeclosure_obj(ss, _function, 0);
    c->_outervalues = _outervalues;
    c->_name = _name;
    c->_nparamscheck = _nparamscheck;
    c->_typecheck = _typecheck;
    c->_env = _env;
    return c;
}

SQArray* sq_newarray_obj(SQSharedState* ss, SQInteger n) {
    return sq_new_gc(ss, new SQArray(n));
}
