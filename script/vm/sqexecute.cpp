// The instruction loop.
//
// The loop keeps the current frame, its instruction pointer and its register base in locals;
// they are reloaded (SQ_SYNC) whenever a frame is pushed or popped in this loop. A grown stack
// keeps its old addresses mapped, so the register base stays valid across calls made from C++.
#include <cmath>
#include <cstddef>

#include "sqvm.h"

// R(n) names register n of the running frame. stk is _stack + _stackbase, so R(2) in a frame whose
// base is 40 is _stack[42]. Every handler must see a stk that SQ_SYNC or a call fast path has
// brought up to date.
#define R(n) (stk[(n)])

#if defined(__GNUC__)
// The labels-as-values extension gives each handler its own jump. It is enabled for GCC-compatible
// compilers only; any other compiler runs the same handlers through the plain switch.
#define SQ_COMPUTED_GOTO 1
#else
#define SQ_COMPUTED_GOTO 0
#endif

#define SQ_LIKELY(x) __builtin_expect(!!(x), 1)
#define SQ_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

// This is the equality of EQ and NE, and it calls no metamethod. Two values of one type are equal
// when their whole value unions match bit for bit, so reference types are equal only when they are
// the same object. An integer against a float compares as two floats, so 1 == 1.0 is true. Any
// other mix of types is unequal.
inline bool sq_fastequal(const SQObject& a, const SQObject& b) {
    if (a._type == b._type) return a._unVal.raw == b._unVal.raw;
    if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) return sq_tofloat(a) == sq_tofloat(b);
    return false;
}

// Numeric comparison of a CMP/JCMP kind (integers, or floats once either side is one).
template <class T>
inline bool sq_cmpnum(uint8_t kind, T a, T b) {
    // Any kind other than CMP_G, CMP_GE and CMP_L is treated as less-or-equal. Callers must
    // therefore strip flag bits first (JCMP masks JCMP_IFTRUE, FORLOOP masks FORLOOP_KIND) and
    // must never pass CMP_3W here.
    switch (kind) {
        case CMP_G:
            return a > b;
        case CMP_GE:
            return a >= b;
        case CMP_L:
            return a < b;
        default:
            return a <= b;
    }
}

// This is the integer instance of sq_cmpnum, so neither side is converted. It serves the CMP, JCMP
// and FORLOOP fast paths once both operands are integers.
inline bool sq_cmpint(uint8_t kind, SQInteger a, SQInteger b) { return sq_cmpnum(kind, a, b); }

// Turns a three-way result from sq_numcmp or Compare (negative, zero or positive) into the boolean
// of a comparison kind. For example, c = -1 with CMP_GE gives false and with CMP_L gives true. The
// default rule is the same as in sq_cmpnum.
inline bool sq_cmpresult(uint8_t kind, SQInteger c) {
    switch (kind) {
        case CMP_G:
            return c > 0;
        case CMP_GE:
            return c >= 0;
        case CMP_L:
            return c < 0;
        default:
            return c <= 0;
    }
}

// Integer arithmetic of ADD/SUB/MUL/DIV/MOD (0..4) where it cannot fail; false otherwise.
inline bool sq_intarith(int op, SQInteger a, SQInteger b, SQInteger& r) {
    // The op numbers match the SQ_ARITH_OP instantiations and the COMPARITH mapping. Add, subtract
    // and multiply are done on uint32_t, so they wrap modulo 2^32 instead of overflowing signed
    // arithmetic, and they never fail.
    switch (op) {
        case 0:
            r = (SQInteger)((uint32_t)a + (uint32_t)b);
            return true;
        case 1:
            r = (SQInteger)((uint32_t)a - (uint32_t)b);
            return true;
        case 2:
            r = (SQInteger)((uint32_t)a * (uint32_t)b);
            return true;
        case 3:
            // A divisor of 0 or -1 returns false, and the caller then goes to its general Arith
            // path. Dividing by -1 is excluded because the smallest integer divided by -1 has no
            // representable result.
            if (b == 0 || b == -1) return false;
            r = a / b;
            return true;
        default:
            // Modulo refuses the same two divisors as division, for the same reasons, so the
            // smallest integer % -1 is left to Arith.
            if (b == 0 || b == -1) return false;
            r = a % b;
            return true;
    }
}

// These are the float counterparts of ops 0..4. Nothing here fails: division by zero gives the
// IEEE result. The remainder of op 4 takes the dividend's sign, so fmodf(-7, 3) is -1.
inline SQFloat sq_floatarith(int op, SQFloat a, SQFloat b) {
    switch (op) {
        case 0:
            return a + b;
        case 1:
            return a - b;
        case 2:
            return a * b;
        case 3:
            return a / b;
        default:
            return fmodf(a, b);
    }
}

// Works on the 32-bit unsigned patterns of both operands. Every shift count is masked with 31, so
// a shift by 33 shifts by 1 and a shift by 32 shifts by 0.
inline SQInteger sq_bitop(uint8_t kind, SQInteger x, SQInteger y) {
    uint32_t a = (uint32_t)x, b = (uint32_t)y;
    switch (kind) {
        case BW_AND:
            return (SQInteger)(a & b);
        case BW_OR:
            return (SQInteger)(a | b);
        case BW_XOR:
            return (SQInteger)(a ^ b);
        case BW_SHL:
            return (SQInteger)(a << (b & 31));
        case BW_SHR:
            // BW_SHR shifts the signed original, so the sign bit is copied in: -8 >> 1 is -4. The
            // default kind shifts the unsigned pattern and fills with zeros, so -8 becomes
            // 0x7FFFFFFC.
            return x >> (b & 31);
        default:
            return (SQInteger)(a >> (b & 31));
    }
}

// A string literal used as a name (GETK, GETNAME, SETNAME, PREPCALLK, PREPCALLNAME) remembers,
// in the otherwise unused bytes after its type, the node where it was last found. That node is
// tried first; its key is compared as any probe's would be, so a node of another table, a moved
// or deleted key or a resized table only costs the usual search, which then updates the hint.
inline uint32_t sq_namehint(const SQObject& k) {
    // The hint occupies exactly the four bytes between the type field and the value union. The
    // assertion stops the build if the layout puts _unVal anywhere else, because the memcpy
    // offsets below rely on that position.
    static_assert(offsetof(SQObject, _unVal) == sizeof(SQObjectType) + sizeof(uint32_t));
    uint32_t h;
    // memcpy reads those padding bytes without reading through a typed field that is not there.
    memcpy(&h, reinterpret_cast<const char*>(&k) + sizeof(SQObjectType), sizeof h);
    return h;
}
inline void sq_setnamehint(SQObject& k, uint32_t h) {
    memcpy(reinterpret_cast<char*>(&k) + sizeof(SQObjectType), &h, sizeof h);
}
// The slot of string literal k in t, or null.
inline SQTable::Entry* sq_findhinted(SQTable* t, SQObject& k) {
    // The stored hint is masked with the node count less one before it indexes _nodes. A hint
    // recorded for another table, or for this table before a resize, is therefore cut down to this
    // table's index range before it is used.
    SQTable::Entry* n = &t->_nodes[sq_namehint(k) & (uint32_t)(t->_numnodes - 1)];
    // When the hinted node holds this key with the string key code, the search ends without
    // hashing or probing.
    if (n->Holds(k, SQTable::KeyCode(OT_STRING))) return n;
    SQTable::Entry* e = t->Find(k, _string(k)->_hash);
    // The new hint is the found node's index in _nodes. It is written into the literal itself,
    // which is why the literal is passed by non-const reference. A miss leaves the old hint in
    // place.
    if (e) sq_setnamehint(k, (uint32_t)(e - t->_nodes));
    return e;
}

// Where a class member lives: a field of the instance or a method/static of the class (k is a
// string literal).
inline const SQObjectPtr* sq_instancemember(SQInstance* inst, SQObject& k) {
    // _members maps each name to an integer. When MEMBER_FIELD is set, MEMBER_IDX of it indexes
    // this instance's _values. Otherwise it indexes the class's _methods, and that entry's val
    // slot is returned. The pointer is into live storage, not a copy.
    SQTable::Entry* e = sq_findhinted(inst->_class->_members, k);
    if (!e) return nullptr;
    SQInteger m = _integer(e->Val());
    return (m & MEMBER_FIELD) ? &inst->_values[MEMBER_IDX(m)] : &inst->_class->_methods[MEMBER_IDX(m)].val;
}

// The value slot of an instance field named k (a string); null for a method or an unknown name.
inline SQObject* sq_instancefield(SQInstance* inst, const SQObject& k) {
    // A plain Find is used instead of the hint, because k here is a register value and not a
    // literal whose spare bytes may be rewritten.
    SQTable::Entry* m = inst->_class->_members->Find(k, _string(k)->_hash);
    return m && (_integer(m->Val()) & MEMBER_FIELD) ? &inst->_values[MEMBER_IDX(_integer(m->Val()))] : nullptr;
}

// An unqualified name through a table `this`: its own slot, else (without a delegate, and when
// the table default delegate lacks the name) the root table's. Null: take the full lookup.
inline SQTable::Entry* sq_findname(SQVM* v, SQTable* self, SQObject& k) {
    SQTable::Entry* e = sq_findhinted(self, k);
    // The shortcut past the own slot is taken only for a table without a delegate of its own while
    // _roottable is a table. Otherwise the own entry is returned, or null, which sends GETNAME and
    // PREPCALLNAME to the full Get.
    if (e || self->_delegate || v->_roottable._type != OT_TABLE) return e;
    SQHash h = _string(k)->_hash;
    SQTable* d = v->_ss->DefaultDelegate(OT_TABLE);
    // When the table default delegate has the name, null is returned so that the full lookup
    // decides. A member of the default delegate is thus never shadowed here by a root table entry
    // of the same name.
    if (d && d->Find(k, h)) return nullptr;
    return _table(v->_roottable)->Find(k, h);
}

}  // namespace

