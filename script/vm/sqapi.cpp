// The embedding API.
#include <cstdarg>
#include <cstdio>
#include <new>

#include "sqcompiler.h"
#include "sqvm.h"

namespace {
// Stores msg as the thread's last error and marks it unhandled, then returns SQ_ERROR, so each API
// check can fail with a single `return Err(...)`. Nothing on the stack is popped here; each caller
// decides what it leaves behind.
SQRESULT Err(HSQUIRRELVM v, const char* msg) {
    v->_lasterror = v->_ss->Str(msg);
    v->MarkErrorUnhandled();
    return SQ_ERROR;
}

// An object operation run for a host: the metamethods it runs keep their errors for the host, as
// sq_call's run does (SQVM::HandleError).
struct HostOperation {
    // The thread whose _mmexit is switched for the length of one host operation.
    HSQUIRRELVM v;
    // The mode that was in force before, put back by the destructor.
    SQErrorExit prev;
    // Saves the current mode and sets kKept for the operation. Nesting works because each guard
    // restores exactly the value it saved.
    explicit HostOperation(HSQUIRRELVM vm) : v(vm), prev(vm->_mmexit) { vm->_mmexit = SQErrorExit::kKept; }
    // Runs on normal return and also while an SQVMError unwinds through an API_TRY block, so the
    // mode is restored on every exit path.
    ~HostOperation() { v->_mmexit = prev; }
    // Copying is deleted: a copy would run a second restore of the same saved mode.
    HostOperation(const HostOperation&) = delete;
    HostOperation& operator=(const HostOperation&) = delete;
};

// Opens a try block; API_CATCH closes it and turns an SQVMError thrown inside into SQ_ERROR. Other
// exception types are not caught by this pair.
#define API_TRY try {
#define API_CATCH        \
    }                    \
    catch (SQVMError&) { \
        return SQ_ERROR; \
    }

// Resolves a host index (positive from the frame base, negative from the top) to a reference to
// the stack slot. The reference is only good until the stack next changes, which is why most
// callers copy the value out first.
inline SQObjectPtr& Stk(HSQUIRRELVM v, SQInteger idx) {
    return v->PtrAt(idx);
}

// Checks that a host index names a live slot in the current frame. Positive indices are 1-based
// from _stackbase; negative ones count back from _top; 0 is never valid. Example with _stackbase 4
// and _top 7: idx 3 gives 4+2=6<7 and is valid, idx 4 gives 7 and is not, idx -3 gives 4>=4 and is
// valid, idx -4 gives 3 and is not.
bool ValidIdx(HSQUIRRELVM v, SQInteger idx) {
    if (idx > 0) return v->_stackbase + idx - 1 < v->_top;
    if (idx < 0) return v->_top + idx >= v->_stackbase;
    return false;
}
}  // namespace

// ---- vm -------------------------------------------------------------------------------------

static void sq_defaultprint(HSQUIRRELVM, const SQChar*, ...) {}

// Builds a shared state and its root thread. The root thread's reference count starts at 1; that
// reference is the one sq_close releases. The root table must exist before the delegates and base
// library are registered, since they are set up on this thread. Both print functions start as the
// no-op sq_defaultprint.
HSQUIRRELVM sq_open(SQInteger) {
    SQSharedState* ss = new SQSharedState();
    SQVM* v = new SQVM(ss);
    ss->Link(v);
    v->_uiRef = 1;
    ss->_rootvm = v;
    v->_roottable = SQObjectPtr(OT_TABLE, sq_newtable_obj(ss));
    ss->_printfunc = sq_defaultprint;
    ss->_errorfunc = sq_defaultprint;
    sq_registerdelegates(v);
    sq_registerbaselib(v);
    return v;
}

// Creates a thread that shares the friend's shared state, root table and error handler. The thread
// object is pushed on the friend's stack, and that stack slot is the reference that keeps the
// returned pointer alive; popping it without keeping another reference leaves the handle unowned.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger) {
    SQSharedState* ss = friendvm->_ss;
    SQVM* v = sq_new_gc(ss, new SQVM(ss));
    v->_roottable = friendvm->_roottable;
    v->_errorhandler = friendvm->_errorhandler;
    friendvm->Push(SQObjectPtr(OT_THREAD, v));
    return v;
}

// Whichever thread is passed, this closes the whole shared state through its root thread. The root
// thread is cleared first, then the reference taken in sq_open is released through a raw object,
// and finally the shared state is deleted. Every handle from the same state is unusable
// afterwards.
void sq_close(HSQUIRRELVM v) {
    SQSharedState* ss = v->_ss;
    SQVM* root = ss->_rootvm;
    root->Clear();
    SQObject o;
    o._type = OT_THREAD;
    o._unVal.pThread = root;
    sq_release_raw(o);
    delete ss;
}

// Only a closure, a native closure or null (which removes the handler) is taken; any other type is
// ignored. The top value is popped in every case.
void sq_seterrorhandler(HSQUIRRELVM v) {
    SQObjectPtr o = v->Top();
    if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) v->_errorhandler = o;
    v->Pop();
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) {
    v->_foreignptr = p;
}
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) {
    return v->_foreignptr;
}
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
    v->_ss->_printfunc = printfunc;
    v->_ss->_errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) {
    return v->_ss->_printfunc;
}
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) {
    return v->_ss->_errorfunc;
}

// Returns SQ_SUSPEND_FLAG for the calling native to pass back to the interpreter. The count of 2
// means that exactly the interpreter loop and the native asking are on the native stack; a native
// that is deeper (inside a metamethod or a nested call) cannot suspend.
SQRESULT sq_suspendvm(HSQUIRRELVM v) {
    if (v->_suspended) return Err(v, "cannot suspend an already suspended vm");
    // one interpreter loop plus the native that asks
    if (v->_nnativecalls != 2) return Err(v, "cannot suspend through native calls/metamethods");
    return SQ_SUSPEND_FLAG;
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
    // The value given is taken whatever happens, so a host that wakes a thread every frame knows
    // its stack after a failure too.
    if (!v->_suspended) {
        // The value is popped only when the frame holds one. The branch below pops
        // unconditionally, because a running call implies a frame.
        if (resumedret && v->_top > v->_stackbase) v->Pop();
        return Err(v, "cannot resume a vm that is not running any code");
    }
    if (v->_nnativecalls > 0) {
        // a call runs on the waiting thread (the host called it, and this wake comes from inside
        // that call): a woken run would start under the call's frames
        if (resumedret) v->Pop();
        return Err(v, "cannot resume a vm from a call running on it");
    }
    // The value given to the wake becomes _temp, which the resumed run takes as the result of the
    // expression that suspended. Without a value, the run gets null.
    if (resumedret) {
        v->_temp = v->Top();
        v->Pop();
    } else {
        v->_temp.Null();
    }
    // Holding a reference to the thread for the whole Execute keeps it alive even if the resumed
    // script drops its last reference to it.
    SQObjectPtr ret;
    SQObjectPtr self(OT_THREAD, v);
    // With throwerror the resumed run starts by raising the thread's pending error, instead of
    // continuing normally.
    const int mode = throwerror ? SQVM::kExecResumeThrowVM : SQVM::kExecResumeVM;
    if (!v->Execute(SQObjectPtr(), 0, 0, ret, raiseerror != 0, mode, SQErrorExit::kKept)) return SQ_ERROR;
    if (retval) v->Push(ret);
    return SQ_OK;
}

