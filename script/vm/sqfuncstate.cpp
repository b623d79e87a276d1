// Per-function compiler state.
#include "sqfuncstate.h"

// Creates an empty function prototype, held both as the raw pointer _p and as the object reference
// _protoobj, plus a fresh table that GetLiteral uses to remember each literal's index.
SQFuncState::SQFuncState(SQSharedState* ss, SQFuncState* parent) : _ss(ss), _parent(parent) {
    _p = new SQFunctionProto();
    _protoobj = SQObjectPtr(OT_FUNCPROTO, _p);
    _littable = SQObjectPtr(OT_TABLE, new SQTable());
}

// Equal literals share one slot, found through _littable, so the prototype stores each constant
// once. For example, "x" gets 0, "y" gets 1, and "x" again returns 0 without adding anything.
SQInteger SQFuncState::GetLiteral(const SQObject& o) {
    SQObjectPtr idx;
    if (_table(_littable)->Get(o, idx)) return _integer(idx);
    SQInteger n = (SQInteger)_p->_literals.size();
    if (n >= 0x7FFFFFF) throw SQCompileError{"internal compiler error: too many literals"};
    _p->_literals.emplace_back(o);
    _table(_littable)->NewSlot(o, SQObjectPtr(n));
    return n;
}

// A new register is always the current local count. Index 255 and above throws, so registers stay
// within 0..254. _stacksize records the largest count ever reached, not the current one.
SQInteger SQFuncState::AllocStackPos() {
    SQInteger n = (SQInteger)_vlocals.size();
    if (n >= 255) throw SQCompileError{"internal compiler error: too many locals"};
    _vlocals.emplace_back();
    if ((SQInteger)_vlocals.size() > _p->_stacksize) _p->_stacksize = (SQInteger)_vlocals.size();
    return n;
}

// A negative n means the caller wants a fresh temporary register. Any other value reuses an
// existing register as the target.
SQInteger SQFuncState::PushTarget(SQInteger n) {
    if (_targets.size() > 1000) throw SQCompileError{"internal compiler error: too many targets"};
    if (n < 0) n = AllocStackPos();
    _targets.push_back(n);
    return n;
}

SQInteger SQFuncState::PopTarget() {
    if (_targets.empty()) throw SQCompileError{"internal compiler error: no target"};
    SQInteger n = _targets.back();
    _targets.pop_back();
    // The register is freed only when it is the topmost slot and unnamed, so a named local, or a
    // target below other live slots, stays allocated.
    if (n == (SQInteger)_vlocals.size() - 1 && _vlocals.back().name._type == OT_NULL) _vlocals.pop_back();
    return n;
}

SQInteger SQFuncState::PushLocal(const SQObject& name) {
    SQInteger n = AllocStackPos();
    _vlocals[(size_t)n].name = name;
    // Records the instruction where the local's scope begins; SetLocalsTop later pairs it with the
    // end position for debug info.
    _vlocals[(size_t)n].start_op = (SQUnsignedInteger)Pos();
    return n;
}

// Searching from the top finds the innermost declaration, so a shadowing local hides an outer one
// of the same name. Returns -1 when none is found.
SQInteger SQFuncState::GetLocal(const SQObject& name) const {
    for (SQInteger i = (SQInteger)_vlocals.size() - 1; i >= 0; i--) {
        if (sq_rawequal(_vlocals[(size_t)i].name, name)) return i;
    }
    return -1;
}

// Reuses an outer already recorded for this name. Otherwise it takes a parent's local, marking it
// captured (otLOCAL), or recurses through the parent's own outers (otOUTER), so each level along
// the chain gets an entry. It returns -1 when no enclosing function has the name.
SQInteger SQFuncState::GetOuter(const SQObject& name) {
    for (size_t i = 0; i < _p->_outervalues.size(); i++)
        if (sq_rawequal(_p->_outervalues[i]._name, name)) return (SQInteger)i;
    if (!_parent) return -1;
    SQInteger l = _parent->GetLocal(name);
    if (l >= 0) {
        _parent->_vlocals[(size_t)l].captured = true;
        _p->_outervalues.push_back(SQOuterVar{SQObjectPtr(name), otLOCAL, l});
        return (SQInteger)_p->_outervalues.size() - 1;
    }
    SQInteger o = _parent->GetOuter(name);
    if (o < 0) return -1;
    _p->_outervalues.push_back(SQOuterVar{SQObjectPtr(name), otOUTER, o});
    return (SQInteger)_p->_outervalues.size() - 1;
}

// Each named slot popped gets a debug record covering its start_op through the current Pos(), with
// its register index. Temporaries leave no record.
bool SQFuncState::SetLocalsTop(SQInteger n) {
    bool captured = false;
    while ((SQInteger)_vlocals.size() > n) {
        SQLocalSlot& l = _vlocals.back();
        if (l.name._type != OT_NULL) {
            _p->_localvarinfos.push_back(SQLocalVarInfo{l.name, l.start_op, (SQUnsignedInteger)Pos(),
                                                        (SQUnsignedInteger)(_vlocals.size() - 1)});
        }
        if (l.captured) captured = true;
        _vlocals.pop_back();
    }
    return captured;
}

SQInteger SQFuncState::Emit(uint8_t op, SQInteger a0, SQInteger a1, SQInteger a2, SQInteger a3) {
    SQInstruction i;
    i.op = op;
    // Operands are narrowed without checks: a0, a2 and a3 keep only their low 8 bits, and a1 keeps
    // 32 bits.
    i.a0 = (uint8_t)a0;
    i.a1 = (int32_t)a1;
    i.a2 = (uint8_t)a2;
    i.a3 = (uint8_t)a3;
    _p->_instructions.push_back(i);
    return Pos() - 1;
}

void SQFuncState::AddLine(SQInteger line) {
    if (line == _lastline) return;
    _lastline = line;
    // If no instruction was emitted since the last entry, that entry is overwritten, so each
    // instruction position has at most one line entry.
    if (!_p->_lineinfos.empty() && _p->_lineinfos.back()._op == Pos())
        _p->_lineinfos.back()._line = line;
    else
        _p->_lineinfos.push_back(SQLineInfo{line, Pos()});
}

SQInteger SQFuncState::LineAt(SQInteger pos) const {
    SQInteger line = -1;
    for (const SQLineInfo& li : _p->_lineinfos) {
        if (li._op > pos) break;
        line = li._line;
    }
    return line;
}

void SQFuncState::TrimLines(SQInteger pos) {
    while (!_p->_lineinfos.empty() && _p->_lineinfos.back()._op > pos) _p->_lineinfos.pop_back();
    // Resyncs _lastline with the surviving entries, so a later AddLine for the same line as a
    // dropped entry is not skipped.
    _lastline = _p->_lineinfos.empty() ? -1 : _p->_lineinfos.back()._line;
}