// Runs script code until the entry frame returns, suspends to the host or fails. kExecCall pushes
// a frame for closure with nargs arguments at stackbase, and kExecPushed runs a frame already on
// the call stack. kExecResumeVM continues a suspended VM, and kExecResumeThrowVM does the same but
// raises the host's error first. The result is true with the result in out, or false once an error
// has left every frame of this run.
bool SQVM::Execute(const SQObject& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                   bool raiseerror, int mode, SQErrorExit exit) {
    bool resumevm = mode == kExecResumeVM || mode == kExecResumeThrowVM;
    // The native depth is checked before SQNativeNest is built, so an overflow returns without
    // entering a level. The error is marked unhandled for the host.
    if (_ss->_nativedepth >= _ss->_nativelimit) {
        _lasterror = _ss->Str("Native stack overflow");
        MarkErrorUnhandled();
        return false;
    }
    SQNativeNest nest(this, SQNativeNest::DepthChecked{});
    // entryci is the call slot of the lowest frame this run owns, and an uncaught error unwinds
    // down to it. With _ncalls = 3, kExecPushed gives 2 (the frame already pushed) and kExecCall
    // gives 3 (the frame about to be pushed). A resume owns everything from slot 0.
    SQInteger entryci = resumevm ? 0 : (mode == kExecPushed ? _ncalls - 1 : _ncalls);
    // entrytraps counts the exception traps that belong to callers further out. Only traps above
    // it may catch an error raised in this run. With 5 traps in all and a pushed frame holding 1,
    // it is 4, so that frame's own trap counts as this run's.
    SQInteger entrytraps =
        resumevm ? 0 : (SQInteger)_etraps.size() - (mode == kExecPushed ? _ci->_etraps : 0);
    try {
        if (mode == kExecCall) {
            CountStep();
            SQClosure* c = _closure(closure);
            SQFunctionProto* p = c->Proto();
            // This is the same fast frame build as the loop's CALL: exact argument count, no
            // environment, a free call slot and no debug hook. When the frame would reach past
            // _stackinit, the stack is grown first.
            if (SQ_LIKELY(nargs == p->_inlineargs && c->_env._type == OT_NULL && _ncalls < _callsroom &&
                          !HasHook())) {
                // exact arguments, no environment, no hook: the frame as the loop's own calls build it
                if (stackbase + p->_stacksize + 1 > _stackinit) GrowStack(stackbase + p->_stacksize + 1);
                // The frame is built in place in the next call slot. _root makes its return leave
                // the loop for C++ instead of resuming a caller. raiseerror and exit ride on the
                // frame to the error handling at raised.
                _ci = new (&_callsstack[_ncalls++]) SQCallInfo{._ip = p->_instructions.data(),
                                                               ._literals = p->_literals.data(),
                                                               ._closure = SQObjectPtr(OT_CLOSURE, c),
                                                               ._prevstkbase = _stackbase,
                                                               ._prevtop = _top,
                                                               ._root = true,
                                                               ._raiseerror = raiseerror,
                                                               ._exit = exit};
                _stackbase = stackbase;
                _top = stackbase + p->_stacksize;
            } else {
                SQObjectPtr genresult;
                // For a generator function, StartScriptFrame leaves the new generator in genresult
                // instead of a frame to run. That generator is the whole result, so Execute
                // returns at once without entering the loop.
                StartScriptFrame(c, nargs, stackbase, -1, true, &genresult);
                if (genresult._type != OT_NULL) {
                    out = std::move(genresult);
                    return true;
                }
                // StartScriptFrame already pushed the frame as _ci, so only this run's error
                // settings remain to be stored on it.
                _ci->_raiseerror = raiseerror;
                _ci->_exit = exit;
            }
        } else if (entryci < _ncalls) {
            // For a pushed or resumed run the entry frame already exists, and it takes this run's
            // error settings. When the call stack is empty the test fails and nothing is written.
            _callsstack[entryci]._raiseerror = raiseerror;
            _callsstack[entryci]._exit = exit;
        }
        if (resumevm) {
            // The native call that suspended stored in _suspended_target the register waiting for
            // its result. The value the host resumed with, kept in _temp, goes into that register;
            // -1 means no register waits. _temp is then emptied and the suspended flag cleared.
            if (_suspended_target >= 0) _stack[_stackbase + _suspended_target] = _temp;
            _temp.Null();
            _suspended = 0;
        }
    } catch (SQVMError&) {
        // An error while the entry frame was being built is reported as not started. The function
        // then returns false without running the unwinding at raised.
        HandleError(ErrorSite::kNotStarted, raiseerror);
        return false;
    }

    bool failed = false;
    bool landedback = false;
    if (mode == kExecResumeThrowVM) {
        // the host's error, raised anew where the script waits: a try around the wait catches it
        MarkErrorUnhandled();
        failed = true;
    }
    // ci, ip and stk are the loop's cached copies of _ci, that frame's instruction pointer and its
    // register base. They are only valid after SQ_SYNC or the CALL and RETURN fast paths have set
    // them.
    SQCallInfo* ci = nullptr;
    const SQInstruction* ip = nullptr;
    SQObjectPtr* stk = nullptr;
// SQ_SYNC must follow any step that can push or pop frames outside the loop's own fast paths,
// since those change _ci and _stackbase. Such steps include StartScriptFrame, LeaveFrame,
// TailCall, ResumeGenerator and catching an error. Without it, stk would still address the old
// frame's registers.
#define SQ_SYNC()                      \
    do {                               \
        ci = _ci;                      \
        ip = ci->_ip;                  \
        stk = _stack + _stackbase;     \
    } while (0)
#if SQ_COMPUTED_GOTO
    // Handlers without locals end in their own indirect jump (better prediction than the one
    // jump of a switch); handlers with locals leave through the switch so destructors run.
    // The table covers every value of the opcode byte, so dispatch needs no range check.
#define SQ_OP_LABEL(n) &&L_##n,
    // The label addresses are listed in opcode order, so kOps[n] is the handler for opcode n. The
    // list is produced from the same SQ_OPCODES table that defines the opcode values.
    static void* const kOps[OP_COUNT] = {SQ_OPCODES(SQ_OP_LABEL)};
#undef SQ_OP_LABEL
    struct DispatchTable {
        void* at[256];
    };
    // The table is built once, on the first call of Execute, as a function-local static. Each byte
    // below OP_COUNT maps to its handler. Every byte from OP_COUNT to 255 maps to L_BAD, which
    // raises an internal error, so any opcode byte indexes a valid entry.
    static const DispatchTable kDispatch = [](void* const* ops, void* bad) {
        DispatchTable t;
        for (int n = 0; n < 256; n++) t.at[n] = n < OP_COUNT ? ops[n] : bad;
        return t;
    }(kOps, &&L_BAD);
// In computed-goto mode the advanced ip is stored in the frame before the jump, just as the top of
// the inner loop does. So ci->_ip always points just past the instruction being run.
#define SQ_DISPATCH()                       \
    do {                                    \
        ci->_ip = ++ip;                     \
        goto* kDispatch.at[ip[-1].op];      \
    } while (0)
#else
// In switch mode, dispatch leaves the switch, and the inner loop advances ip and switches again.
#define SQ_DISPATCH() break
#endif
// The macro replaces every token spelled i until the #undef after the function. No variable,
// parameter or member named i can therefore be used inside Execute.
#define i (ip[-1])  // the instruction being run; ip is already past it
// Takes the instruction's jump; a jump back is a step of the budget, whatever instruction takes it.
#define SQ_JUMP()                  \
    do {                           \
        if (i.a1 < 0) CountStep(); \
        ip += i.a1;                \
    } while (0)
    // Each pass of the outer loop starts dispatch, or restarts it after a caught error. The try
    // around the whole inner loop turns an SQVMError or bad_alloc from any handler into failed and
    // sends it to raised.
    for (;;) {
        if (failed) goto raised;
        try {
            SQ_SYNC();
            // A catch that jumped back to or before the raising instruction costs one step here,
            // just as a backward jump does through SQ_JUMP.
            if (landedback) {
                landedback = false;
                CountStep();
            }
            for (;;) {
                // ip advances and is stored in the frame before the handler runs. Errors, traps
                // (PUSHTRAP's ip + a1, the landedback test) and a return to this frame all read
                // ci->_ip as the point just after the running instruction.
                ci->_ip = ++ip;
#if SQ_COMPUTED_GOTO
                // With computed goto, the switch below is entered only by falling out of a handler
                // that breaks. The next pass of this loop dispatches again through the table.
                goto* kDispatch.at[i.op];
#endif
                switch (i.op) {
                    case OP_LINE:
                    L_LINE:
                        // a1 carries the source line passed to the hook with 'l'. Without a hook
                        // the instruction does nothing.
                        if (HasHook()) CallDebugHook('l', i.a1);
                        SQ_DISPATCH();
                    case OP_LOAD:
                    L_LOAD:
                        // a1 indexes the running function's literal array, which the frame caches
                        // in _literals.
                        R(i.a0) = ci->_literals[i.a1];
                        SQ_DISPATCH();
                    case OP_LOADINT:
                    L_LOADINT:
                        R(i.a0).SetInt(i.a1);
                        SQ_DISPATCH();
                    case OP_LOADFLOAT:
                    L_LOADFLOAT : {
                        SQFloat f;
                        // a1 holds the float's four-byte bit pattern. memcpy reinterprets it
                        // without an aliasing cast.
                        memcpy(&f, &i.a1, 4);
                        R(i.a0).SetFloat(f);
                        SQ_DISPATCH();
                    }
                    case OP_LOADNULLS:
                    L_LOADNULLS:
                        // Nulls a1 consecutive registers starting at a0. A count of zero or less
                        // writes nothing.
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
                        // The first move finishes before the second reads, so when a3 equals a0
                        // the second move copies the value just moved.
                        R(i.a0) = R(i.a1);
                        R(i.a2) = R(i.a3);
                        SQ_DISPATCH();
                    case OP_GET:
                    L_GET : {
                        const SQObjectPtr& o = R(i.a1);
                        const SQObjectPtr& k = R(i.a2);
                        // The inline read covers an array with an in-range integer index and any
                        // table key found as an own slot. A negative or too-large index, a missing
                        // key, or an element holding a weak reference falls to GetT.
                        if (o._type == OT_ARRAY && k._type == OT_INTEGER) {
                            SQArray* a = _array(o);
                            SQInteger n = _integer(k);
                            if (n >= 0 && n < a->Size() && a->_values[(size_t)n]._type != OT_WEAKREF) {
                                R(i.a0) = a->_values[(size_t)n];
                                SQ_DISPATCH();
                            }
                        } else if (o._type == OT_TABLE) {
                            SQTable::Entry* e = _table(o)->Find(k);
                            if (e && e->vtype != OT_WEAKREF) {
                                R(i.a0) = e->Val();
                                SQ_DISPATCH();
                            }
                        }
                        // The general lookup gets its own counted copies of the object and the
                        // key, not references into the register file.
                        SQObjectPtr self = o, key = k;
                        GetT(self, key, R(i.a0), false);
                        break;
                    }
                    case OP_GETK:
                    L_GETK : {
                        // The key is a literal that _string treats as a string. Tables use a plain
                        // hashed Find here, and instances use the hinted member search, which may
                        // rewrite the literal's hint.
                        SQObjectPtr& k = ci->_literals[i.a1];
                        const SQObjectPtr& o = R(i.a2);
                        if (o._type == OT_TABLE) {
                            SQTable::Entry* e = _table(o)->Find(k, _string(k)->_hash);
                            if (e && e->vtype != OT_WEAKREF) {
                                R(i.a0) = e->Val();
                                SQ_DISPATCH();
                            }
                        } else if (o._type == OT_INSTANCE) {
                            const SQObjectPtr* v = sq_instancemember(_instance(o), k);
                            if (v && v->_type != OT_WEAKREF) {
                                R(i.a0) = *v;
                                SQ_DISPATCH();
                            }
                        }
                        SQObjectPtr self = o;
                        GetT(self, k, R(i.a0), false);
                        break;
                    }
                    case OP_SET:
                    L_SET : {
                        const SQObjectPtr& o = R(i.a1);
                        const SQObjectPtr& k = R(i.a2);
                        if (o._type == OT_TABLE) {
                            SQTable::Entry* e = _table(o)->Find(k);
                            // Only an existing key is updated in place. A new key goes to Set,
                            // which either adds it or returns false, and false raises an index
                            // error.
                            if (e) {
                                e->SetVal(R(i.a3));
                                // a0 receives the assignment's value when it is used as an
                                // expression. SQ_NOREG means unused, and when a0 is a3 the value
                                // is already there.
                                if (i.a0 != SQ_NOREG && i.a0 != i.a3) R(i.a0) = R(i.a3);
                                SQ_DISPATCH();
                            }
                        } else if (o._type == OT_INSTANCE && k._type == OT_STRING) {
                            SQInstance* inst = _instance(o);
                            SQTable::Entry* e = inst->_class->_members->Find(k, _string(k)->_hash);
                            // Only a field is written inline. A method name or an unknown name
                            // goes to Set, so any rule Set applies to them still holds.
                            if (e && (_integer(e->Val()) & MEMBER_FIELD)) {
                                inst->_values[MEMBER_IDX(_integer(e->Val()))] = R(i.a3);
                                if (i.a0 != SQ_NOREG && i.a0 != i.a3) R(i.a0) = R(i.a3);
                                SQ_DISPATCH();
                            }
                        } else if (o._type == OT_ARRAY && k._type == OT_INTEGER) {
                            SQArray* a = _array(o);
                            SQInteger n = _integer(k);
                            // A write past the end does not extend the array here. It is left to
                            // Set, whose failure raises an index error.
                            if (n >= 0 && n < a->Size()) {
                                a->_values[(size_t)n] = R(i.a3);
                                if (i.a0 != SQ_NOREG && i.a0 != i.a3) R(i.a0) = R(i.a3);
                                SQ_DISPATCH();
                            }
                        }
                        SQObjectPtr self = o, key = k, v = R(i.a3);
                        // The general path also writes the result register, if one is wanted, with
                        // the value that was stored.
                        if (!Set(self, key, v, false)) RaiseIdx(key);
                        if (i.a0 != SQ_NOREG) R(i.a0) = v;
                        break;
                    }
                    case OP_NEWSLOT:
                    L_NEWSLOT : {
                        // NEWSLOT leaves every rule to NewSlot and works on counted copies. a0
                        // receives the value only when the expression result is used.
                        SQObjectPtr o = R(i.a1), k = R(i.a2), v = R(i.a3);
                        NewSlot(o, k, v, false);
                        if (i.a0 != SQ_NOREG) R(i.a0) = v;
                        break;
                    }
                    case OP_NEWSLOTA:
                    L_NEWSLOTA : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2), v = R(i.a3);
                        SQObjectPtr attrs;
                        // Here a0 holds flags, not a register. NEWSLOTA_ATTRS means the attributes
                        // sit in the register just below the key, and NEWSLOTA_STATIC asks for a
                        // static member.
                        if (i.a0 & NEWSLOTA_ATTRS) attrs = R(i.a2 - 1);
                        NewSlotA(o, k, v, attrs, (i.a0 & NEWSLOTA_STATIC) != 0, false);
                        break;
                    }
                    case OP_DELETE:
                    L_DELETE : {
                        SQObjectPtr o = R(i.a1), k = R(i.a2), res;
                        // Whatever DeleteSlot puts in res ends up in a0.
                        DeleteSlot(o, k, res);
                        R(i.a0) = res;
                        break;
                    }
                    case OP_GETNAME:
                    L_GETNAME : {
                        SQObjectPtr& k = ci->_literals[i.a1];
                        // An unqualified name resolves through `this`, which every frame keeps in
                        // register 0.
                        const SQObjectPtr& self = R(0);
                        // A literal that is not a string goes straight to the general Get.
                        if (k._type == OT_STRING) {
                            if (self._type == OT_INSTANCE) {
                                const SQObjectPtr* v = sq_instancemember(_instance(self), k);
                                if (v && v->_type != OT_WEAKREF) {
                                    R(i.a0) = *v;
                                    SQ_DISPATCH();
                                }
                            } else if (self._type == OT_TABLE) {
                                // sq_findname can also return the root table's slot, so reading a
                                // global from a table-bound function may finish here without Get.
                                SQTable::Entry* e = sq_findname(this, _table(self), k);
                                if (e && e->vtype != OT_WEAKREF) {
                                    R(i.a0) = e->Val();
                                    SQ_DISPATCH();
                                }
                            }
                        }
                        SQObjectPtr o = self;
                        // A name Get cannot find raises an index error carrying the name.
                        if (!Get(o, k, R(i.a0), false, true)) RaiseIdx(k);
                        break;
                    }
                    case OP_SETNAME:
                    L_SETNAME : {
                        SQObjectPtr& k = ci->_literals[i.a1];
                        const SQObjectPtr& self = R(0);
                        if (k._type == OT_STRING) {
                            if (self._type == OT_INSTANCE) {
                                SQInstance* inst = _instance(self);
                                // Only an instance field is assigned inline. A method or an
                                // unknown name goes to Set, which reports a refusal as an index
                                // error.
                                SQTable::Entry* e = sq_findhinted(inst->_class->_members, k);
                                if (e && (_integer(e->Val()) & MEMBER_FIELD)) {
                                    inst->_values[MEMBER_IDX(_integer(e->Val()))] = R(i.a2);
                                    if (i.a0 != i.a2) R(i.a0) = R(i.a2);
                                    SQ_DISPATCH();
                                }
                            } else if (self._type == OT_TABLE) {
                                // Only an existing own slot of the table is updated inline. Any
                                // other name, including one that lives in the root table, goes to
                                // Set.
                                SQTable::Entry* e = _table(self)->Find(k, _string(k)->_hash);
                                if (e) {
                                    e->SetVal(R(i.a2));
                                    if (i.a0 != i.a2) R(i.a0) = R(i.a2);
                                    SQ_DISPATCH();
                                }
                            }
                        }
                        SQObjectPtr key = k, o = self, v = R(i.a2);
                        if (!Set(o, key, v, true)) RaiseIdx(key);
                        // Unlike SET, the result register is always written.
                        R(i.a0) = v;
                        break;
                    }
                    case OP_GETOUTER:
                    L_GETOUTER:
                        // Reads through the outer's value pointer, so the closure sees what the
                        // captured variable holds now. a1 indexes the running closure's
                        // _outervalues.
                        R(i.a0) = *_outer(_closure(ci->_closure)->_outervalues[(size_t)i.a1])->_valptr;
                        SQ_DISPATCH();
                    case OP_SETOUTER:
                    L_SETOUTER : {
                        // The value is written through the same pointer GETOUTER reads, so every
                        // closure sharing this outer sees it. It is also copied to a0.
                        SQObjectPtr v = R(i.a2);
                        *_outer(_closure(ci->_closure)->_outervalues[(size_t)i.a1])->_valptr = v;
                        R(i.a0) = v;
                        break;
                    }
                    case OP_PREPCALL:
                    L_PREPCALL : {
                        // The operand roles differ from PREPCALLK: the key is register a1 and the
                        // object is register a2. a3 receives `this` and a0 receives the function
                        // to call.
                        SQObjectPtr o = R(i.a2), k = R(i.a1), f;
                        GetT(o, k, f, false);
                        R(i.a3) = o;
                        R(i.a0) = f;
                        break;
                    }
                    case OP_PREPCALLK:
                    L_PREPCALLK : {
                        SQObjectPtr& k = ci->_literals[i.a1];
                        const SQObjectPtr& o = R(i.a2);
                        SQHash h = _string(k)->_hash;
                        const SQObject* f = nullptr;
                        // tv gives f a stable address when the function comes from a table slot.
                        // Instance members are pointed to where they live.
                        SQObject tv;  // a table slot's value (uncounted, copied before anything runs)
                        // An instance resolves through its class member table and a table through
                        // its own slots. The listed value types resolve only through their default
                        // delegate. Any other type, a miss or a weak reference goes to GetT, which
                        // also writes back a possibly changed `this`.
                        switch (o._type) {
                            case OT_INSTANCE:
                                f = sq_instancemember(_instance(o), k);
                                break;
                            case OT_TABLE: {
                                SQTable::Entry* e = _table(o)->Find(k, h);
                                if (e) f = &(tv = e->Val());
                                break;
                            }
                            case OT_ARRAY:
                            case OT_STRING:
                            case OT_INTEGER:
                            case OT_FLOAT:
                            case OT_BOOL:
                            case OT_CLOSURE:
                            case OT_GENERATOR: {
                                // no own string keys: straight to the type's default delegate
                                SQTable* d = _ss->DefaultDelegate(o._type);
                                SQTable::Entry* e = d ? d->Find(k, h) : nullptr;
                                if (e) f = &(tv = e->Val());
                                break;
                            }
                            default:
                                break;
                        }
                        if (f && f->_type != OT_WEAKREF) {
                            {
                                // the function first: `this` may be the only holder of the object
                                SQObjectPtr fn = *f;
                                // The braces end fn's lifetime before SQ_DISPATCH. The computed
                                // jump then leaves no live local behind, as the top comment
                                // requires of handlers that dispatch directly.
                                R(i.a3) = o;
                                R(i.a0) = std::move(fn);
                            }
                            SQ_DISPATCH();
                        }
                        // GetT may change self, so the `this` written to a3 is the one GetT
                        // leaves, not the original register value.
                        SQObjectPtr self = o, fn;
                        GetT(self, k, fn, false);
                        R(i.a3) = self;
                        R(i.a0) = fn;
                        break;
                    }
                    case OP_PREPCALLNAME:
                    L_PREPCALLNAME : {
                        SQObjectPtr& k = ci->_literals[i.a1];
                        const SQObjectPtr& self = R(0);
                        if (k._type == OT_STRING) {
                            const SQObject* f = nullptr;
                            if (self._type == OT_TABLE) {
                                SQTable::Entry* e = sq_findname(this, _table(self), k);
                                if (e && e->vtype != OT_WEAKREF) {
                                    // the function's count first: `this` may be its only holder
                                    SQObject fv = e->Val();
                                    // The count is raised by hand before `this` is written, and
                                    // the function is then placed in a0 raw. The register's old
                                    // value is released only after a0 already holds the function.
                                    sq_addref_raw(fv);
                                    R(i.a3) = self;
                                    SQObjectPtr& dst = R(i.a0);
                                    SQObject old = dst;
                                    dst._type = fv._type;
                                    dst._unVal = fv._unVal;
                                    sq_release_raw(old);
                                    SQ_DISPATCH();
                                }
                            } else if (self._type == OT_INSTANCE) {
                                // For an instance, f points at the field or method slot, and the
                                // same copy-first order as PREPCALLK applies below.
                                f = sq_instancemember(_instance(self), k);
                            }
                            if (f && f->_type != OT_WEAKREF) {
                                {
                                    SQObjectPtr fn = *f;
                                    R(i.a3) = self;
                                    R(i.a0) = std::move(fn);
                                }
                                SQ_DISPATCH();
                            }
                        }
                        SQObjectPtr o = self, f;
                        // A method name Get cannot find raises an index error.
                        if (!Get(o, k, f, false, true)) RaiseIdx(k);
                        R(i.a3) = o;
                        R(i.a0) = f;
                        break;
                    }
                    case OP_TAILCALL:
                    L_TAILCALL:
                        // TailCall returns true when it replaced the current frame with the
                        // callee's; the loop then resyncs, charges a step and runs on. False means
                        // the call is made as a plain CALL.
                        if (TailCall(i.a1, i.a2, i.a3)) {
                            SQ_SYNC();
                            CountStep();
                            SQ_DISPATCH();
                        }
                        goto L_CALL;
                    case OP_CALL:
                    L_CALL : {
                        CountStep();
                        // base is the absolute stack index where the callee's registers start, a2
                        // registers above the caller's base. `this` sits at base and the arguments
                        // follow, nargs values in all.
                        SQInteger base = _stackbase + i.a2;
                        SQInteger nargs = i.a3;
                        const SQObjectPtr& callee = R(i.a1);
                        if (callee._type == OT_CLOSURE) {
                            // the callee register is below the arguments, so it stays alive and untouched
                            SQClosure* c = _closure(callee);
                            SQFunctionProto* p = c->Proto();
                            // The fast path writes the next call slot directly, so it needs
                            // _ncalls < _callsroom. The other conditions are as in Execute's own
                            // fast path. The stack is grown first when base plus the callee's
                            // stack size plus one passes _stackinit.
                            if (SQ_LIKELY(nargs == p->_inlineargs && c->_env._type == OT_NULL &&
                                          _ncalls < _callsroom && !HasHook())) {
                                // the common call: exact arguments, no environment, no hook
                                if (base + p->_stacksize + 1 > _stackinit) GrowStack(base + p->_stacksize + 1);
                                // frames grow down: the next one sits just below the current
                                const SQInstruction* code = p->_instructions.data();
                                // _target = a0 tells the callee's return which caller register
                                // receives the result.
                                SQCallInfo* nci = new (&_callsstack[_ncalls++])
                                    SQCallInfo{._ip = code,
                                               ._literals = p->_literals.data(),
                                               ._closure = SQObjectPtr(OT_CLOSURE, c),
                                               ._prevstkbase = _stackbase,
                                               ._prevtop = _top,
                                               ._target = i.a0};
                                // ci, ip and stk are switched to the callee here instead of
                                // through SQ_SYNC, so the next dispatch runs the callee's first
                                // instruction.
                                _ci = ci = nci;
                                _stackbase = base;
                                _top = base + p->_stacksize;
                                ip = code;
                                stk = _stack + base;
                                SQ_DISPATCH();
                            }
                            if (!p->_bgenerator) {
                                // Any other call of a non-generator closure builds its frame
                                // through StartScriptFrame, then resyncs.
                                StartScriptFrame(c, nargs, base, i.a0, false, nullptr);
                                SQ_SYNC();
                                SQ_DISPATCH();
                            }
                            SQObjectPtr gen;
                            // Calling a generator function runs no code yet. The generator
                            // StartScriptFrame returns is the call's result.
                            StartScriptFrame(c, nargs, base, i.a0, false, &gen);
                            R(i.a0) = gen;
                            break;
                        }
                        if (callee._type == OT_CLASS) {
                            // construction with a script constructor runs in this loop; the
                            // instance waits in the target register and the frame returns it
                            SQClass* cls = _class(callee);
                            if (cls->_constructoridx >= 0) {
                                const SQObjectPtr& ctor = cls->_methods[(size_t)cls->_constructoridx].val;
                                if (ctor._type == OT_CLOSURE && !_closure(ctor)->Proto()->_bgenerator) {
                                    {
                                        SQClosure* cc = _closure(ctor);
                                        SQObjectPtr keep(ctor);
                                        // The instance is made before the constructor frame
                                        // exists. It goes into the callee's slot 0 as `this` and
                                        // into the caller's target register, where the return
                                        // leaves it.
                                        SQObjectPtr inst(OT_INSTANCE, cls->CreateInstance());
                                        _stack[base] = inst;
                                        R(i.a0) = std::move(inst);
                                        try {
                                            StartScriptFrame(cc, nargs, base, i.a0, false, nullptr);
                                        } catch (SQVMError&) {
                                            // If the constructor frame cannot be started, the
                                            // unfinished instance is dropped from the target
                                            // before the error propagates.
                                            R(i.a0).Null();
                                            throw;
                                        }
                                        // _ctor makes the general return path skip the target.
                                        // Setting _target to -1 makes the fast return discard the
                                        // constructor's own return value.
                                        _ci->_ctor = true;
                                        _ci->_target = -1;  // the return leaves the instance there
                                    }
                                    SQ_SYNC();
                                    SQ_DISPATCH();
                                }
                            }
                        }
                        SQObjectPtr f = callee;
                        switch (f._type) {
                            case OT_NATIVECLOSURE: {
                                bool suspend = false;
                                SQObjectPtr ret;
                                {
                                    // The native level is counted only while the native closure
                                    // runs.
                                    SQNativeNest native(this, false);
                                    CallNative(_nativeclosure(f), nargs, base, ret, suspend);
                                }
                                if (suspend) {
                                    // a generator's frame is one of this loop's like any other: the
                                    // thread waits in its body and the wake goes on there
                                    if (_nnativecalls > 1) {
                                        // Suspension is allowed only when this native call is the
                                        // only one in progress. Any deeper native nesting raises
                                        // an error.
                                        RaiseF("cannot suspend through native calls/metamethods");
                                    }
                                    // The suspended flag and the waiting register are what a
                                    // resume at the top of Execute reads back. The value handed
                                    // out in out goes to the host.
                                    _suspended = 1;
                                    _suspended_target = i.a0;
                                    out = ret;
                                    return true;
                                }
                                R(i.a0) = std::move(ret);
                                break;
                            }
                            default: {
                                SQObjectPtr ret;
                                CallT(f, nargs, base, ret);
                                // After the general call, the argument slots are nulled so they
                                // hold no references while the caller goes on.
                                for (SQInteger n = 0; n < nargs; n++) _stack[base + n].Null();
                                R(i.a0) = std::move(ret);
                                break;
                            }
                        }
                        break;
                    }
// Two integers go through sq_intarith, and a refused case (division or modulo by 0 or -1) falls to
// Arith. A numeric pair containing a float is computed as floats. Everything else goes to Arith on
// counted copies. OPNUM follows the helpers' 0..4 numbering.
#define SQ_ARITH_OP(LABEL, OPNUM)                                                                   \
    case OP_##LABEL:                                                                                \
    L_##LABEL : {                                                                                   \
        const SQObjectPtr& a = R(i.a1);                                                             \
        const SQObjectPtr& b = R(i.a2);                                                             \
        SQInteger ir;                                                                               \
        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {                                       \
            if (sq_intarith(OPNUM, a._unVal.nInteger, b._unVal.nInteger, ir)) {                     \
                R(i.a0).SetInt(ir);                                                                 \
                SQ_DISPATCH();                                                                      \
            }                                                                                       \
        } else if ((a._type | b._type) == OT_FLOAT ||                                               \
                   ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC))) {                \
            R(i.a0).SetFloat(sq_floatarith(OPNUM, sq_tofloat(a), sq_tofloat(b)));                   \
            SQ_DISPATCH();                                                                          \
        }                                                                                           \
        SQObjectPtr x = a, y = b, r;                                                                \
        Arith(OPNUM, r, x, y);                                                                      \
        R(i.a0) = std::move(r);                                                                     \
        break;                                                                                      \
    }
                    SQ_ARITH_OP(ADD, 0)
                    SQ_ARITH_OP(SUB, 1)
                    SQ_ARITH_OP(MUL, 2)
                    SQ_ARITH_OP(DIV, 3)
                    SQ_ARITH_OP(MOD, 4)
