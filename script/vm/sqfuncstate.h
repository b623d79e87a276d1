// Per-function state of the compiler: registers, locals, outers, literals and emitted code.
#pragma once

#include "sqstate.h"

#include <string>

struct SQCompileError {
    std::string msg;
};

struct SQLocalSlot {
    SQObjectPtr name;  // null for temporaries
    SQUnsignedInteger start_op = 0;
    bool captured = false;
};

struct SQLoopCtx {
    std::vector<SQInteger> breaks;
    std::vector<SQInteger> continues;
    SQInteger traps = 0;
    SQInteger closebase = 0;  // first register of the loop body (outers closed on exit)
    bool isswitch = false;
};

struct SQFuncState {
    SQFuncState(SQSharedState* ss, SQFuncState* parent);
    SQSharedState* _ss;
    SQFuncState* _parent;
    SQObjectPtr _protoobj;
    SQFunctionProto* _p;
    std::vector<SQLocalSlot> _vlocals;
    std::vector<SQInteger> _targets;
    SQObjectPtr _littable;  // literal -> index
    std::vector<SQLoopCtx> _loops;
    SQInteger _traps = 0;
    SQInteger _lastline = -1;      // line of the last line info entry
    SQInteger _lasthookline = -1;  // line of the last OP_LINE
    SQInteger _nliterals = 0;

    SQInteger GetLiteral(const SQObject& o);
    SQInteger PushTarget(SQInteger n = -1);
    SQInteger PopTarget();
    SQInteger TopTarget() const {
        if (_targets.empty()) throw SQCompileError{"internal compiler error: no target"};
        return _targets.back();
    }
    SQInteger AllocStackPos();
    SQInteger PushLocal(const SQObject& name);
    SQInteger GetLocal(const SQObject& name) const;
    SQInteger GetOuter(const SQObject& name);
    bool IsNamedLocal(SQInteger reg) const {
        return reg < (SQInteger)_vlocals.size() && _vlocals[(size_t)reg].name._type != OT_NULL;
    }
    SQInteger LocalCount() const { return (SQInteger)_vlocals.size(); }
    // Pops locals down to n; returns true when one of them was captured by a closure.
    bool SetLocalsTop(SQInteger n);
    SQInteger Emit(uint8_t op, SQInteger a0 = 0, SQInteger a1 = 0, SQInteger a2 = 0, SQInteger a3 = 0);
    SQInteger Pos() const { return (SQInteger)_p->_instructions.size(); }
    SQInstruction& At(SQInteger i) { return _p->_instructions[(size_t)i]; }
    void SetJump(SQInteger at, SQInteger target) {
        At(at).a1 = (int32_t)(target - at - 1);
        if (target > _maxjumptarget) _maxjumptarget = target;
    }
    // True when the last n instructions can be rewritten into one at their first position: no
    // jump lands after that position (jumps are patched forward to Pos() or back to earlier code).
    bool CanRewriteLast(SQInteger n) const { return Pos() >= n && _maxjumptarget <= Pos() - n; }
    SQInteger _maxjumptarget = -1;
    void AddLine(SQInteger line);
    // The line in effect at instruction pos.
    SQInteger LineAt(SQInteger pos) const;
    // Drops line entries past pos (code there was taken out or rewritten).
    void TrimLines(SQInteger pos);
};