// Suspended takes priority over running, because a suspended thread still has calls on its call
// stack. A thread with no calls and no suspension is idle.
SQInteger sq_getvmstate(HSQUIRRELVM v) {
    if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
    if (v->_ncalls > 0) return SQ_VMSTATE_RUNNING;
    return SQ_VMSTATE_IDLE;
}

SQInteger sq_getversion(void) {
    return SQUIRREL_VERSION_NUMBER;
}

// ---- compiler -------------------------------------------------------------------------------

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
    // On a compile error nothing is pushed and SQ_ERROR is returned. On success the prototype is
    // wrapped in a new closure, and that closure is pushed.
    SQObjectPtr proto;
    if (!sq_compilesource(v, read, p, sourcename, proto, raiseerror != 0, v->_ss->_debuginfo))
        return SQ_ERROR;
    SQClosure* c = sq_newclosure_obj(v->_ss, _funcproto(proto));
    v->Push(SQObjectPtr(OT_CLOSURE, c));
    return SQ_OK;
}

namespace {
// Cursor over a caller-owned buffer: buf is not copied, so the buffer must stay valid for the
// length of the compile.
struct BufState {
    const SQChar* buf;
    SQInteger ptr;
    SQInteger size;
};
// Returns the next character as an unsigned byte, so bytes of 0x80 and above do not come back
// negative. It returns 0 once ptr reaches size, and the lexer reads 0 as the end. Example: size 3
// yields three bytes, then 0 on every further call.
SQInteger BufLexFeed(SQUserPointer file) {
    auto* b = (BufState*)file;
    if (b->size - b->ptr > 0) return (unsigned char)b->buf[b->ptr++];
    return 0;
}
}  // namespace

// BufState lives on this frame, which is safe here because sq_compile finishes all reading before
// it returns.
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
    BufState b{s, 0, size};
    return sq_compile(v, BufLexFeed, &b, sourcename, raiseerror);
}

// The setting is held in the shared state and read at compile time, so it affects later compiles
// on every thread, not ones already done.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) {
    v->_ss->_debuginfo = enable != 0;
}
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {
    v->_ss->_notifyallexceptions = enable != 0;
}
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) {
    v->_ss->_compilererrorhandler = f;
}

// ---- stack ----------------------------------------------------------------------------------

void sq_push(HSQUIRRELVM v, SQInteger idx) {
    // The value is copied out first, so Push is handed a value that no longer refers to a stack
    // slot.
    SQObjectPtr o = Stk(v, idx);
    v->Push(o);
}
void sq_pop(HSQUIRRELVM v, SQInteger n) {
    v->Pop(n);
}
void sq_poptop(HSQUIRRELVM v) {
    v->Pop();
}
// Converts idx to an absolute slot index with the same rule as Stk, moves every later slot down by
// one, and nulls the freed top slot so the moved-from reference is dropped. Example with _top 10:
// idx -1 gives a=9, nothing moves, and slot 9 is nulled; idx -3 gives a=7, slots 8 and 9 move
// down.
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
    SQInteger a = idx >= 0 ? v->_stackbase + idx - 1 : v->_top + idx;
    for (SQInteger i = a; i < v->_top - 1; i++) v->_stack[i] = std::move(v->_stack[i + 1]);
    v->_stack[--v->_top].Null();
}
SQInteger sq_gettop(HSQUIRRELVM v) {
    return v->_top - v->_stackbase;
}
// Pops when shrinking and pushes nulls when growing. Example: top 3 with newtop 5 pushes two
// nulls; newtop 1 pops two values.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    SQInteger top = sq_gettop(v);
    if (top > newtop)
        v->Pop(top - newtop);
    else
        while (top++ < newtop) v->Push(SQObjectPtr());
}
// Makes room for nsize more slots above the current top. A failure raised as SQVMError comes back
// as SQ_ERROR.
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
    API_TRY
    v->EnsureStack(v->_top + nsize);
    return SQ_OK;
    API_CATCH
}
// Returns Compare's result for the values at -2 and -1 and pops nothing. Metamethods it runs keep
// their errors for the host. On an SQVMError the result is 0, the same as for equal values, so
// only the last error tells the two apart.
SQInteger sq_cmp(HSQUIRRELVM v) {
    try {
        HostOperation host(v);
        return v->Compare(Stk(v, -2), Stk(v, -1));
    } catch (SQVMError&) {
        return 0;
    }
}
// Copies the value out of src before pushing it on dest; the two stacks are separate, so dest may
// grow without touching src.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
    SQObjectPtr o = Stk(src, idx);
    dest->Push(o);
}

// ---- object creation ------------------------------------------------------------------------

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
    // The returned pointer is the userdata's payload, and it stays valid only while the pushed
    // object, or another reference to it, is alive.
    SQUserData* u = sq_newuserdata_obj(v->_ss, (SQInteger)size);
    v->Push(SQObjectPtr(OT_USERDATA, u));
    return (SQUserPointer)u->_val;
}
void sq_newtable(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(OT_TABLE, sq_newtable_obj(v->_ss)));
}
void sq_newtableex(HSQUIRRELVM v, SQInteger n) {
    v->Push(SQObjectPtr(OT_TABLE, sq_newtable_obj(v->_ss, n)));
}
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    v->Push(SQObjectPtr(OT_ARRAY, sq_newarray_obj(v->_ss, size)));
}
// The top nfreevars values become the free variables in stack order, so the deepest one is index
// 0. Example with nfreevars 2 and stack [... a b]: outervalues[0]=a and [1]=b. Both are then
// popped and the closure is pushed in their place.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    SQNativeClosure* c = sq_newnativeclosure_obj(v->_ss, func, (SQInteger)nfreevars);
    for (SQUnsignedInteger i = 0; i < nfreevars; i++)
        c->_outervalues[i] = Stk(v, -(SQInteger)nfreevars + (SQInteger)i);
    v->Pop((SQInteger)nfreevars);
    v->Push(SQObjectPtr(OT_NATIVECLOSURE, c));
}

// Parses a typemask into one bit mask per parameter, in order. A letter ORs in its type bits; '|'
// joins the next letter into the same mask; '.' adds a mask that accepts any type; spaces are
// skipped; any other character, or a '|' at the end, makes it return false. Example: "t|a s"
// yields two masks, TABLE|ARRAY and STRING.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
    SQInteger mask = 0;
    size_t i = 0;
    while (typemask[i] != 0) {
        switch (typemask[i]) {
            case 'o':
                mask |= _RT_NULL;
                break;
            case 'i':
                mask |= _RT_INTEGER;
                break;
            case 'f':
                mask |= _RT_FLOAT;
                break;
            case 'n':
                mask |= (_RT_FLOAT | _RT_INTEGER);
                break;
            case 's':
                mask |= _RT_STRING;
                break;
            case 't':
                mask |= _RT_TABLE;
                break;
            case 'a':
                mask |= _RT_ARRAY;
                break;
            case 'u':
                mask |= _RT_USERDATA;
                break;
            case 'c':
                mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE);
                break;
            case 'b':
                mask |= _RT_BOOL;
                break;
            case 'g':
                mask |= _RT_GENERATOR;
                break;
            case 'p':
                mask |= _RT_USERPOINTER;
                break;
            case 'v':
                mask |= _RT_THREAD;
                break;
            case 'x':
                mask |= _RT_INSTANCE;
                break;
            case 'y':
                mask |= _RT_CLASS;
                break;
            case 'r':
                mask |= _RT_WEAKREF;
                break;
            case '.':
                // -1 sets every bit, so every type matches. This entry is pushed right away,
                // without looking for a following '|'.
                mask = -1;
                res.push_back(mask);
                i++;
                mask = 0;
                continue;
            case ' ':
                i++;
                continue;
            default:
                return false;
        }
        // After a letter, a '|' keeps the mask open for the next letter; otherwise the mask is
        // finished and pushed.
        i++;
        if (typemask[i] == '|') {
            i++;
            if (typemask[i] == 0) return false;
            continue;
        }
        res.push_back(mask);
        mask = 0;
    }
    return true;
}

