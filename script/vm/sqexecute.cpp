// The instruction loop.
#include <cmath>

#include "sqvm.h"

#define R(n) (_stack[_stackbase + (n)])

#if defined(__GNUC__)
#define SQ_COMPUTED_GOTO 1
#else
#define SQ_COMPUTED_GOTO 0
#endif

bool SQVM::Execute(const SQObject& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                   bool raiseerror, int mode) {
    bool resumevm = mode == kExecResumeVM;
    if (_nnativecalls + 1 > SQ_MAX_NATIVE_CALLS) {
        _lasterror = _ss->Str("Native stack overflow");
        _errorhandled = false;
        return false;
    }
    _nnativecalls++;
    SQInteger entryci = resumevm ? 0 : (mode == kExecPushed ? _ncalls - 1 : _ncalls);
    SQInteger entrytraps =
        resumevm ? 0 : (SQInteger)_etraps.size() - (mode == kExecPushed ? _ci->_etraps : 0);
    SQObjectPtr genresult;
    try {
        if (mode == kExecCall) {
            StartScriptFrame(_closure(closure), nargs, stackbase, -1, true, &genresult);
            if (genresult._type != OT_NULL) {
                out = genresult;
                _nnativecalls--;
                return true;
            }
        } else if (resumevm) {
            if (_suspended_target >= 0) R(_suspended_target) = _temp;
            _temp.Null();
            _suspended = 0;
        }
    } catch (SQVMError&) {
        _nnativecalls--;
        if (raiseerror && !_errorhandled) {
            _errorhandled = true;
            if (_etraps.empty() || _ss->_notifyallexceptions) CallErrorHandler(_lasterror);
        }
        _errorhandled = true;
        return false;
    }

    bool failed = false;
    const SQInstruction* pi = nullptr;
#if SQ_COMPUTED_GOTO
    // Handlers without locals end in their own indirect jump (better prediction than the one
    // jump of a switch); handlers with locals leave through the switch so destructors run.
#define SQ_OP_LABEL(n) &&L_##n,
    static void* const kDispatch[OP_COUNT] = {SQ_OPCODES(SQ_OP_LABEL)};
#undef SQ_OP_LABEL
#define SQ_DISPATCH()                                   \
    do {                                                \
        pi = _ci->_ip++;                                \
        if (pi->op < OP_COUNT) goto* kDispatch[pi->op]; \
        goto L_BAD;                                     \
    } while (0)
#else
#define SQ_DISPATCH() break
#endif
#define i (*pi)
    for (;;) {
        try {
            for (;;) {
                pi = _ci->_ip++;
#if SQ_COMPUTED_GOTO
                if (pi->op < OP_COUNT) goto* kDispatch[pi->op];
#endif
                switch (i.op) {
                    case OP_LINE:
                    L_LINE:
                        if (HasHook()) CallDebugHook('l', i.a1);
                        SQ_DISPATCH();
                    case OP_LOAD:
                    L_LOAD:
                        R(i.a0) = _ci->_literals[i.a1];
                        SQ_DISPATCH();
                    case OP_LOADINT:
                    L_LOADINT:
                        R(i.a0).SetInt(i.a1);
                        SQ_DISPATCH();
                    case OP_LOADFLOAT:
                    L_LOADFLOAT : {
                        SQFloat f;
                        memcpy(&f, &i.a1, 4);
                        R(i.a0).SetFloat(f);
                        break;
                    }
                    case OP_LOADNULLS:
                    L_LOADNULLS:
                        for (int32_t n = 0; n < i.a1; n++) R(i.a0 + n).Null();
                        SQ_DISPATCH();
                    case OP_LOADBOOL:
                    L_LOADBOOL:
                        R(i.a0).SetBool(i.a1 != 0);
                        SQ_DISPATCH();
                    case OP_LOADROOT:
                    L_LOADROOT:
                        R(i.a0) = _roottable;
                        SQ_DISPATCH();
                    case OP_MOVE:
                    L_MOVE:
                        R(i.a0) = R(i.a1);
                        SQ_DISPATCH();
                    case OP_DMOVE:
                    L_DMOVE:
                        R(i.a0) = R(i.a1);
                        R(i.a2) = R(i.a3);
                        SQ_DISPATCH();
                    case OP_GET:
                    L_GET : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2);
                        GetT(o, k, R(i.a0), false);
                        break;
                    }
                    case OP_GETK:
                    L_GETK : {
                        const SQObjectPtr& k = _ci->_literals[i.a1];
                        SQObjectPtr& o = R(i.a2);
                        if (o._type == OT_TABLE) {
                            SQTable::Entry* e = _table(o)->Find(k, _string(k)->_hash);
                            if (e && e->val._type != OT_WEAKREF) {
                                R(i.a0) = e->val;
                                break;
                            }
                        } else if (o._type == OT_INSTANCE) {
                            SQInstance* inst = _instance(o);
                            SQTable::Entry* e = inst->_class->_members->Find(k, _string(k)->_hash);
                            if (e) {
                                SQInteger m = _integer(e->val);
                                SQObjectPtr v = (m & MEMBER_FIELD)
                                                    ? inst->_values[MEMBER_IDX(m)]
                                                    : inst->_class->_methods[MEMBER_IDX(m)].val;
                                if (v._type == OT_WEAKREF) v = _weakref(v)->_obj;
                                R(i.a0) = std::move(v);
                                break;
                            }
                        }
                        SQObjectPtr self = o;
                        GetT(self, k, R(i.a0), false);
                        break;
                    }
                    case OP_SET:
                    L_SET : {
                        if (R(i.a1)._type == OT_TABLE) {
                            SQTable::Entry* e = _table(R(i.a1))->Find(R(i.a2));
                            if (e) {
                                e->val = R(i.a3);
                                if (i.a0 != SQ_NOREG && i.a0 != i.a3) R(i.a0) = R(i.a3);
                                break;
                            }
                        } else if (R(i.a1)._type == OT_INSTANCE && R(i.a2)._type == OT_STRING) {
                            SQInstance* inst = _instance(R(i.a1));
                            SQTable::Entry* e =
                                inst->_class->_members->Find(R(i.a2), _string(R(i.a2))->_hash);
                            if (e && (_integer(e->val) & MEMBER_FIELD)) {
                                inst->_values[MEMBER_IDX(_integer(e->val))] = R(i.a3);
                                if (i.a0 != SQ_NOREG && i.a0 != i.a3) R(i.a0) = R(i.a3);
                                break;
                            }
                        }
                        SQObjectPtr o = R(i.a1), k = R(i.a2), v = R(i.a3);
                        if (!Set(o, k, v, false)) RaiseIdx(k);
                        if (i.a0 != SQ_NOREG) R(i.a0) = v;
                        break;
                    }
                    case OP_NEWSLOT:
                    L_NEWSLOT : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2), v = R(i.a3);
                        NewSlot(o, k, v, false);
                        if (i.a0 != SQ_NOREG) R(i.a0) = v;
                        break;
                    }
                    case OP_NEWSLOTA:
                    L_NEWSLOTA : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2), v = R(i.a3);
                        SQObjectPtr attrs;
                        if (i.a0 & NEWSLOTA_ATTRS) attrs = R(i.a2 - 1);
                        NewSlotA(o, k, v, attrs, (i.a0 & NEWSLOTA_STATIC) != 0, false);
                        break;
                    }
                    case OP_DELETE:
                    L_DELETE : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2), res;
                        DeleteSlot(o, k, res);
                        R(i.a0) = res;
                        break;
                    }
                    case OP_GETNAME:
                    L_GETNAME : {
                        const SQObjectPtr& k = _ci->_literals[i.a1];
                        if (R(0)._type == OT_TABLE && k._type == OT_STRING) {
                            SQTable::Entry* e = _table(R(0))->Find(k, _string(k)->_hash);
                            if (!e && _roottable._type == OT_TABLE && !_table(R(0))->_delegate)
                                e = _table(_roottable)->Find(k, _string(k)->_hash);
                            if (e && e->val._type != OT_WEAKREF) {
                                R(i.a0) = e->val;
                                break;
                            }
                        }
                        SQObjectPtr self = R(0);
                        if (!Get(self, k, R(i.a0), false, true)) RaiseIdx(k);
                        break;
                    }
                    case OP_SETNAME:
                    L_SETNAME : {
                        const SQObjectPtr k = _ci->_literals[i.a1];
                        SQObjectPtr self = R(0), v = R(i.a2);
                        if (!Set(self, k, v, true)) RaiseIdx(k);
                        R(i.a0) = v;
                        break;
                    }
                    case OP_GETOUTER:
                    L_GETOUTER:
                        R(i.a0) = *_outer(_closure(_ci->_closure)->_outervalues[(size_t)i.a1])->_valptr;
                        SQ_DISPATCH();
                    case OP_SETOUTER:
                    L_SETOUTER : {
                        SQObjectPtr v = R(i.a2);
                        *_outer(_closure(_ci->_closure)->_outervalues[(size_t)i.a1])->_valptr = v;
                        R(i.a0) = v;
                        break;
                    }
                    case OP_PREPCALL:
                    L_PREPCALL : {
                        SQObjectPtr o = R(i.a2), k = R(i.a1), f;
                        GetT(o, k, f, false);
                        R(i.a3) = o;
                        R(i.a0) = f;
                        break;
                    }
                    case OP_PREPCALLK:
                    L_PREPCALLK : {
                        const SQObjectPtr& k = _ci->_literals[i.a1];
                        SQObjectPtr o = R(i.a2), f;
                        if (o._type == OT_INSTANCE) {
                            SQInstance* inst = _instance(o);
                            SQTable::Entry* e = inst->_class->_members->Find(k, _string(k)->_hash);
                            if (e && !(_integer(e->val) & MEMBER_FIELD)) {
                                R(i.a0) = inst->_class->_methods[MEMBER_IDX(_integer(e->val))].val;
                                R(i.a3) = std::move(o);
                                break;
                            }
                        }
                        GetT(o, k, f, false);
                        R(i.a3) = o;
                        R(i.a0) = f;
                        break;
                    }
                    case OP_PREPCALLNAME:
                    L_PREPCALLNAME : {
                        const SQObjectPtr& k = _ci->_literals[i.a1];
                        if (R(0)._type == OT_TABLE && k._type == OT_STRING) {
                            SQTable::Entry* e = _table(R(0))->Find(k, _string(k)->_hash);
                            if (!e && _roottable._type == OT_TABLE && !_table(R(0))->_delegate)
                                e = _table(_roottable)->Find(k, _string(k)->_hash);
                            if (e && e->val._type != OT_WEAKREF) {
                                R(i.a3) = R(0);
                                R(i.a0) = e->val;
                                break;
                            }
                        }
                        SQObjectPtr self = R(0), f;
                        if (!Get(self, k, f, false, true)) RaiseIdx(k);
                        R(i.a3) = self;
                        R(i.a0) = f;
                        break;
                    }
                    case OP_CALL:
                    L_CALL:
                    case OP_TAILCALL:
                    L_TAILCALL : {
                        CountStep();
                        SQInteger base = _stackbase + i.a2;
                        SQInteger nargs = i.a3;
                        if (R(i.a1)._type == OT_CLOSURE) {
                            // the callee register is below the arguments, so it stays alive and untouched
                            SQClosure* c = _closure(R(i.a1));
                            if (!c->Proto()->_bgenerator) {
                                StartScriptFrame(c, nargs, base, i.a0, false, nullptr);
                                continue;
                            }
                            SQObjectPtr gen;
                            StartScriptFrame(c, nargs, base, i.a0, false, &gen);
                            R(i.a0) = gen;
                            continue;
                        }
                        SQObjectPtr f = R(i.a1);
                        switch (f._type) {
                            case OT_NATIVECLOSURE: {
                                bool suspend = false;
                                SQObjectPtr ret;
                                _nnativecalls++;
                                try {
                                    CallNative(_nativeclosure(f), nargs, base, ret, suspend);
                                } catch (SQVMError&) {
                                    _nnativecalls--;
                                    throw;
                                }
                                _nnativecalls--;
                                if (suspend) {
                                    if (_nnativecalls > 1 || _ci->_generator) {
                                        RaiseF("cannot suspend through native calls/metamethods");
                                    }
                                    _suspended = 1;
                                    _suspended_target = i.a0;
                                    out = ret;
                                    _nnativecalls--;
                                    return true;
                                }
                                R(i.a0) = ret;
                                continue;
                            }
                            default: {
                                SQObjectPtr ret;
                                CallT(f, nargs, base, ret);
                                for (SQInteger n = 0; n < nargs; n++) _stack[base + n].Null();
                                R(i.a0) = ret;
                                continue;
                            }
                        }
                    }
                    case OP_ADD:
                    L_ADD : {
                        SQObjectPtr& a = R(i.a1);
                        SQObjectPtr& b = R(i.a2);
                        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
                            R(i.a0).SetInt(
                                (SQInteger)((uint32_t)a._unVal.nInteger + (uint32_t)b._unVal.nInteger));
                        } else if (a._type == OT_FLOAT && b._type == OT_FLOAT) {
                            R(i.a0).SetFloat(a._unVal.fFloat + b._unVal.fFloat);
                        } else {
                            SQObjectPtr x = a, y = b, r;
                            Arith(0, r, x, y);
                            R(i.a0) = std::move(r);
                        }
                        break;
                    }
                    case OP_SUB:
                    L_SUB : {
                        SQObjectPtr& a = R(i.a1);
                        SQObjectPtr& b = R(i.a2);
                        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
                            R(i.a0).SetInt(
                                (SQInteger)((uint32_t)a._unVal.nInteger - (uint32_t)b._unVal.nInteger));
                        } else {
                            SQObjectPtr x = a, y = b, r;
                            Arith(1, r, x, y);
                            R(i.a0) = std::move(r);
                        }
                        break;
                    }
                    case OP_MUL:
                    L_MUL : {
                        SQObjectPtr& a = R(i.a1);
                        SQObjectPtr& b = R(i.a2);
                        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
                            R(i.a0).SetInt(
                                (SQInteger)((uint32_t)a._unVal.nInteger * (uint32_t)b._unVal.nInteger));
                        } else {
                            SQObjectPtr x = a, y = b, r;
                            Arith(2, r, x, y);
                            R(i.a0) = std::move(r);
                        }
                        break;
                    }
                    case OP_DIV:
                    L_DIV:
                    case OP_MOD:
                    L_MOD : {
                        SQObjectPtr x = R(i.a1), y = R(i.a2), r;
                        Arith(i.op == OP_DIV ? 3 : 4, r, x, y);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_ADDI:
                    L_ADDI:
                        SQ_DISPATCH();
                    case OP_BITW:
                    L_BITW : {
                        if (R(i.a1)._type == OT_INTEGER && R(i.a2)._type == OT_INTEGER) {
                            uint32_t a = (uint32_t)_integer(R(i.a1)), b = (uint32_t)_integer(R(i.a2));
                            SQInteger r;
                            switch (i.a3) {
                                case BW_AND:
                                    r = (SQInteger)(a & b);
                                    break;
                                case BW_OR:
                                    r = (SQInteger)(a | b);
                                    break;
                                case BW_XOR:
                                    r = (SQInteger)(a ^ b);
                                    break;
                                case BW_SHL:
                                    r = (SQInteger)(a << (b & 31));
                                    break;
                                case BW_SHR:
                                    r = _integer(R(i.a1)) >> (b & 31);
                                    break;
                                default:
                                    r = (SQInteger)(a >> (b & 31));
                                    break;
                            }
                            R(i.a0).SetInt(r);
                            break;
                        }
                        SQObjectPtr x = R(i.a1), y = R(i.a2), r;
                        BitwiseOp(i.a3, r, x, y);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_EQ:
                    L_EQ:
                    case OP_NE:
                    L_NE : {
                        bool eq = IsEqual(R(i.a1), R(i.a2));
                        R(i.a0).SetBool(i.op == OP_EQ ? eq : !eq);
                        break;
                    }
                    case OP_CMP:
                    L_CMP : {
                        if (R(i.a1)._type == OT_INTEGER && R(i.a2)._type == OT_INTEGER && i.a3 != CMP_3W) {
                            SQInteger a = _integer(R(i.a1)), b = _integer(R(i.a2));
                            bool r;
                            switch (i.a3) {
                                case CMP_G:
                                    r = a > b;
                                    break;
                                case CMP_GE:
                                    r = a >= b;
                                    break;
                                case CMP_L:
                                    r = a < b;
                                    break;
                                default:
                                    r = a <= b;
                                    break;
                            }
                            R(i.a0).SetBool(r);
                            break;
                        }
                        SQObjectPtr x = R(i.a1), y = R(i.a2);
                        SQInteger c = Compare(x, y);
                        switch (i.a3) {
                            case CMP_G:
                                R(i.a0).SetBool(c > 0);
                                break;
                            case CMP_GE:
                                R(i.a0).SetBool(c >= 0);
                                break;
                            case CMP_L:
                                R(i.a0).SetBool(c < 0);
                                break;
                            case CMP_LE:
                                R(i.a0).SetBool(c <= 0);
                                break;
                            default:
                                R(i.a0).SetInt(c);
                                break;
                        }
                        break;
                    }
                    case OP_JCMP:
                    L_JCMP:
                        SQ_DISPATCH();
                    case OP_NOT:
                    L_NOT:
                        R(i.a0).SetBool(sq_isfalse(R(i.a1)));
                        SQ_DISPATCH();
                    case OP_NEG:
                    L_NEG : {
                        SQObjectPtr x = R(i.a1), r;
                        Negate(r, x);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_BWNOT:
                    L_BWNOT : {
                        SQObjectPtr& x = R(i.a1);
                        if (x._type != OT_INTEGER)
                            RaiseF("attempt to perform a bitwise op on a %s", sq_typename(x._type));
                        R(i.a0).SetInt(~x._unVal.nInteger);
                        break;
                    }
                    case OP_TYPEOF:
                    L_TYPEOF : {
                        SQObjectPtr x = R(i.a1), r;
                        TypeOf(x, r);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_INSTANCEOF:
                    L_INSTANCEOF : {
                        bool r = InstanceOf(R(i.a1), R(i.a2));
                        R(i.a0).SetBool(r);
                        break;
                    }
                    case OP_IN:
                    L_IN : {
                        SQObjectPtr k = R(i.a1), o = R(i.a2), tmp;
                        bool r = Get(o, k, tmp, true, false);
                        R(i.a0).SetBool(r);
                        break;
                    }
                    case OP_CLONE:
                    L_CLONE : {
                        SQObjectPtr x = R(i.a1), r;
                        Clone(x, r);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_JMP:
                    L_JMP:
                        if (i.a1 < 0) CountStep();
                        _ci->_ip += i.a1;
                        SQ_DISPATCH();
                    case OP_JZ:
                    L_JZ : {
                        const SQObjectPtr& c = R(i.a0);
                        if (c._type == OT_BOOL ? c._unVal.nInteger == 0 : sq_isfalse(c)) _ci->_ip += i.a1;
                        break;
                    }
                    case OP_JNZ:
                    L_JNZ:
                        if (i.a1 < 0) CountStep();
                        if (!sq_isfalse(R(i.a0))) _ci->_ip += i.a1;
                        SQ_DISPATCH();
                    case OP_AND:
                    L_AND:
                        if (sq_isfalse(R(i.a2))) {
                            R(i.a0) = R(i.a2);
                            _ci->_ip += i.a1;
                        }
                        SQ_DISPATCH();
                    case OP_OR:
                    L_OR:
                        if (!sq_isfalse(R(i.a2))) {
                            R(i.a0) = R(i.a2);
                            _ci->_ip += i.a1;
                        }
                        SQ_DISPATCH();
                    case OP_INCL:
                    L_INCL:
                    case OP_PINCL:
                    L_PINCL : {
                        if (R(i.a1)._type == OT_INTEGER) {
                            SQInteger old = _integer(R(i.a1));
                            SQInteger nv = (SQInteger)((uint32_t)old + (uint32_t)(int8_t)i.a3);
                            _integer(R(i.a1)) = nv;
                            if (i.a0 != i.a1) R(i.a0).SetInt(i.op == OP_INCL ? nv : old);
                            break;
                        }
                        SQObjectPtr x = R(i.a1);
                        SQObjectPtr d((SQInteger)(int8_t)i.a3), r;
                        if (x._type == OT_INTEGER)
                            r.SetInt((SQInteger)((uint32_t)x._unVal.nInteger + (uint32_t)(int8_t)i.a3));
                        else
                            Arith(0, r, x, d);
                        R(i.a1) = r;
                        R(i.a0) = i.op == OP_INCL ? r : x;
                        break;
                    }
                    case OP_INC:
                    L_INC:
                    case OP_PINC:
                    L_PINC : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2), old, r;
                        GetT(o, k, old, false);
                        SQObjectPtr d((SQInteger)(int8_t)i.a3);
                        Arith(0, r, old, d);
                        if (!Set(o, k, r, false)) RaiseIdx(k);
                        R(i.a0) = i.op == OP_INC ? r : old;
                        break;
                    }
                    case OP_COMPARITH:
                    L_COMPARITH : {
                        SQObjectPtr o = R(i.a1 >> 16), k = R(i.a1 & 0xFFFF), v = R(i.a2), old, r;
                        GetT(o, k, old, false);
                        int op;
                        switch (i.a3) {
                            case '+':
                                op = 0;
                                break;
                            case '-':
                                op = 1;
                                break;
                            case '*':
                                op = 2;
                                break;
                            case '/':
                                op = 3;
                                break;
                            default:
                                op = 4;
                                break;
                        }
                        Arith(op, r, old, v);
                        if (!Set(o, k, r, false)) RaiseIdx(k);
                        R(i.a0) = r;
                        break;
                    }
                    case OP_RETURN:
                    L_RETURN : {
                        SQObjectPtr ret;
                        if (i.a0 != SQ_NOREG) ret = R(i.a1);
                        if (HasHook()) CallDebugHook('r');
                        bool root = _ci->_root;
                        SQInteger target = _ci->_target;
                        LeaveFrame();
                        if (root) {
                            out = std::move(ret);
                            _nnativecalls--;
                            return true;
                        }
                        if (target >= 0) R(target) = std::move(ret);
                        break;
                    }
                    case OP_NEWTABLE:
                    L_NEWTABLE:
                        R(i.a0) = SQObjectPtr(OT_TABLE, sq_newtable_obj(_ss, i.a1));
                        SQ_DISPATCH();
                    case OP_NEWARRAY:
                    L_NEWARRAY : {
                        SQArray* a = sq_newarray_obj(_ss, 0);
                        a->_values.reserve((size_t)i.a1);
                        R(i.a0) = SQObjectPtr(OT_ARRAY, a);
                        break;
                    }
                    case OP_APPENDARRAY:
                    L_APPENDARRAY:
                        if (R(i.a0)._type != OT_ARRAY) RaiseF("internal vm error");
                        _array(R(i.a0))->Append(R(i.a1));
                        SQ_DISPATCH();
                    case OP_CLASS:
                    L_CLASS : {
                        SQObjectPtr base, attrs, r;
                        if (i.a1 >= 0) base = R(i.a1);
                        if (i.a2 != SQ_NOREG) attrs = R(i.a2);
                        CreateClass(r, base, attrs);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_CLOSURE:
                    L_CLOSURE : {
                        SQClosure* parent = _closure(_ci->_closure);
                        SQFunctionProto* fp = _funcproto(parent->Proto()->_functions[(size_t)i.a1]);
                        SQClosure* c = sq_newclosure_obj(_ss, fp);
                        SQObjectPtr cobj(OT_CLOSURE, c);
                        c->_outervalues.reserve(fp->_outervalues.size());
                        for (auto& ov : fp->_outervalues) {
                            if (ov._type == otLOCAL)
                                c->_outervalues.emplace_back(OT_OUTER, FindOuter(_stackbase + ov._src));
                            else
                                c->_outervalues.push_back(parent->_outervalues[(size_t)ov._src]);
                        }
                        for (SQInteger r : fp->_defaultparams) c->_defaultparams.push_back(R(r));
                        R(i.a0) = std::move(cobj);
                        break;
                    }
                    case OP_GETBASE:
                    L_GETBASE : {
                        SQClosure* c = _closure(_ci->_closure);
                        if (c->_base && c->_base->_base)
                            R(i.a0) = SQObjectPtr(OT_CLASS, c->_base->_base);
                        else
                            R(i.a0).Null();
                        break;
                    }
                    case OP_YIELD:
                    L_YIELD : {
                        SQGenerator* g = _ci->_generator;
                        if (!g) RaiseF("trying to yield a '%s',only genenerator can be yielded", "function");
                        SQObjectPtr ret;
                        if (i.a0) ret = R(i.a1);
                        SQFunctionProto* p = _closure(_ci->_closure)->Proto();
                        CloseOuters(_stackbase);
                        g->_stack.resize((size_t)p->_stacksize);
                        for (SQInteger n = 0; n < p->_stacksize; n++) g->_stack[(size_t)n] = std::move(R(n));
                        for (SQInteger n = 0; n < _ci->_etraps; n++) {
                            SQExceptionTrap t = _etraps[_etraps.size() - (size_t)_ci->_etraps + (size_t)n];
                            t._stackbase -= _stackbase;
                            t._stacksize -= _stackbase;
                            g->_etraps.push_back(t);
                        }
                        for (SQInteger n = 0; n < _ci->_etraps; n++) _etraps.pop_back();
                        _ci->_etraps = 0;
                        g->_ip = _ci->_ip;
                        g->_state = eSuspended;
                        _ci->_generator = nullptr;
                        bool root = _ci->_root;
                        SQInteger target = _ci->_target;
                        LeaveFrame();
                        if (root) {
                            out = std::move(ret);
                            _nnativecalls--;
                            return true;
                        }
                        if (target >= 0) R(target) = std::move(ret);
                        break;
                    }
                    case OP_RESUME:
                    L_RESUME : {
                        SQObjectPtr g = R(i.a1);
                        if (g._type != OT_GENERATOR)
                            RaiseF("trying to resume a '%s',only genenerator can be resumed",
                                   sq_typename(g._type));
                        ResumeGenerator(_generator(g), i.a0);
                        break;
                    }
                    case OP_FOREACH:
                    L_FOREACH : {
                        SQObjectPtr container = R(i.a0);
                        SQObjectPtr key, val, iter = R(i.a2 + 2);
                        SQInteger r = ForeachNext(container, key, val, iter);
                        if (r == 0) {
                            _ci->_ip += i.a1;
                            break;
                        }
                        R(i.a2) = key;
                        R(i.a2 + 2) = iter;
                        if (r == 2) {
                            ResumeGenerator(_generator(container), i.a2 + 1);
                            break;
                        }
                        R(i.a2 + 1) = val;
                        _ci->_ip++;  // skip POSTFOREACH
                        break;
                    }
                    case OP_POSTFOREACH:
                    L_POSTFOREACH:
                        if (R(i.a0)._type == OT_GENERATOR && _generator(R(i.a0))->_state == eDead)
                            _ci->_ip += i.a1;
                        SQ_DISPATCH();
                    case OP_PUSHTRAP:
                    L_PUSHTRAP : {
                        SQExceptionTrap t;
                        t._stackbase = _stackbase;
                        t._stacksize = _top;
                        t._ip = _ci->_ip + i.a1;
                        t._extarget = i.a0;
                        t._ciidx = _ncalls - 1;
                        _etraps.push_back(t);
                        _ci->_etraps++;
                        break;
                    }
                    case OP_POPTRAP:
                    L_POPTRAP:
                        if (i.a1 > _ci->_etraps) RaiseF("internal vm error");
                        for (int32_t n = 0; n < i.a1; n++) {
                            _etraps.pop_back();
                            _ci->_etraps--;
                        }
                        SQ_DISPATCH();
                    case OP_THROW:
                    L_THROW:
                        Raise(SQObjectPtr(R(i.a0)));
                    case OP_CLOSE:
                    L_CLOSE:
                        CloseOuters(_stackbase + i.a1);
                        SQ_DISPATCH();
                    default:
                    L_BAD:
                        RaiseF("internal vm error");
                }
            }
        } catch (SQVMError&) {
            failed = true;
        } catch (std::bad_alloc&) {
            _lasterror = _ss->Str("out of memory");
            _errorhandled = false;
            failed = true;
        }
        if (failed) {
            failed = false;
            if (!_errorhandled) {
                _errorhandled = true;
                if (raiseerror && ((SQInteger)_etraps.size() <= entrytraps || _etraps.empty() ||
                                   _ss->_notifyallexceptions)) {
                    if (_etraps.empty() || _ss->_notifyallexceptions) CallErrorHandler(_lasterror);
                }
            }
            if ((SQInteger)_etraps.size() > entrytraps) {
                SQExceptionTrap t = _etraps.back();
                while (_ncalls - 1 > t._ciidx) LeaveFrame();
                _etraps.pop_back();
                _ci->_etraps--;
                _stackbase = t._stackbase;
                for (SQInteger n = t._stacksize; n < _top; n++) _stack[n].Null();
                _top = t._stacksize;
                CloseOuters(_stackbase + t._extarget);
                _ci->_ip = t._ip;
                R(t._extarget) = _lasterror;
                continue;
            }
            while (_ncalls > entryci) LeaveFrame();
            _nnativecalls--;
            return false;
        }
    }
}
#undef i
#undef SQ_DISPATCH