#undef SQ_ARITH_OP
                    case OP_ADDI:
                    L_ADDI : {
                        // arithmetic with an integer immediate: a0 = a2 op a1 (op in a3)
                        const SQObjectPtr& a = R(i.a2);
                        SQInteger ir;
                        if (a._type == OT_INTEGER) {
                            // The immediate is the right operand, and a3 selects the op. ADDI with
                            // a3 = 1 and a1 = 5 computes R(a2) - 5, and a float operand uses 5.0f.
                            if (sq_intarith(i.a3, a._unVal.nInteger, i.a1, ir)) {
                                R(i.a0).SetInt(ir);
                                SQ_DISPATCH();
                            }
                        } else if (a._type == OT_FLOAT) {
                            R(i.a0).SetFloat(sq_floatarith(i.a3, a._unVal.fFloat, (SQFloat)i.a1));
                            SQ_DISPATCH();
                        }
                        SQObjectPtr x = a, y((SQInteger)i.a1), r;
                        Arith(i.a3, r, x, y);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_BITW:
                    L_BITW : {
                        // Only two integers are handled inline. Any other pair, including floats,
                        // goes to BitwiseOp.
                        if (R(i.a1)._type == OT_INTEGER && R(i.a2)._type == OT_INTEGER) {
                            R(i.a0).SetInt(sq_bitop(i.a3, _integer(R(i.a1)), _integer(R(i.a2))));
                            SQ_DISPATCH();
                        }
                        SQObjectPtr x = R(i.a1), y = R(i.a2), r;
                        BitwiseOp(i.a3, r, x, y);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_BITWI:
                    L_BITWI : {
                        // bitwise op with an integer immediate: a0 = a2 op a1 (kind in a3)
                        if (R(i.a2)._type == OT_INTEGER) {
                            // The immediate a1 is the right operand, so for a shift kind only its
                            // low five bits count.
                            R(i.a0).SetInt(sq_bitop(i.a3, _integer(R(i.a2)), i.a1));
                            SQ_DISPATCH();
                        }
                        SQObjectPtr x = R(i.a2), y((SQInteger)i.a1), r;
                        BitwiseOp(i.a3, r, x, y);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_EQ:
                    L_EQ:
                    case OP_NE:
                    L_NE : {
                        // EQ and NE share one test, and the opcode chooses whether a0 receives it
                        // or its negation. No metamethod is consulted.
                        bool eq = sq_fastequal(R(i.a1), R(i.a2));
                        R(i.a0).SetBool(i.op == OP_EQ ? eq : !eq);
                        SQ_DISPATCH();
                    }
                    case OP_CMP:
                    L_CMP : {
                        const SQObjectPtr& a = R(i.a1);
                        const SQObjectPtr& b = R(i.a2);
                        // CMP_3W is the three-way comparison, which stores -1, 0 or 1. Every other
                        // kind stores a bool.
                        if (i.a3 != CMP_3W) {
                            if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
                                R(i.a0).SetBool(sq_cmpint(i.a3, a._unVal.nInteger, b._unVal.nInteger));
                                SQ_DISPATCH();
                            }
                            // A mixed integer and float pair is compared through the sign of
                            // sq_numcmp.
                            if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) {
                                R(i.a0).SetBool(sq_cmpresult(i.a3, sq_numcmp(a, b)));
                                SQ_DISPATCH();
                            }
                        }
                        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
                            // `<=>` on integers (a sort's compare function, mostly)
                            SQInteger x = a._unVal.nInteger, y = b._unVal.nInteger;
                            R(i.a0).SetInt(x < y ? -1 : (x > y ? 1 : 0));
                            SQ_DISPATCH();
                        }
                        SQObjectPtr x = a, y = b;
                        // Everything else goes to the general Compare, whose result sign serves
                        // both the three-way and the boolean form.
                        SQInteger c = Compare(x, y);
                        if (i.a3 == CMP_3W)
                            R(i.a0).SetInt(c);
                        else
                            R(i.a0).SetBool(sq_cmpresult(i.a3, c));
                        break;
                    }