// The native closure must be at -1. nparamscheck is the parameter count to enforce;
// SQ_MATCHTYPEMASKSTRING replaces it with the number of masks parsed. A null typemask removes all
// type checks. The closure stays on the stack.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
    SQObjectPtr& o = Stk(v, -1);
    if (o._type != OT_NATIVECLOSURE) return Err(v, "native closure expected");
    SQNativeClosure* nc = _nativeclosure(o);
    nc->_nparamscheck = nparamscheck;
    if (typemask) {
        std::vector<SQInteger> res;
        if (!sq_compiletypemask(res, typemask)) return Err(v, "invalid typemask");
        nc->_typecheck = res;
    } else {
        nc->_typecheck.clear();
    }
    // Example: "ti" with SQ_MATCHTYPEMASKSTRING gives two masks, so two parameters are required.
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
    return SQ_OK;
}

// Binds the environment at -1 to a clone of the closure at idx, so the original closure is
// unchanged. The clone holds the environment through a weak reference and replaces the environment
// on the stack; the closure at idx stays where it was.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    SQObjectPtr env = Stk(v, -1);
    if (o._type != OT_CLOSURE && o._type != OT_NATIVECLOSURE) return Err(v, "the target is not a closure");
    if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE)
        return Err(v, "invalid environment");
    SQObjectPtr w(OT_WEAKREF, _refcounted(env)->GetWeakRef(env._type));
    SQObjectPtr ret;
    if (o._type == OT_CLOSURE) {
        SQClosure* c = _closure(o)->Clone(v->_ss);
        c->_env = w;
        ret = SQObjectPtr(OT_CLOSURE, c);
    } else {
        SQNativeClosure* c = _nativeclosure(o)->Clone(v->_ss);
        c->_env = w;
        ret = SQObjectPtr(OT_NATIVECLOSURE, c);
    }
    v->Pop();
    v->Push(ret);
    return SQ_OK;
}

// A null s pushes null instead of a string. Otherwise the shared state builds the string from s
// and len.
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
    if (!s) {
        v->Push(SQObjectPtr());
        return;
    }
    v->Push(v->_ss->Str(s, len));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) {
    v->Push(SQObjectPtr(f));
}
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) {
    v->Push(SQObjectPtr(n));
}
void sq_pushbool(HSQUIRRELVM v, SQBool b) {
    v->Push(SQObjectPtr::Bool(b != 0));
}
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) {
    v->Push(SQObjectPtr::UserPointer(p));
}
void sq_pushnull(HSQUIRRELVM v) {
    v->Push(SQObjectPtr());
}

// Reads the type with no check that idx is in range.
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) {
    return Stk(v, idx)._type;
}

// Uses TypeOf instead of the stored type, so the value's metamethods may take part. The result is
// pushed above the value, and the value itself stays.
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
    API_TRY
    SQObjectPtr o = Stk(v, idx), r;
    HostOperation host(v);
    v->TypeOf(o, r);
    v->Push(r);
    return SQ_OK;
    API_CATCH
}

// Each type reports its own measure: characters for strings, used slots for tables, elements for
// arrays, and allocated user bytes for userdata, instances and classes. An unsupported type sets
// the last error and returns SQ_ERROR as the size.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    switch (o._type) {
        case OT_STRING:
            return _string(o)->_len;
        case OT_TABLE:
            return _table(o)->CountUsed();
        case OT_ARRAY:
            return _array(o)->Size();
        case OT_USERDATA:
            return _userdata(o)->_size;
        case OT_INSTANCE:
            return _instance(o)->_memsize;
        case OT_CLASS:
            return _class(o)->_udsize;
        default:
            return Err(v, "type not supported");
    }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) {
    return sq_hashkey(Stk(v, idx));
}

// Pushes the base class, or null for a class with no base.
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_CLASS) return Err(v, "invalid type");
    SQClass* b = _class(o)->_base;
    v->Push(b ? SQObjectPtr(OT_CLASS, b) : SQObjectPtr());
    return SQ_OK;
}

// Tests the instance at -2 against the class at -1, base classes included. Wrong types give false
// without setting an error, and neither value is popped.
SQBool sq_instanceof(HSQUIRRELVM v) {
    SQObjectPtr& inst = Stk(v, -2);
    SQObjectPtr& cl = Stk(v, -1);
    if (inst._type != OT_INSTANCE || cl._type != OT_CLASS) return SQFalse;
    return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
    API_TRY
    SQObjectPtr o = Stk(v, idx), r;
    HostOperation host(v);
    v->ToString(o, r);
    v->Push(r);
    return SQ_OK;
    API_CATCH
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    *b = sq_isfalse(Stk(v, idx)) ? SQFalse : SQTrue;
}

// The pointer points into the string object and stays valid only while that string is referenced.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_STRING) return Err(v, "wrong type");
    *c = _string(o)->_val;
    return SQ_OK;
}
// Floats are converted by sq_toint, and bools give the integer they hold. Any other type returns
// SQ_ERROR and leaves both *i and the last error untouched.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type == OT_INTEGER || o._type == OT_FLOAT) {
        *i = sq_toint(o);
        return SQ_OK;
    }
    if (o._type == OT_BOOL) {
        *i = o._unVal.nInteger;
        return SQ_OK;
    }
    return SQ_ERROR;
}
// Unlike sq_getinteger, bools are not accepted here.
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type == OT_INTEGER || o._type == OT_FLOAT) {
        *f = sq_tofloat(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}
// Only a real bool is read; numbers are not coerced to bools.
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_BOOL) return SQ_ERROR;
    *b = o._unVal.nInteger ? SQTrue : SQFalse;
    return SQ_OK;
}
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_THREAD) return Err(v, "wrong type");
    *thread = _thread(o);
    return SQ_OK;
}
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_USERPOINTER) return Err(v, "wrong type");
    *p = _userpointer(o);
    return SQ_OK;
}
// typetag may be null when the caller only wants the payload pointer.
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_USERDATA) return Err(v, "wrong type");
    *p = (SQUserPointer)_userdata(o)->_val;
    if (typetag) *typetag = _userdata(o)->_typetag;
    return SQ_OK;
}
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    SQObjectPtr& o = Stk(v, idx);
    switch (o._type) {
        case OT_USERDATA:
            _userdata(o)->_typetag = typetag;
            return SQ_OK;
        case OT_CLASS:
            _class(o)->_typetag = typetag;
            return SQ_OK;
        default:
            return Err(v, "invalid object type");
    }
}
// An instance reports its class's tag, so every instance of a class shares one tag.
SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag) {
    switch (o->_type) {
        case OT_INSTANCE:
            *typetag = o->_unVal.pInstance->_class->_typetag;
            return SQ_OK;
        case OT_USERDATA:
            *typetag = o->_unVal.pUserData->_typetag;
            return SQ_OK;
        case OT_CLASS:
            *typetag = o->_unVal.pClass->_typetag;
            return SQ_OK;
        default:
            return SQ_ERROR;
    }
}
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
    if (SQ_FAILED(sq_getobjtypetag(&Stk(v, idx), typetag))) return Err(v, "invalid object type");
    return SQ_OK;
}
// An invalid index is ignored silently, so this function never fails. Types that cannot hold a
// hook are ignored too.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
    if (!ValidIdx(v, idx)) return;
    SQObjectPtr& o = Stk(v, idx);
    switch (o._type) {
        case OT_USERDATA:
            _userdata(o)->_hook = hook;
            break;
        case OT_INSTANCE:
            _instance(o)->_hook = hook;
            break;
        case OT_CLASS:
            _class(o)->_hook = hook;
            break;
        default:
            break;
    }
}
// One buffer for the whole shared state. It grows to minsize but never shrinks, and growing may
// move it, so a pointer from an earlier call is stale once a later call asks for more. A minsize
// below 1 is raised to 1.
SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
    auto& sp = v->_ss->_scratchpad;
    if (minsize < 1) minsize = 1;
    if ((SQInteger)sp.size() < minsize) sp.resize((size_t)minsize);
    return sp.data();
}

// Level 0 is the innermost frame. Example with _ncalls 3: level 0 reads frame 2, level 2 reads
// frame 0, and level 3 gives n=-1 and fails. A native frame fails as well.
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
    SQInteger n = v->_ncalls - level - 1;
    if (n < 0) return Err(v, "the object is not a closure");
    SQCallInfo& ci = v->_callsstack[n];
    if (ci._closure._type != OT_CLOSURE) return Err(v, "the object is not a closure");
    SQFunctionProto* p = _closure(ci._closure)->Proto();
    fi->funcid = p;
    fi->name = p->_name._type == OT_STRING ? _string(p->_name)->_val : "unknown";
    fi->source = p->_sourcename._type == OT_STRING ? _string(p->_sourcename)->_val : "unknown";
    return SQ_OK;
}

// For a script closure, a variable-argument function counts one extra parameter. For a native
// closure, the count is the stored _nparamscheck.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                           SQUnsignedInteger* nfreevars) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type == OT_CLOSURE) {
        SQFunctionProto* p = _closure(o)->Proto();
        *nparams = (SQUnsignedInteger)(p->NParams() + (p->_varparams ? 1 : 0));
        *nfreevars = (SQUnsignedInteger)p->_outervalues.size();
        return SQ_OK;
    }
    if (o._type == OT_NATIVECLOSURE) {
        *nparams = (SQUnsignedInteger)_nativeclosure(o)->_nparamscheck;
        *nfreevars = (SQUnsignedInteger)_nativeclosure(o)->_outervalues.size();
        return SQ_OK;
    }
    return Err(v, "the object is not a closure");
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type == OT_CLOSURE) {
        SQObjectPtr n = _closure(o)->Proto()->_name;
        v->Push(n);
        return SQ_OK;
    }
    if (o._type == OT_NATIVECLOSURE) {
        SQObjectPtr n = _nativeclosure(o)->_name;
        v->Push(n);
        return SQ_OK;
    }
    return Err(v, "the target is not a closure");
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_NATIVECLOSURE) return Err(v, "the object is not a nativeclosure");
    _nativeclosure(o)->_name = v->_ss->Str(name);
    return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_INSTANCE) return Err(v, "the object is not a class instance");
    _instance(o)->_userpointer = p;
    return SQ_OK;
}

// *p is written before the tag check, so it holds the pointer even when the tag check fails. A
// non-null typetag must match the class or one of its bases.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_INSTANCE) return Err(v, "the object is not a class instance");
    *p = _instance(o)->_userpointer;
    if (typetag) {
        for (SQClass* c = _instance(o)->_class; c; c = c->_base)
            if (c->_typetag == typetag) return SQ_OK;
        return Err(v, "invalid type tag");
    }
    return SQ_OK;
}

// A class that is locked keeps its user-data size; the size can only be set before the class is
// locked.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_CLASS) return Err(v, "the object is not a class");
    if (_class(o)->_locked) return Err(v, "the class is locked");
    _class(o)->_udsize = udsize;
    return SQ_OK;
}

// With hasbase the base is taken from -1 and popped only after the class has been created. A base
// of the wrong type returns before anything is popped, and the new class is pushed last.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
    API_TRY
    SQObjectPtr base;
    if (hasbase) {
        base = Stk(v, -1);
        if (base._type != OT_CLASS) return Err(v, "invalid base type");
    }
    SQObjectPtr c;
    v->CreateClass(c, base, SQObjectPtr());
    if (hasbase) v->Pop();
    v->Push(c);
    return SQ_OK;
    API_CATCH
}

// Creates the instance straight from the class and pushes it; no constructor is called here.
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_CLASS) return Err(v, "the object is not a class");
    v->Push(SQObjectPtr(OT_INSTANCE, _class(o)->CreateInstance()));
    return SQ_OK;
}

// Key at -2 and value at -1. A null key replaces the whole class's attributes; any other key must
// name an existing member. Both are popped and the old attributes are pushed. On error the stack
// is left untouched.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    if (o._type != OT_CLASS) return Err(v, "wrong type");
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1), old;
    if (key._type == OT_NULL) {
        old = _class(o)->_attributes;
        _class(o)->_attributes = val;
    } else {
        if (!_class(o)->GetAttributes(key, old)) return Err(v, "wrong index");
        _class(o)->SetAttributes(key, val);
    }
    v->Pop(2);
    v->Push(old);
    return SQ_OK;
}

// The key at -1 is popped and replaced by the attributes. A null key asks for the class's own
// attributes.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    if (o._type != OT_CLASS) return Err(v, "wrong type");
    SQObjectPtr key = Stk(v, -1), attrs;
    if (key._type == OT_NULL) {
        attrs = _class(o)->_attributes;
    } else if (!_class(o)->GetAttributes(key, attrs)) {
        return Err(v, "wrong index");
    }
    v->Pop();
    v->Push(attrs);
    return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_INSTANCE) return Err(v, "the object is not a class instance");
    v->Push(SQObjectPtr(OT_CLASS, _instance(o)->_class));
    return SQ_OK;
}

// A value that is not reference counted, or that is already a weak reference, is pushed as it is,
// so the result is always something that can be pushed.
void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    if (ISREFCOUNTED(o._type) && o._type != OT_WEAKREF) {
        v->Push(SQObjectPtr(OT_WEAKREF, _refcounted(o)->GetWeakRef(o._type)));
        return;
    }
    v->Push(o);
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
    SQTable* d = v->_ss->DefaultDelegate(t);
    if (!d) return Err(v, "the type doesn't have a default delegate");
    v->Push(SQObjectPtr(OT_TABLE, d));
    return SQ_OK;
}