// Jumps by a1 when the comparison's result equals the JCMP_IFTRUE flag. For example, without the
// flag, a0 = 5 and b = 3 with CMP_L give 5 < 3 false, which equals the flag's false, so the jump
// is taken. A backward jump charges a step.
#define SQ_JCMP_OP(LABEL, B)                                                                        \
    case OP_##LABEL:                                                                                \
    L_##LABEL : {                                                                                   \
        const SQObjectPtr& a = R(i.a0);                                                             \
        const SQObjectPtr& b = B;                                                                   \
        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {                                       \
            /* integers: a path of their own, so nothing is kept across the others */               \
            if (sq_cmpint(i.a3 & ~JCMP_IFTRUE, a._unVal.nInteger, b._unVal.nInteger) ==             \
                ((i.a3 & JCMP_IFTRUE) != 0)) {                                                      \
                SQ_JUMP();                                                                          \
            }                                                                                       \
            SQ_DISPATCH();                                                                          \
        }                                                                                           \
        uint8_t kind = i.a3 & ~JCMP_IFTRUE;                                                         \
        bool r;                                                                                     \
        if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) {                         \
            r = sq_cmpresult(kind, sq_numcmp(a, b));                                                \
        } else {                                                                                    \
            SQObjectPtr x = a, y = b;                                                               \
            r = sq_cmpresult(kind, Compare(x, y));                                                  \
        }                                                                                           \
        if (r == ((i.a3 & JCMP_IFTRUE) != 0)) {                                                     \
            SQ_JUMP();                                                                              \
        }                                                                                           \
        SQ_DISPATCH();                                                                              \
    }
                    // compare a0 with register (JCMP) or literal (JCMPK) a2; jump by a1 when the
                    // result is false (or true, with JCMP_IFTRUE)
                    SQ_JCMP_OP(JCMP, R(i.a2))
                    SQ_JCMP_OP(JCMPK, ci->_literals[i.a2])