// Reads the member's packed integer from the class's member table: the MEMBER_FIELD bit marks a
// field, which gives a non-static handle; anything else is a method. MEMBER_IDX gives the slot.
// The key is popped once found.
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle) {
    SQObjectPtr o = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    if (o._type != OT_CLASS) return Err(v, "wrong type");
    SQTable::Entry* e = _class(o)->_members->Find(key);
    if (!e) return Err(v, "wrong index");
    // The class at idx and the key at -1 are both needed; a missing member fails with the key
    // still on the stack.
    SQInteger m = _integer(e->Val());
    handle->_static = (m & MEMBER_FIELD) ? SQFalse : SQTrue;
    handle->_index = MEMBER_IDX(m);
    v->Pop();
    return SQ_OK;
}

// Turns a handle into a pointer to the slot it names. A static handle indexes the class's methods.
// A non-static handle indexes an instance's values, or the class's default values. An index past
// the end gives null. The pointer is only good until that storage changes.
static SQObjectPtr* sq_handleslot(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
    SQObjectPtr& o = Stk(v, idx);
    switch (o._type) {
        case OT_INSTANCE: {
            SQInstance* i = _instance(o);
            if (handle->_static) {
                if (handle->_index < (SQInteger)i->_class->_methods.size())
                    return &i->_class->_methods[(size_t)handle->_index].val;
            } else if (handle->_index < i->_nvalues) {
                return &i->_values[(size_t)handle->_index];
            }
            return nullptr;
        }
        case OT_CLASS: {
            SQClass* c = _class(o);
            if (handle->_static) {
                if (handle->_index < (SQInteger)c->_methods.size())
                    return &c->_methods[(size_t)handle->_index].val;
            } else if (handle->_index < (SQInteger)c->_defaultvalues.size()) {
                return &c->_defaultvalues[(size_t)handle->_index].val;
            }
            return nullptr;
        }
        default:
            return nullptr;
    }
}

// The slot's value is copied before the push, so the pushed value does not depend on the slot.
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
    SQObjectPtr* s = sq_handleslot(v, idx, handle);
    if (!s) return Err(v, "wrong index");
    SQObjectPtr val = *s;
    v->Push(val);
    return SQ_OK;
}

// The value at -1 goes into the slot and is then popped.
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
    SQObjectPtr* s = sq_handleslot(v, idx, handle);
    if (!s) return Err(v, "wrong index");
    *s = Stk(v, -1);
    v->Pop();
    return SQ_OK;
}

// ---- object manipulation --------------------------------------------------------------------

void sq_pushroottable(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(v->_roottable));
}
void sq_pushregistrytable(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(v->_ss->_registry));
}
void sq_pushconsttable(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(v->_ss->_consts));
}
// Null is accepted and clears the root table of this thread only; threads made later by
// sq_newthread copy whatever root is set at that time.
SQRESULT sq_setroottable(HSQUIRRELVM v) {
    SQObjectPtr o = Stk(v, -1);
    if (o._type != OT_TABLE && o._type != OT_NULL) return Err(v, "ivalid type");
    v->_roottable = o;
    v->Pop();
    return SQ_OK;
}
SQRESULT sq_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr o = Stk(v, -1);
    if (o._type != OT_TABLE) return Err(v, "ivalid type, expected table");
    v->_ss->_consts = o;
    v->Pop();
    return SQ_OK;
}

// The stack must hold the target, the key at -2 and the value at -1. Checks made before API_TRY
// fail with the stack untouched. On success the key and value are popped and the target stays.
// bstatic only matters for classes.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    if (sq_gettop(v) < 3) return Err(v, "not enough params in the stack");
    SQObjectPtr self = Stk(v, idx);
    if (self._type != OT_TABLE && self._type != OT_CLASS) return Err(v, "invalid param type");
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1);
    if (key._type == OT_NULL) return Err(v, "null is not a valid key");
    API_TRY
    HostOperation host(v);
    v->NewSlot(self, key, val, bstatic != 0);
    v->Pop(2);
    return SQ_OK;
    API_CATCH
}

// The key at -1 is popped. With pushval, the removed value is then pushed in its place.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    if (key._type == OT_NULL) return Err(v, "null is not a valid key");
    API_TRY
    SQObjectPtr res;
    HostOperation host(v);
    v->DeleteSlot(self, key, res);
    v->Pop();
    if (pushval) v->Push(res);
    return SQ_OK;
    API_CATCH
}

// When Set fails, RaiseIdx turns the missing key into an error. If an SQVMError leaves, Pop(2) is
// skipped, so the key and value stay on the stack, unlike sq_get, which always pops its key.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1);
    if (key._type == OT_NULL) return Err(v, "null key");
    API_TRY
    HostOperation host(v);
    if (!v->Set(self, key, val, false)) v->RaiseIdx(key);
    v->Pop(2);
    return SQ_OK;
    API_CATCH
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    SQObjectPtr r;
    try {
        HostOperation host(v);
        // HostOperation is declared inside the try, so the error mode is restored before the catch
        // block pops the key.
        if (!v->Get(self, key, r, false, false)) v->RaiseIdx(key);
    } catch (SQVMError&) {
        v->Pop();  // the key goes whatever the result, raised or returned
        return SQ_ERROR;
    }
    v->Pop();
    v->Push(r);
    return SQ_OK;
}

// Reads the slot without metamethods or delegates. Every return path pops the key. An array index
// must be numeric; a float key is truncated by sq_toint.
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    SQObjectPtr r;
    switch (self._type) {
        case OT_TABLE:
            if (_table(self)->Get(key, r)) {
                v->Pop();
                v->Push(r);
                return SQ_OK;
            }
            break;
        case OT_CLASS:
            if (_class(self)->Get(key, r)) {
                v->Pop();
                v->Push(r);
                return SQ_OK;
            }
            break;
        case OT_INSTANCE:
            if (_instance(self)->Get(key, r)) {
                v->Pop();
                v->Push(r);
                return SQ_OK;
            }
            break;
        case OT_ARRAY:
            if (sq_isnumeric(key)) {
                if (_array(self)->Get(sq_toint(key), r)) {
                    v->Pop();
                    v->Push(r);
                    return SQ_OK;
                }
            } else {
                v->Pop();
                return Err(v, "invalid index type for an array");
            }
            break;
        default:
            v->Pop();
            return Err(v, "rawget works only on array/table/instance and class");
    }
    v->Pop();
    return Err(v, "the index doesn't exist");
}

// Writes the slot without metamethods. Every path pops both the key and the value. Tables and
// classes always create the slot. Instances can only set a member that already exists, and arrays
// only an index Set accepts.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1);
    if (key._type == OT_NULL) {
        v->Pop(2);
        return Err(v, "null key");
    }
    switch (self._type) {
        case OT_TABLE:
            _table(self)->NewSlot(key, val);
            v->Pop(2);
            return SQ_OK;
        case OT_CLASS:
            _class(self)->NewSlot(v->_ss, key, val, false);
            v->Pop(2);
            return SQ_OK;
        case OT_INSTANCE:
            if (_instance(self)->Set(key, val)) {
                v->Pop(2);
                return SQ_OK;
            }
            break;
        case OT_ARRAY:
            if (sq_isnumeric(key) && _array(self)->Set(sq_toint(key), val)) {
                v->Pop(2);
                return SQ_OK;
            }
            break;
        default:
            v->Pop(2);
            return Err(v, "rawset works only on array/table/class and instance");
    }
    v->Pop(2);
    return Err(v, "the index doesn't exist");
}

// Only tables are accepted. The key is popped, and with pushval the removed value is pushed. For a
// missing key that value stays null.
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    if (self._type != OT_TABLE) return Err(v, "invalid param type");
    SQObjectPtr old;
    _table(self)->Remove(key, &old);
    v->Pop();
    if (pushval) v->Push(old);
    return SQ_OK;
}

// The stack holds key at -3, value at -2 and attributes at -1, with the class at idx. All three
// are popped on success. raw is passed to NewSlotA as it is, and it is the only difference between
// the two entry points below.
static SQRESULT sq_newmember_impl(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
    SQObjectPtr self = Stk(v, idx);
    if (self._type != OT_CLASS) return Err(v, "new member only works with classes");
    SQObjectPtr key = Stk(v, -3), val = Stk(v, -2), attrs = Stk(v, -1);
    if (key._type == OT_NULL) return Err(v, "null key");
    API_TRY
    HostOperation host(v);
    v->NewSlotA(self, key, val, attrs, bstatic != 0, raw);
    v->Pop(3);
    return SQ_OK;
    API_CATCH
}
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return sq_newmember_impl(v, idx, bstatic, false);
}
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return sq_newmember_impl(v, idx, bstatic, true);
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& a = Stk(v, idx);
    if (a._type != OT_ARRAY) return Err(v, "wrong type");
    _array(a)->Append(Stk(v, -1));
    v->Pop();
    return SQ_OK;
}
// The last element is copied before pop_back, so it survives to be pushed. Without pushval it is
// simply dropped.
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr a = Stk(v, idx);
    if (a._type != OT_ARRAY) return Err(v, "wrong type");
    if (_array(a)->_values.empty()) return Err(v, "empty array");
    SQObjectPtr last = _array(a)->_values.back();
    _array(a)->_values.pop_back();
    if (pushval) v->Push(last);
    return SQ_OK;
}
// A negative size is refused before Resize. Growth fills with null, and a failed allocation for a
// size the host asked for comes back through OutOfMemory instead of escaping as bad_alloc.
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
    SQObjectPtr a = Stk(v, idx);
    if (a._type != OT_ARRAY) return Err(v, "wrong type");
    if (newsize < 0) return Err(v, "negative size");
    try {
        _array(a)->Resize(newsize, SQObjectPtr());
    } catch (std::bad_alloc&) {  // a size the host asked for: a failure like the others
        return v->OutOfMemory();
    }
    return SQ_OK;
}
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& a = Stk(v, idx);
    if (a._type != OT_ARRAY) return Err(v, "wrong type");
    auto& vals = _array(a)->_values;
    // Swaps from both ends toward the middle. Example with 4 elements: it swaps (0,3) and (1,2),
    // then i=2, j=2 stops it. j counts the size down instead of using size-1, so an empty array
    // runs no iterations at all.
    for (size_t i = 0, j = vals.size(); i + 1 < j; i++, j--) std::swap(vals[i], vals[j - 1]);
    return SQ_OK;
}
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
    SQObjectPtr a = Stk(v, idx);
    if (a._type != OT_ARRAY) return Err(v, "wrong type");
    auto& vals = _array(a)->_values;
    if (itemidx < 0 || itemidx >= (SQInteger)vals.size()) return Err(v, "index out of range");
    // Holding the removed value in old keeps it alive until the array is consistent again. It is
    // released when old goes out of scope.
    SQObjectPtr old = vals[(size_t)itemidx];
    vals.erase(vals.begin() + itemidx);
    return SQ_OK;
}
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
    SQObjectPtr a = Stk(v, idx);
    if (a._type != OT_ARRAY) return Err(v, "wrong type");
    auto& vals = _array(a)->_values;
    // destpos may equal the size, which appends. The value at -1 is inserted, then popped.
    if (destpos < 0 || destpos > (SQInteger)vals.size()) return Err(v, "index out of range");
    vals.insert(vals.begin() + destpos, Stk(v, -1));
    v->Pop();
    return SQ_OK;
}

// Only tables and userdata take a delegate; null removes it. When SetDelegate refuses the table,
// the delegate stays on the stack.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr d = Stk(v, -1);
    if (d._type != OT_TABLE && d._type != OT_NULL) return Err(v, "wrong type");
    switch (self._type) {
        case OT_TABLE:
        case OT_USERDATA:
            if (!_delegable(self)->SetDelegate(d._type == OT_TABLE ? _table(d) : nullptr))
                return Err(v, "delagate cycle");
            v->Pop();
            return SQ_OK;
        default:
            return Err(v, "wrong type");
    }
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& self = Stk(v, idx);
    switch (self._type) {
        case OT_TABLE:
        case OT_USERDATA: {
            SQTable* d = _delegable(self)->_delegate;
            v->Push(d ? SQObjectPtr(OT_TABLE, d) : SQObjectPtr());
            return SQ_OK;
        }
        default:
            return Err(v, "wrong type");
    }
}

// Clone may run the value's metamethods, which is why the operation runs under HostOperation. The
// copy is pushed above the original.
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
    API_TRY
    SQObjectPtr o = Stk(v, idx), r;
    HostOperation host(v);
    v->Clone(o, r);
    v->Push(r);
    return SQ_OK;
    API_CATCH
}

// For a script closure the value is written through the outer's _valptr, so every closure sharing
// that outer sees the change. A native closure stores its own copy. The value is popped only on
// success.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr val = Stk(v, -1);
    if (self._type == OT_CLOSURE) {
        auto& ov = _closure(self)->_outervalues;
        if (nval >= ov.size()) return Err(v, "invalid free var index");
        *_outer(ov[nval])->_valptr = val;
    } else if (self._type == OT_NATIVECLOSURE) {
        auto& ov = _nativeclosure(self)->_outervalues;
        if (nval >= ov.size()) return Err(v, "invalid free var index");
        ov[nval] = val;
    } else {
        return Err(v, "invalid free var index");
    }
    v->Pop();
    return SQ_OK;
}

// Pushes the free variable and returns its name. Native closures have no names, so they return
// "@NATIVE". An index out of range returns null and pushes nothing.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = Stk(v, idx);
    if (self._type == OT_CLOSURE) {
        SQClosure* c = _closure(self);
        if (nval >= c->_outervalues.size()) return nullptr;
        SQObjectPtr val = *_outer(c->_outervalues[nval])->_valptr;
        v->Push(val);
        return _string(c->Proto()->_outervalues[nval]._name)->_val;
    }
    if (self._type == OT_NATIVECLOSURE) {
        SQNativeClosure* c = _nativeclosure(self);
        if (nval >= c->_outervalues.size()) return nullptr;
        v->Push(SQObjectPtr(c->_outervalues[nval]));
        return "@NATIVE";
    }
    return nullptr;
}