#undef SQ_JCMP_OP
                    case OP_FORLOOP:
                    L_FORLOOP : {
                        // the bottom of `for (...; i < n; i++)`: step, test, jump back
                        SQObjectPtr& x = R(i.a0);
                        // a2 names a literal when FORLOOP_LITERAL is set, otherwise a register.
                        // FORLOOP_DOWN steps by -1, and the bits under FORLOOP_KIND give the
                        // comparison kind.
                        const SQObjectPtr& b = (i.a3 & FORLOOP_LITERAL) ? ci->_literals[i.a2] : R(i.a2);
                        SQInteger step = (i.a3 & FORLOOP_DOWN) ? -1 : 1;
                        uint8_t kind = i.a3 & FORLOOP_KIND;
                        bool r;
                        if (x._type == OT_INTEGER) {
                            // An integer counter is stepped in place, wrapping modulo 2^32 like
                            // ADD.
                            x._unVal.nInteger = (SQInteger)((uint32_t)x._unVal.nInteger + (uint32_t)step);
                            if (b._type == OT_INTEGER) {
                                // Example with CMP_L and bound 10: a counter of 8 becomes 9, 9 <
                                // 10 holds, so one step is charged and ip moves by a1. A counter
                                // of 9 becomes 10, and the loop falls through.
                                if (sq_cmpint(kind, x._unVal.nInteger, b._unVal.nInteger)) {
                                    CountStep();
                                    ip += i.a1;
                                }
                                SQ_DISPATCH();
                            }
                        } else {
                            // A non-integer counter is stepped by Arith on counted copies, and the
                            // result replaces the register.
                            SQObjectPtr old = x, d(step), nv;
                            Arith(0, nv, old, d);
                            R(i.a0) = nv;
                        }
                        // The counter and bound are read again here because the non-integer branch
                        // replaced R(a0). An integer counter with a non-integer bound also arrives
                        // here.
                        const SQObjectPtr& a = R(i.a0);
                        const SQObjectPtr& c = (i.a3 & FORLOOP_LITERAL) ? ci->_literals[i.a2] : R(i.a2);
                        if ((a._type & SQOBJECT_NUMERIC) && (c._type & SQOBJECT_NUMERIC)) {
                            r = sq_cmpresult(kind, sq_numcmp(a, c));
                        } else {
                            SQObjectPtr u = a, w = c;
                            r = sq_cmpresult(kind, Compare(u, w));
                        }
                        if (r) {
                            CountStep();
                            ip += i.a1;
                        }
                        break;
                    }
                    case OP_NOT:
                    L_NOT:
                        // sq_isfalse decides truth, and the result is always a bool.
                        R(i.a0).SetBool(sq_isfalse(R(i.a1)));
                        SQ_DISPATCH();
                    case OP_NEG:
                    L_NEG : {
                        const SQObjectPtr& a = R(i.a1);
                        if (a._type == OT_INTEGER) {
                            // Negation is 0 - x in uint32_t, so it wraps: the smallest integer
                            // negates to itself.
                            R(i.a0).SetInt((SQInteger)(0u - (uint32_t)a._unVal.nInteger));
                            SQ_DISPATCH();
                        }
                        if (a._type == OT_FLOAT) {
                            R(i.a0).SetFloat(-a._unVal.fFloat);
                            SQ_DISPATCH();
                        }
                        SQObjectPtr x = a, r;
                        Negate(r, x);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_BWNOT:
                    L_BWNOT : {
                        SQObjectPtr& x = R(i.a1);
                        // There is no fallback, so any non-integer operand raises. The result
                        // flips every bit: ~5 is -6.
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
                        // The result is whether Get finds key a1 in object a2. The value fetched
                        // into tmp is discarded.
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
                        SQ_JUMP();
                        SQ_DISPATCH();
                    case OP_JZ:
                    L_JZ : {
                        const SQObjectPtr& c = R(i.a0);
                        // A bool is tested through its integer directly. Any other value goes
                        // through sq_isfalse.
                        if (c._type == OT_BOOL ? c._unVal.nInteger == 0 : sq_isfalse(c)) SQ_JUMP();
                        SQ_DISPATCH();
                    }
                    case OP_JNZ:
                    L_JNZ:
                        if (!sq_isfalse(R(i.a0))) SQ_JUMP();
                        SQ_DISPATCH();
                    case OP_AND:
                    L_AND:
                        // When the left value in a2 is false, it becomes the result and the jump
                        // skips the right operand; otherwise the right side runs next. For
                        // example, `0 && f()` yields 0 without calling f.
                        if (sq_isfalse(R(i.a2))) {
                            R(i.a0) = R(i.a2);
                            SQ_JUMP();
                        }
                        SQ_DISPATCH();
                    case OP_OR:
                    L_OR:
                        // This is the mirror of AND: a true left value becomes the result and the
                        // right operand is skipped.
                        if (!sq_isfalse(R(i.a2))) {
                            R(i.a0) = R(i.a2);
                            SQ_JUMP();
                        }
                        SQ_DISPATCH();
                    case OP_INCL:
                    L_INCL:
                    case OP_PINCL:
                    L_PINCL : {
                        // A local increment by the signed byte in a3, so 0xFF is -1. INCL yields
                        // the new value and PINCL the old one.
                        if (R(i.a1)._type == OT_INTEGER) {
                            SQInteger old = _integer(R(i.a1));
                            SQInteger nv = (SQInteger)((uint32_t)old + (uint32_t)(int8_t)i.a3);
                            _integer(R(i.a1)) = nv;
                            // When a0 is a1, the result register is the variable itself and
                            // already holds the new value.
                            if (i.a0 != i.a1) R(i.a0).SetInt(i.op == OP_INCL ? nv : old);
                            SQ_DISPATCH();
                        }
                        SQObjectPtr x = R(i.a1);
                        SQObjectPtr d((SQInteger)(int8_t)i.a3), r;
                        Arith(0, r, x, d);
                        // x still holds the old value here, so PINCL gets it before a1 is
                        // overwritten with the sum.
                        if (i.a0 != i.a1) R(i.a0) = i.op == OP_INCL ? r : x;
                        R(i.a1) = r;
                        break;
                    }
                    case OP_INC:
                    L_INC:
                    case OP_PINC:
                    L_PINC : {
                        {
                            // a number in an instance field or a table's own slot: stepped in place
                            // (nothing can run scripts)
                            const SQObjectPtr& o = R(i.a1);
                            const SQObjectPtr& k = R(i.a2);
                            SQObject* slot = nullptr;
                            SQTable::Entry* e = nullptr;
                            // The in-place path covers only a string key on an instance field or
                            // an own slot of a table. Every other case uses the get, add and set
                            // path below.
                            if (k._type == OT_STRING) {
                                if (o._type == OT_INSTANCE) {
                                    slot = sq_instancefield(_instance(o), k);
                                } else if (o._type == OT_TABLE) {
                                    e = _table(o)->Find(k, _string(k)->_hash);
                                }
                            }
                            // cur starts as null, so a missing field or slot fails the numeric
                            // test and goes the long way.
                            SQObject cur;
                            cur._type = OT_NULL;
                            if (slot) cur = *slot;
                            else if (e) cur = e->Val();
                            if (cur._type == OT_INTEGER || cur._type == OT_FLOAT) {
                                SQObject nv = cur;
                                if (cur._type == OT_INTEGER)
                                    nv._unVal.nInteger = (SQInteger)((uint32_t)cur._unVal.nInteger + (uint32_t)(int8_t)i.a3);
                                else
                                    nv._unVal.fFloat = cur._unVal.fFloat + (SQFloat)(int8_t)i.a3;
                                if (slot) {
                                    *slot = nv;
                                } else {
                                    // Only the value bits of the table entry change. The type
                                    // stays as it was, since stepping a number keeps its type.
                                    e->v = nv._unVal;
                                }
                                const SQObject& res = i.op == OP_INC ? nv : cur;
                                // INC yields the stepped value and PINC the value from before the
                                // step.
                                if (res._type == OT_INTEGER) R(i.a0).SetInt(res._unVal.nInteger);
                                else R(i.a0).SetFloat(res._unVal.fFloat);
                                SQ_DISPATCH();
                            }
                        }
                        // The general path reads the old value with GetT, adds the delta with
                        // Arith, and writes with Set. A refused Set raises an index error.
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
                        int op;
                        // a3 holds the operator character. Any character other than the four
                        // listed maps to op 4, the helpers' modulo.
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
                        {
                            // a number in an instance field or a table's own slot, updated by a
                            // number: nothing can run scripts, so the slot is updated in place
                            const SQObjectPtr& o = R(i.a1 >> 16);
                            const SQObjectPtr& k = R(i.a1 & 0xFFFF);
                            const SQObjectPtr& v = R(i.a2);
                            // The in-place update needs a numeric right operand and a string key.
                            // A missing slot or a non-numeric current value falls through to the
                            // general path.
                            if ((v._type & SQOBJECT_NUMERIC) && k._type == OT_STRING) {
                                SQObject* slot = nullptr;
                                if (o._type == OT_INSTANCE) {
                                    slot = sq_instancefield(_instance(o), k);
                                } else if (o._type == OT_TABLE) {
                                    if (SQTable::Entry* e = _table(o)->Find(k, _string(k)->_hash)) {
                                        // a number value is not counted: read and write it raw
                                        SQObject cur = e->Val();
                                        SQObject res;
                                        SQInteger ir;
                                        if (cur._type == OT_INTEGER && v._type == OT_INTEGER) {
                                            if (sq_intarith(op, cur._unVal.nInteger, v._unVal.nInteger, ir)) {
                                                res._type = OT_INTEGER;
                                                // raw is cleared before nInteger is set so the
                                                // union's spare bytes are zero. sq_fastequal's
                                                // whole-union comparison depends on this.
                                                res._unVal.raw = 0;
                                                res._unVal.nInteger = ir;
                                                e->vtype = res._type;
                                                e->v = res._unVal;
                                                R(i.a0).SetInt(ir);
                                                SQ_DISPATCH();
                                            }
                                        } else if (cur._type & SQOBJECT_NUMERIC) {
                                            res._type = OT_FLOAT;
                                            res._unVal.raw = 0;
                                            res._unVal.fFloat = sq_floatarith(op, sq_tofloat(cur), sq_tofloat(v));
                                            e->vtype = res._type;
                                            e->v = res._unVal;
                                            R(i.a0).SetFloat(res._unVal.fFloat);
                                            SQ_DISPATCH();
                                        }
                                    }
                                }
                                // For an instance field, a refused integer case (dividing by 0 or
                                // -1) also falls through to the general path.
                                if (slot) {
                                    SQInteger ir;
                                    if (slot->_type == OT_INTEGER && v._type == OT_INTEGER) {
                                        if (sq_intarith(op, slot->_unVal.nInteger, v._unVal.nInteger, ir)) {
                                            slot->_unVal.nInteger = ir;
                                            R(i.a0).SetInt(ir);
                                            SQ_DISPATCH();
                                        }
                                    } else if (slot->_type & SQOBJECT_NUMERIC) {
                                        SQFloat f = sq_floatarith(op, sq_tofloat(*slot), sq_tofloat(v));
                                        // The slot turns float whenever either side is float, with
                                        // raw cleared first as in the table case.
                                        slot->_type = OT_FLOAT;
                                        slot->_unVal.raw = 0;
                                        slot->_unVal.fFloat = f;
                                        R(i.a0).SetFloat(f);
                                        SQ_DISPATCH();
                                    }
                                }
                            }
                        }
                        // The general path uses GetT, Arith and Set as INC does, and always writes
                        // the result to a0.
                        SQObjectPtr o = R(i.a1 >> 16), k = R(i.a1 & 0xFFFF), v = R(i.a2), old, r;
                        GetT(o, k, old, false);
                        Arith(op, r, old, v);
                        if (!Set(o, k, r, false)) RaiseIdx(k);
                        R(i.a0) = r;
                        break;
                    }
                    case OP_RETURN:
                    L_RETURN : {
                        // A non-root frame that is not a generator, holds no trap and runs without
                        // a hook returns here. No open outer may be at or above this frame's base,
                        // since one would still point into its registers.
                        if (SQ_LIKELY(!ci->_root && !ci->_generator && ci->_etraps == 0 && !HasHook() &&
                                      !(_openouters && _openouters->_idx >= _stackbase))) {
                            // the common return: the result moves out of its register (nothing
                            // else can see it), then the frame's registers are scrubbed
                            SQObjectType rtype = OT_NULL;
                            SQObjectValue rval;
                            rval.raw = 0;
                            // A bare return (a0 is SQ_NOREG) yields null. Otherwise the value is
                            // moved out of register a1 raw, leaving null behind.
                            if (i.a0 != SQ_NOREG) {
                                SQObjectPtr& r = R(i.a1);
                                rtype = r._type;
                                rval = r._unVal;
                                r._type = OT_NULL;
                                r._unVal.raw = 0;
                            }
                            SQInteger target = ci->_target;  // -1 for a constructor's frame
                            // the caller's registers the frame overlaps, then what this
                            // return's paths can have written (the rest still holds nulls)
                            SQObjectPtr* end = _stack + _top;
                            // When a3 is set, a2 is the highest register this return's paths can
                            // write. Scrubbing then stops at the larger of that bound and the
                            // caller's top. Example: base 100, a2 = 4, caller's top 103 and _top
                            // 110 give 105, so registers 105..109, still null, are skipped.
                            if (i.a3) {
                                SQObjectPtr* written = stk + i.a2 + 1;
                                SQObjectPtr* caller = _stack + ci->_prevtop;
                                SQObjectPtr* e = written > caller ? written : caller;
                                if (e < end) end = e;
                            }
                            // Every register from the frame base up to end is nulled, releasing
                            // its references.
                            sq_scrub(stk, end);
                            _stackbase = ci->_prevstkbase;
                            _top = ci->_prevtop;
                            // the popped frame is left as it is (the next push rebuilds it); its
                            // closure's count goes here
                            SQObject fn = ci->_closure;
                            _ncalls--;
                            ci++;  // frames grow down: the caller's sits just above (a root frame is never popped here)
                            _ci = ci;
                            // The closure is released only after _ci has moved to the caller, when
                            // nothing refers to the popped frame any more.
                            sq_release_raw(fn);
                            ip = ci->_ip;
                            stk = _stack + _stackbase;
                            // The old value of the target register is released only after the
                            // register already holds the result.
                            if (target >= 0) {
                                SQObjectPtr& dst = R(target);
                                SQObject old = dst;
                                dst._type = rtype;
                                dst._unVal = rval;
                                sq_release_raw(old);
                            } else {
                                SQObject r;
                                r._type = rtype;
                                r._unVal = rval;
                                // For a constructor frame the return value's count is dropped, and
                                // the instance stays in the caller's target register.
                                sq_release_raw(r);
                            }
                            SQ_DISPATCH();
                        }
                        // The same conditions hold for a root frame, whose result goes to out.
                        // Control then goes back to Execute's caller instead of a script frame.
                        if (ci->_root && !ci->_generator && ci->_etraps == 0 && !HasHook() &&
                            !(_openouters && _openouters->_idx >= _stackbase)) {
                            // back to C++ (as the common return, kept apart so the loop's own
                            // returns test one flag fewer): the whole frame is scrubbed, as it
                            // may lie over a script caller's dead temporaries above the top
                            SQObject r;
                            r._type = OT_NULL;
                            r._unVal.raw = 0;
                            if (i.a0 != SQ_NOREG) {
                                SQObjectPtr& src = R(i.a1);
                                r = src;
                                src._type = OT_NULL;
                                src._unVal.raw = 0;
                            }
                            sq_scrub(stk, _stack + _top);
                            _stackbase = ci->_prevstkbase;
                            _top = ci->_prevtop;
                            SQObject fn = ci->_closure;
                            // Popping the last frame leaves _ci null.
                            _ci = --_ncalls ? ci + 1 : nullptr;  // frames grow down
                            sq_release_raw(fn);
                            // The result's count moves into out raw, and the old content of out is
                            // released last.
                            SQObject old = out;  // the register's count moves over
                            static_cast<SQObject&>(out) = r;
                            sq_release_raw(old);
                            return true;
                        }
                        // The general return covers generator frames, frames with traps, a hook
                        // and open outers over the frame. LeaveFrame does all of that unwinding.
                        SQObjectPtr ret;
                        if (i.a0 != SQ_NOREG) ret = R(i.a1);
                        if (SQ_UNLIKELY(HasHook())) CallDebugHook('r');
                        // These fields are read before LeaveFrame because it pops the frame that
                        // ci points at.
                        bool root = ci->_root;
                        bool ctor = ci->_ctor;
                        SQInteger target = ci->_target;
                        LeaveFrame();
                        if (root) {
                            out = std::move(ret);
                            return true;
                        }
                        SQ_SYNC();
                        // A constructor frame leaves the instance in place, so only other frames
                        // write the result.
                        if (target >= 0 && !ctor) R(target) = std::move(ret);
                        break;
                    }
                    case OP_NEWTABLE:
                    L_NEWTABLE:
                        // the slots a size hint asks for are paid before they are made
                        if (_budgeted && i.a1 > 0)
                            ChargeSteps(SQTable::NodesFor(i.a1) / SQSharedState::kBudgetSlotsPerStep);
                        // A budgeted run is first charged for the nodes the size hint a1 asks for,
                        // divided by kBudgetSlotsPerStep, before the table is allocated.
                        R(i.a0) = SQObjectPtr(OT_TABLE, sq_newtable_obj(_ss, i.a1));
                        SQ_DISPATCH();
                    case OP_NEWARRAY:
                    L_NEWARRAY : {
                        SQArray* a = sq_newarray_obj(_ss, 0);
                        // The array starts empty, and a1 only reserves capacity. APPENDARRAY
                        // instructions fill it in order.
                        a->_values.reserve((size_t)i.a1);
                        R(i.a0) = SQObjectPtr(OT_ARRAY, a);
                        break;
                    }
                    case OP_APPENDARRAY:
                    L_APPENDARRAY:
                        // APPENDARRAY only appends to the array NEWARRAY left in a0; any other
                        // type raises an internal error.
                        if (R(i.a0)._type != OT_ARRAY) RaiseF("internal vm error");
                        _array(R(i.a0))->Append(R(i.a1));
                        SQ_DISPATCH();
                    case OP_CLASS:
                    L_CLASS : {
                        SQObjectPtr base, attrs, r;
                        // a1 below zero means no base class, and a2 equal to SQ_NOREG means no
                        // attributes.
                        if (i.a1 >= 0) base = R(i.a1);
                        if (i.a2 != SQ_NOREG) attrs = R(i.a2);
                        CreateClass(r, base, attrs);
                        R(i.a0) = std::move(r);
                        break;
                    }
                    case OP_CLOSURE:
                    L_CLOSURE : {
                        SQClosure* parent = _closure(ci->_closure);
                        SQFunctionProto* fp = _funcproto(parent->Proto()->_functions[(size_t)i.a1]);
                        SQClosure* c = sq_newclosure_obj(_ss, fp);
                        SQObjectPtr cobj(OT_CLOSURE, c);
                        c->_outervalues.reserve(fp->_outervalues.size());
                        for (auto& ov : fp->_outervalues) {
                            // An otLOCAL outer captures a register of the running frame, at stack
                            // index _stackbase + _src, through FindOuter. Any other kind shares
                            // the parent closure's outer at index _src.
                            if (ov._type == otLOCAL)
                                c->_outervalues.push_back(SQObjectPtr(OT_OUTER, FindOuter(_stackbase + ov._src)));
                            else
                                c->_outervalues.push_back(parent->_outervalues[(size_t)ov._src]);
                        }
                        // _defaultparams lists the registers holding evaluated default values, and
                        // they are copied once, when the closure is made.
                        for (SQInteger r : fp->_defaultparams) c->_defaultparams.push_back(R(r));
                        R(i.a0) = std::move(cobj);
                        break;
                    }
                    case OP_GETBASE:
                    L_GETBASE : {
                        // a0 receives the running closure's _base.
                        R(i.a0) = _closure(ci->_closure)->_base;
                        break;
                    }
                    case OP_YIELD:
                    L_YIELD : {
                        SQGenerator* g = ci->_generator.Get();
                        // Only a frame that carries a generator may yield. Any other frame raises.
                        if (!g) RaiseF("trying to yield a '%s',only genenerator can be yielded", "function");
                        SQObjectPtr ret;
                        if (i.a0) ret = R(i.a1);
                        SQFunctionProto* p = _closure(ci->_closure)->Proto();
                        // Outers over this frame's registers are closed first, because the
                        // registers are about to be moved out of the stack.
                        CloseOuters(_stackbase);
                        g->_stack.resize((size_t)p->_stacksize);
                        // All _stacksize registers are moved into the generator's own stack,
                        // leaving nulls behind.
                        for (SQInteger n = 0; n < p->_stacksize; n++) g->_stack[(size_t)n] = std::move(R(n));
                        for (SQInteger n = 0; n < ci->_etraps; n++) {
                            // The frame's traps are the top ci->_etraps entries. Their base and
                            // top are stored relative to the frame base, so a trap recorded at
                            // base 120 in a frame at 120 is kept as 0.
                            SQExceptionTrap t = _etraps[_etraps.size() - (size_t)ci->_etraps + (size_t)n];
                            t._stackbase -= _stackbase;
                            t._stacksize -= _stackbase;
                            g->_etraps.push_back(t);
                        }
                        for (SQInteger n = 0; n < ci->_etraps; n++) _etraps.pop_back();
                        ci->_etraps = 0;
                        // ip already points past YIELD, so a resume continues with the next
                        // instruction.
                        g->_ip = ip;
                        g->_state = eSuspended;
                        // the frame's reference, dropped once the value is where it goes
                        SQObjectPtr held = ci->_generator.Take();
                        bool root = ci->_root;
                        SQInteger target = ci->_target;
                        LeaveFrame();
                        if (root) {
                            out = std::move(ret);
                            return true;
                        }
                        SQ_SYNC();
                        if (target >= 0) R(target) = std::move(ret);
                        break;
                    }
                    case OP_RESUME:
                    L_RESUME : {
                        SQObjectPtr g = R(i.a1);
                        if (g._type != OT_GENERATOR)
                            RaiseF("trying to resume a '%s',only genenerator can be resumed",
                                   sq_typename(g._type));
                        // Resuming pushes a different frame, so the loop resyncs before going on.
                        ResumeGenerator(_generator(g), i.a0);
                        SQ_SYNC();
                        break;
                    }
                    case OP_FOREACH:
                    L_FOREACH : {
                        // The loop registers are a2 for the key, a2 + 1 for the value and a2 + 2
                        // for the iterator. FOREACH is followed by POSTFOREACH, which is skipped
                        // when a value is produced, and a1 jumps out at the end.
                        const SQObjectPtr& cont = R(i.a0);
                        if (cont._type == OT_ARRAY) {
                            // arrays step in place: key and iterator are plain integers
                            SQObjectPtr& it = R(i.a2 + 2);
                            // A non-integer iterator, as on the first pass, starts at 0. On an
                            // array of 3, iterator 2 gives key 2 and element 2 and leaves 3; the
                            // next pass sees 3 >= 3 and jumps out.
                            SQInteger n = it._type == OT_INTEGER ? _integer(it) : 0;
                            SQArray* a = _array(cont);
                            if (n >= a->Size()) {
                                SQ_JUMP();
                                SQ_DISPATCH();
                            }
                            const SQObjectPtr& v = a->_values[(size_t)n];
                            // An element holding a weak reference goes to ForeachNext instead of
                            // being copied raw.
                            if (v._type != OT_WEAKREF) {
                                R(i.a2).SetInt(n);
                                R(i.a2 + 1) = v;
                                it.SetInt(n + 1);
                                ip++;  // skip POSTFOREACH
                                SQ_DISPATCH();
                            }
                        }
                        SQObjectPtr container = cont;
                        SQObjectPtr key, val, iter = R(i.a2 + 2);
                        // ForeachNext returns 0 at the end and 2 for a generator to resume. Any
                        // other result fills key, val and iter for one pass.
                        SQInteger r = ForeachNext(container, key, val, iter);
                        if (r == 0) {
                            SQ_JUMP();
                            break;
                        }
                        R(i.a2) = key;
                        R(i.a2 + 2) = iter;
                        // A generator is resumed with its value going to a2 + 1. POSTFOREACH is
                        // not skipped, so it can test whether that resume finished the generator.
                        if (r == 2) {
                            ResumeGenerator(_generator(container), i.a2 + 1);
                            SQ_SYNC();
                            break;
                        }
                        R(i.a2 + 1) = val;
                        ip++;  // skip POSTFOREACH
                        break;
                    }
                    case OP_POSTFOREACH:
                    L_POSTFOREACH:
                        // After a generator step, a dead generator ends the loop through a1. Any
                        // other container falls through.
                        if (R(i.a0)._type == OT_GENERATOR && _generator(R(i.a0))->_state == eDead) SQ_JUMP();
                        SQ_DISPATCH();
                    case OP_PUSHTRAP:
                    L_PUSHTRAP : {
                        // A trap records the frame's base and top, the catch address a1 past the
                        // current ip, the register that receives the error, and the call slot of
                        // the frame.
                        SQExceptionTrap t;
                        t._stackbase = _stackbase;
                        t._stacksize = _top;
                        t._ip = ip + i.a1;
                        t._extarget = i.a0;
                        t._ciidx = _ncalls - 1;
                        _etraps.push_back(t);
                        ci->_etraps++;
                        break;
                    }
                    case OP_POPTRAP:
                    L_POPTRAP:
                        // a1 traps are popped from both the VM's list and the frame's count.
                        // Asking for more than the frame holds raises an internal error.
                        if (i.a1 > ci->_etraps) RaiseF("internal vm error");
                        for (int32_t n = 0; n < i.a1; n++) {
                            _etraps.pop_back();
                            ci->_etraps--;
                        }
                        SQ_DISPATCH();
                    case OP_THROW:
                    L_THROW:
                        // A script's own throw needs no C++ exception: straight to the traps.
                        _lasterror = R(i.a0);
                        MarkErrorUnhandled();
                        failed = true;
                        // The jump to raised takes the same path as a caught exception, so traps
                        // and unwinding behave alike.
                        goto raised;
                    case OP_CLOSE:
                    L_CLOSE:
                        // Closes the open outers from register a1's stack position, as YIELD does
                        // from the frame base.
                        CloseOuters(_stackbase + i.a1);
                        SQ_DISPATCH();
                    default:
                    L_BAD:
                        // This is reached for any opcode byte with no handler.
                        RaiseF("internal vm error");
                }
            }
        } catch (SQVMError&) {
            failed = true;
        } catch (std::bad_alloc&) {
            // Running out of memory is recorded by OutOfMemory and then handled like any VM error.
            OutOfMemory();
            failed = true;
        }
    raised:
        if (failed) {
            failed = false;
            // The error is caught only by a trap above entrytraps, one pushed during this run.
            // Traps of callers further out are left to their own runs.
            const bool caught = (SQInteger)_etraps.size() > entrytraps;
            HandleError(caught ? ErrorSite::kCaught : ErrorSite::kRun, raiseerror, entryci);
            if (caught) {
                _errstate.handled = true;  // over: no run further out considers it
                if (_errstate.seen || _errstate.passedon) ErrorCaught();
                // CatchAtTrap gives the trap that takes the error. Its _ip becomes the current
                // frame's resume point.
                const SQExceptionTrap t = CatchAtTrap();
                // a catch at or before the instruction that raised is a backward jump: charged
                landedback = t._ip < _ci->_ip;
                _ci->_ip = t._ip;
                // The outer loop starts again and resyncs ci, ip and stk for the frame that holds
                // the trap.
                continue;
            }
            // An uncaught error unwinds every frame down to entryci, and the run returns false.
            LeaveFramesTo(entryci);
            return false;
        }
    }
}
#undef i
#undef SQ_DISPATCH
#undef SQ_JUMP
#undef SQ_SYNC