// The object at idx and the iterator at -1 (null to start) drive one step. The new iterator
// overwrites -1 in place, then the key and the value are pushed. Any result from ForeachNext other
// than 1, the end of the iteration included, returns SQ_ERROR with the stack unchanged.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    if (o._type == OT_GENERATOR) return Err(v, "cannot iterate a generator");
    API_TRY
    SQObjectPtr iter = Stk(v, -1), key, val;
    HostOperation host(v);
    SQInteger r = v->ForeachNext(o, key, val, iter);
    if (r != 1) return SQ_ERROR;
    Stk(v, -1) = iter;
    v->Push(key);
    v->Push(val);
    return SQ_OK;
    API_CATCH
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_WEAKREF) return Err(v, "the object must be a weakref");
    v->Push(SQObjectPtr(_weakref(o)->_obj));
    return SQ_OK;
}

// Tables drop every slot; arrays are resized to 0. The object itself stays on the stack.
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    switch (o._type) {
        case OT_TABLE:
            _table(o)->ClearAll();
            return SQ_OK;
        case OT_ARRAY:
            _array(o)->Resize(0, SQObjectPtr());
            return SQ_OK;
        default:
            return Err(v, "clear only works on table and array");
    }
}

// ---- calls ----------------------------------------------------------------------------------

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    // The stack holds the function, then params values, the first of which is the receiver. base
    // is the slot of the first of these. Example with top 10 and params 2: f is at slot 7 and base
    // is 8.
    if (sq_gettop(v) < params + 1) return Err(v, "not enough params in the stack");
    SQObjectPtr f = Stk(v, -(params + 1));
    SQObjectPtr ret;
    SQInteger base = v->_top - params;
    // a call on a thread that waits already ends as any other; only a call that suspends keeps
    // its parameters
    const bool waiting = v->_suspended != 0;
    bool ok = v->Call(f, params, base, ret, raiseerror != 0, SQErrorExit::kKept);
    // Only a thread that was running before the call and is suspended now keeps its parameters on
    // the stack. A call on a thread that was already waiting ends like any other.
    if (v->_suspended && !waiting) {
        if (retval) v->Push(ret);
        return SQ_OK;
    }
    // The parameters are popped on failure as well; the function itself stays, and the caller
    // removes it.
    v->Pop(params);
    if (!ok) {
        // The native making this call may pass the failure on (CallNative).
        if (v->_errstate.seen) v->_ss->_failedcalldepth = v->_ss->_nativedepth;
        return SQ_ERROR;
    }
    if (retval) v->Push(ret);
    return SQ_OK;
}

// The generator at -1 is restored onto this thread's stack and marked as the root of this run
// before Execute continues it from that pushed state. The generator stays on the stack.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
    SQObjectPtr g = Stk(v, -1);
    if (g._type != OT_GENERATOR) return Err(v, "only generators can be resumed");
    API_TRY
    v->ResumeGenerator(_generator(g), -1);
    v->_ci->_root = true;
    SQObjectPtr ret;
    if (!v->Execute(g, 0, 0, ret, raiseerror != 0, SQVM::kExecPushed, SQErrorExit::kKept)) return SQ_ERROR;
    if (retval) v->Push(ret);
    return SQ_OK;
    API_CATCH
}

// Level 0 is the innermost frame; a level past the outermost gives null.
static SQCallInfo* sq_frameatlevel(HSQUIRRELVM v, SQUnsignedInteger level) {
    SQInteger n = v->_ncalls - 1 - (SQInteger)level;
    if (n < 0) return nullptr;
    return &v->_callsstack[n];
}

// Finds the frame at level and the instruction it is stopped on (ip already points past it, hence
// the -1). Locals whose live range covers that instruction are scanned from the last one declared,
// so idx 0 is the innermost live local. Example with three live locals: idx 2 pushes the outermost
// one and returns its name.
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
    SQCallInfo* ci = sq_frameatlevel(v, level);
    if (!ci || ci->_closure._type != OT_CLOSURE) return nullptr;
    SQFunctionProto* p = _closure(ci->_closure)->Proto();
    SQInteger base;
    // Frame base: the next frame's saved base, or the current base for the top frame.
    SQInteger n = v->_callsstack.IndexOf(ci);
    // The top frame's locals start at the current base; an older frame's base was saved by the
    // frame called from it.
    base = n == v->_ncalls - 1 ? v->_stackbase : v->_callsstack[n + 1]._prevstkbase;
    SQUnsignedInteger op = (SQUnsignedInteger)(ci->_ip - p->_instructions.data()) - 1;
    SQUnsignedInteger found = 0;
    for (SQInteger i = (SQInteger)p->_localvarinfos.size() - 1; i >= 0; i--) {
        auto& lv = p->_localvarinfos[(size_t)i];
        if (lv._start_op <= op && op < lv._end_op) {
            if (found == idx) {
                v->Push(SQObjectPtr(v->_stack[base + (SQInteger)lv._pos]));
                return _string(lv._name)->_val;
            }
            found++;
        }
    }
    return nullptr;
}

SQRESULT sq_getcallee(HSQUIRRELVM v) {
    if (v->_ncalls < 1) return Err(v, "no closure in the calls stack");
    v->Push(SQObjectPtr(v->_callsstack[v->_ncalls - 1]._closure));
    return SQ_OK;
}

// Same as Err, for a native to return. The message becomes the last error and nothing is popped.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
    v->_lasterror = v->_ss->Str(err);
    v->MarkErrorUnhandled();
    return SQ_ERROR;
}
// The value at -1 becomes the last error as it is, with no conversion to a string, and is then
// popped.
SQRESULT sq_throwobject(HSQUIRRELVM v) {
    v->_lasterror = v->Top();
    v->MarkErrorUnhandled();
    v->Pop();
    return SQ_ERROR;
}
// Only the stored error is cleared; the thread's error state flags are left as they are.
void sq_reseterror(HSQUIRRELVM v) {
    v->_lasterror.Null();
}
SQRESULT sq_getlasterror(HSQUIRRELVM v) {
    v->Push(SQObjectPtr(v->_lasterror));
    return SQ_OK;
}

// ---- raw objects ----------------------------------------------------------------------------

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
    *po = Stk(v, idx);
    return SQ_OK;
}
// The union is zeroed before the value is written back, so any bytes outside an integer, bool or
// float are zero and the pushed object's raw bits depend only on its value.
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) {
    SQObject o = obj;
    if (o._type == OT_INTEGER || o._type == OT_BOOL) {
        SQInteger n = o._unVal.nInteger;
        o._unVal.raw = 0;
        o._unVal.nInteger = n;
    } else if (o._type == OT_FLOAT) {
        SQFloat f = o._unVal.fFloat;
        o._unVal.raw = 0;
        o._unVal.fFloat = f;
    }
    v->Push(o);
}
void sq_addref(HSQUIRRELVM, HSQOBJECT* po) {
    sq_addref_raw(*po);
}
// Returns true when this release dropped the last reference, judged from the count before the
// release. Values that are not reference counted also return true.
SQBool sq_release(HSQUIRRELVM, HSQOBJECT* po) {
    if (!ISREFCOUNTED(po->_type)) return SQTrue;
    bool last = po->_unVal.pRefCounted->_uiRef <= 1;
    sq_release_raw(*po);
    return last ? SQTrue : SQFalse;
}
// Values that are not reference counted report 0.
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM, HSQOBJECT* po) {
    return ISREFCOUNTED(po->_type) ? po->_unVal.pRefCounted->_uiRef : 0;
}
void sq_resetobject(HSQOBJECT* po) {
    po->_type = OT_NULL;
    po->_unVal.raw = 0;
}
const SQChar* sq_objtostring(const HSQOBJECT* o) {
    return o->_type == OT_STRING ? o->_unVal.pString->_val : nullptr;
}
SQBool sq_objtobool(const HSQOBJECT* o) {
    return sq_isfalse(*o) ? SQFalse : SQTrue;
}
// Anything that is not a number gives 0, indistinguishable from a real 0.
SQInteger sq_objtointeger(const HSQOBJECT* o) {
    return sq_isnumeric(*o) ? sq_toint(*o) : 0;
}
SQFloat sq_objtofloat(const HSQOBJECT* o) {
    return sq_isnumeric(*o) ? sq_tofloat(*o) : 0;
}
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
    return o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

// ---- gc, memory, debug ----------------------------------------------------------------------

SQInteger sq_collectgarbage(HSQUIRRELVM v) {
    return v->_ss->CollectGarbage();
}
// Runs a collection that hands the unreachable objects to arr and pushes arr.
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
    SQObjectPtr arr;
    v->_ss->CollectGarbage(&arr);
    v->Push(arr);
    return SQ_OK;
}

// Plain C allocation: the sizes passed to sq_realloc and sq_free are not used.
void* sq_malloc(SQUnsignedInteger size) {
    return malloc(size);
}
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) {
    return realloc(p, newsize);
}
void sq_free(void* p, SQUnsignedInteger) {
    free(p);
}

// Native frames report "NATIVE" as the source and -1 as the line, plus the closure's name when it
// has one.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    SQCallInfo* ci = sq_frameatlevel(v, (SQUnsignedInteger)level);
    if (level < 0 || !ci) return SQ_ERROR;
    si->funcname = "unknown";
    si->source = "NATIVE";
    si->line = -1;
    if (ci->_closure._type == OT_CLOSURE) {
        SQFunctionProto* p = _closure(ci->_closure)->Proto();
        if (p->_name._type == OT_STRING) si->funcname = _string(p->_name)->_val;
        if (p->_sourcename._type == OT_STRING) si->source = _string(p->_sourcename)->_val;
        // The line is looked up from the frame's current instruction pointer.
        si->line = p->GetLine(ci->_ip);
    } else if (ci->_closure._type == OT_NATIVECLOSURE) {
        SQNativeClosure* nc = _nativeclosure(ci->_closure);
        if (nc->_name._type == OT_STRING) si->funcname = _string(nc->_name)->_val;
    }
    return SQ_OK;
}

// The script hook and the native hook exclude each other: setting one clears the other, and
// HookChanged runs after either change. A value of another type is ignored but still popped.
void sq_setdebughook(HSQUIRRELVM v) {
    SQObjectPtr o = v->Top();
    if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL) {
        v->_debughook = o;
        v->_nativedebughook = nullptr;
        v->HookChanged();
    }
    v->Pop();
}
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) {
    v->_nativedebughook = hook;
    v->_debughook.Null();
    v->HookChanged();
}

// ---- extensions -----------------------------------------------------------------------------

SQBool sqx_errorpassedon(HSQUIRRELVM v) {
    return v->_errstate.passedon ? SQTrue : SQFalse;
}

void sqx_setcaughterrorhook(HSQUIRRELVM v, SQCAUGHTERRORHOOK hook) {
    v->_ss->_caughterrorhook = hook;
}

void sqx_notifyallcompileerrors(HSQUIRRELVM v, SQBool enable) {
    v->_ss->_notifyallcompileerrors = enable != 0;
}

HSQUIRRELVM sqx_getrootvm(HSQUIRRELVM v) {
    return v->_ss->_rootvm;
}

// out is reset first, so it holds null on every failure path.
SQRESULT sqx_getweakreftarget(const HSQOBJECT* ref, HSQOBJECT* out) {
    sq_resetobject(out);
    if (ref == nullptr || ref->_type != OT_WEAKREF) return SQ_ERROR;
    *out = ref->_unVal.pWeakRef->_obj;
    return SQ_OK;
}

// Only heap object types report a count; every other type, strings and weak references included,
// gives -1.
SQInteger sqx_getobjectrefcount(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    switch (o._type) {
        case OT_ARRAY:
        case OT_TABLE:
        case OT_CLOSURE:
        case OT_NATIVECLOSURE:
        case OT_INSTANCE:
        case OT_CLASS:
        case OT_USERDATA:
        case OT_GENERATOR:
        case OT_THREAD:
            // the stack slot being asked about is one of the references
            return (SQInteger)o._unVal.pRefCounted->_uiRef;
        default:
            return -1;
    }
}

// The table at -1 replaces the default delegate for type t in the shared state, and is then
// popped.
SQRESULT sqx_setdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
    SQObjectPtr d = Stk(v, -1);
    if (d._type != OT_TABLE) return Err(v, "ivalid type, expected table");
    v->_ss->_defaultdelegates[sq_typebit(t)] = d;
    v->Pop();
    return SQ_OK;
}

// Maps the generator's state to 0 for dead, 1 for running and 2 for any other state. A value that
// is not a generator gives -1.
SQInteger sqx_getgeneratorstate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (o._type != OT_GENERATOR) return -1;
    switch (_generator(o)->_state) {
        case eDead:
            return 0;
        case eRunning:
            return 1;
        default:
            return 2;
    }
}

void sqx_registerbaselib(HSQUIRRELVM v) {
    sq_registerbaselib(v);
}

// A value at or below 0, or at or above SQ_MAX_STRING_LENGTH, falls back to SQ_MAX_STRING_LENGTH.
// Example: 0 and SQ_MAX_STRING_LENGTH+5 both store the maximum, while 100 stores 100.
void sqx_setmaxstringlength(HSQUIRRELVM v, SQInteger maxlen) {
    v->_ss->_strings._maxlen = maxlen > 0 && maxlen < SQ_MAX_STRING_LENGTH ? maxlen : SQ_MAX_STRING_LENGTH;
}

SQInteger sqx_getmaxstringlength(HSQUIRRELVM v) {
    return v->_ss->_strings._maxlen;
}

// A step count at or below 0 turns budgeting off and stores 0.
void sqx_setstepbudget(HSQUIRRELVM v, SQInteger steps) {
    SQSharedState* ss = v->_ss;
    ss->_budgeted = steps > 0;
    ss->_stepbudget = steps > 0 ? steps : 0;
    // every thread (each one is in the ring) keeps a copy of the flag
    for (SQGCLink* l = ss->_gcring._gcnext; l != &ss->_gcring; l = l->_gcnext) {
        auto* o = static_cast<SQRefCounted*>(l);
        if (o->GetType() == OT_THREAD) static_cast<SQVM*>(o)->_budgeted = ss->_budgeted;
    }
}

// Converts bytes to steps by integer division, so a charge of less than one step's worth of bytes
// costs nothing. With no budget set, or with bytes at or below 0, this returns SQ_OK at once. An
// SQVMError from ChargeSteps returns SQ_ERROR.
SQRESULT sqx_chargebytes(HSQUIRRELVM v, SQInteger bytes) {
    if (!v->_budgeted || bytes <= 0) return SQ_OK;
    API_TRY
    v->ChargeSteps(bytes / SQSharedState::kBudgetBytesPerStep);
    return SQ_OK;
    API_CATCH
}
