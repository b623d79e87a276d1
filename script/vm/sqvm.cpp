// The interpreter: frames, calls, errors and the instruction loop.
#include "sqvm.h"

#include <sys/auxv.h>
#include <sys/mman.h>

#include <algorithm>
#include <mutex>

#include <string>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace {
constexpr SQInteger kCallsLimit = 1 << 18;
// Room kept beyond both limits for the error handler, so that a stack overflow reaches it like
// any other error.
constexpr SQInteger kHandlerCalls = 64;
constexpr SQInteger kHandlerStack = 4096;
constexpr SQInteger kHandlerNatives = 8;

// A new thread's stack and frames start in one page of shared memory: the frames below a quarter
// of the page (growing down), the stack above it (growing up). The pages are carved from mappings
// made populated and kept for reuse, so making a thread costs no system call and one fresh page.
// Mappings double from 2 pages up to kMaxWindowsPerChunk, so a state with few threads stays small.
constexpr size_t kMaxWindowsPerChunk = 128;

// Each growth maps its range as one segment per earlier growth plus a new one, so a thread grown k
// times holds about k*k/2 memory maps (the kernel allows 65530 a process). Growing eightfold keeps k
// at one or two for ordinary recursion; untouched pages of a segment cost address space only.
constexpr size_t kGrowthFactor = 8;

struct WindowArena {
    std::mutex lock;
    std::vector<char*> free;
    char* chunk = nullptr;
    size_t left = 0;
    size_t windows = 2;  // of the last mapping
};
size_t WindowPage() {
    static const size_t page = (size_t)getauxval(AT_PAGESZ);
    return page;
}

WindowArena& Arena() {
    static auto* arena = new WindowArena;  // never destroyed: threads may be freed at exit
    return *arena;
}

char* TakeWindow() {
    WindowArena& a = Arena();
    std::lock_guard<std::mutex> g(a.lock);
    if (!a.free.empty()) {
        char* w = a.free.back();
        a.free.pop_back();
        return w;
    }
    if (a.left == 0) {
        size_t n = a.chunk ? std::min(a.windows * 2, kMaxWindowsPerChunk) : a.windows;
        void* p = mmap(nullptr, WindowPage() * n, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        a.chunk = (char*)p;
        a.windows = a.left = n;
    }
    a.left--;
    return a.chunk + a.left * WindowPage();
}

void GiveWindow(char* w) {
    WindowArena& a = Arena();
    std::lock_guard<std::mutex> g(a.lock);
    a.free.push_back(w);
}

size_t PageRound(size_t n) {
    return (n + WindowPage() - 1) / WindowPage() * WindowPage();
}
}  // namespace

// Grows the range to size bytes at a new address: a private reservation holding duplicates of the
// old range's shared segments (the same pages) and a new shared segment after them (up) or
// before them (down, for arrays that grow down from _at). The old addresses stay mapped to the same
// memory until the thread is freed, so references taken before the growth stay valid.
void SQStackMem::Grow(size_t size, bool down) {
    size = PageRound(size);
    size_t shift = down ? size - _size : 0;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* nb = (char*)p;
    for (const Seg& s : _segs) {
        if (mremap(_base + s.off, 0, s.len, MREMAP_MAYMOVE | MREMAP_FIXED, nb + s.off + shift) == MAP_FAILED) {
            munmap(nb, size);
            throw std::bad_alloc();
        }
    }
    size_t fresh = down ? 0 : _size;
    if (mmap(nb + fresh, size - _size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0) == MAP_FAILED) {
        munmap(nb, size);
        throw std::bad_alloc();
    }
    for (Seg& s : _segs) s.off += shift;
    _segs.push_back({fresh, size - _size});
    _maps.push_back({nb, size});
    _base = nb;
    _size = size;
    _at += shift;
}

void SQStackMem::Release() {
    for (auto& m : _maps) munmap(m.first, m.second);
    _maps.clear();
    _segs.clear();
}

SQVM::SQVM(SQSharedState* ss) : _ss(ss) {
    _stacklimit = SQ_STACK_LIMIT;
    _callslimit = kCallsLimit;
    _window = TakeWindow();
    size_t page = WindowPage(), split = page / 4;
    for (SQStackMem* m : {&_stackmem, &_callsmem}) {
        m->_base = _window;
        m->_size = page;
        m->_at = split;
        m->_segs.push_back({0, page});
    }
    _stack = (SQObjectPtr*)(_window + split);
    _callsstack._end = (SQCallInfo*)(_window + split);
    _stackcap = (SQInteger)((page - split) / sizeof(SQObjectPtr));
    _callscap = (SQInteger)(split / sizeof(SQCallInfo));
    _callsroom = std::min(_callscap, _callslimit);
    EnsureStack(64);
}

SQVM::~SQVM() {
    Finalize();
    _stackmem.Release();
    _callsmem.Release();
    GiveWindow(_window);
}

// The thread is let go with frames left (it waits): a generator running in one of them can never
// go on, so it is dead. Its frame's reference goes with the frame.
void SQVM::DropFrames() {
    while (_ncalls > 0) {
        if (SQGenerator* g = _ci->_generator.Get()) {
            g->_state = eDead;
            g->_stack.clear();
        }
        PopFrame();
    }
}

void SQVM::Finalize() {
    DropFrames();
    CloseOuters(0);
    for (SQInteger i = 0; i < _stackinit; i++) _stack[i].~SQObjectPtr();
    _stackinit = 0;
    _top = _stackbase = 0;
    _etraps.clear();
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
    HookChanged();
    _temp.Null();
}

void SQVM::Traverse(SQGCVisitor& v) {
    for (SQInteger i = 0; i < _stackinit; i++) v.Visit(_stack[i]);
    for (SQInteger i = 0; i < _ncalls; i++) {
        const SQCallInfo& ci = _callsstack[i];
        v.Visit(ci._closure);
        if (ci._generator) {
            SQObject g;
            g._type = OT_GENERATOR;
            g._unVal.raw = 0;
            g._unVal.pGenerator = ci._generator.Get();
            v.Visit(g);
        }
    }
    v.Visit(_roottable);
    v.Visit(_lasterror);
    v.Visit(_errorhandler);
    v.Visit(_debughook);
    v.Visit(_temp);
}

void SQVM::Clear() {
    DropFrames();
    CloseOuters(0);
    for (SQInteger i = 0; i < _stackinit; i++) _stack[i].Null();
    _top = _stackbase = 0;
    _etraps.clear();
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
    HookChanged();
    _temp.Null();
}

void SQVM::GrowStack(SQInteger n) {
    if (n > _stacklimit) {
        _lasterror = _ss->Str("stack overflow");
        MarkErrorUnhandled();
        throw SQVMError{};
    }
    SQInteger target = n + 256 < _stacklimit ? n + 256 : _stacklimit;
    if (target > _stackcap && n <= _stackcap) target = _stackcap;
    if (target > _stackcap) {
        size_t want = std::max(_stackmem._size * kGrowthFactor, _stackmem._at + (size_t)target * sizeof(SQObjectPtr));
        want = std::min(want, _stackmem._at + (size_t)(SQ_STACK_LIMIT + kHandlerStack) * sizeof(SQObjectPtr));
        _stackmem.Grow(want, false);
        _stack = (SQObjectPtr*)(_stackmem._base + _stackmem._at);
        _stackcap = (SQInteger)((_stackmem._size - _stackmem._at) / sizeof(SQObjectPtr));
    }
    for (SQInteger i = _stackinit; i < target; i++) new (&_stack[i]) SQObjectPtr();
    _stackinit = target;
}

SQCallInfo* SQVM::PushFrameGrow() {
    if (_ncalls >= _callslimit) {
        _lasterror = _ss->Str("stack overflow");
        MarkErrorUnhandled();
        throw SQVMError{};
    }
    if (_ncalls >= _callscap) {
        size_t tail = _callsmem._size - _callsmem._at;
        size_t want = std::min(_callsmem._size * kGrowthFactor, tail + (size_t)(kCallsLimit + kHandlerCalls) * sizeof(SQCallInfo));
        _callsmem.Grow(want, true);
        _callsstack._end = (SQCallInfo*)(_callsmem._base + _callsmem._at);
        _callscap = (SQInteger)(_callsmem._at / sizeof(SQCallInfo));
        _callsroom = std::min(_callscap, _callslimit);
    }
    _ci = new (&_callsstack[_ncalls++]) SQCallInfo();
    return _ci;
}


// ---- errors --------------------------------------------------------------------------------

SQInteger SQVM::OutOfMemory() {
    _lasterror = _ss->Str("out of memory");
    MarkErrorUnhandled();
    return SQ_ERROR;
}

// A slot metamethod's failure, null errors too, passes on as an error the handler has not seen.
void SQVM::Raise(const SQObject& e) {
    _lasterror = e;
    MarkErrorUnhandled();
    throw SQVMError{};
}

SQString* sq_format(SQSharedState* ss, const char* fmt, ...) {
    char buf[1024];
    va_list vl;
    va_start(vl, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, vl);
    va_end(vl);
    if (n < 0) n = 0;
    if (n >= (int)sizeof(buf)) n = (int)sizeof(buf) - 1;
    return sq_newstring(ss, buf, n);
}

void SQVM::RaiseF(const char* fmt, ...) {
    char buf[1024];
    va_list vl;
    va_start(vl, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, vl);
    va_end(vl);
    if (n < 0) n = 0;
    if (n >= (int)sizeof(buf)) n = (int)sizeof(buf) - 1;
    Raise(_ss->Str(buf, n));
}

void SQVM::RaiseBudgetExceeded() {
    _ss->_stepbudget = 0;
    RaiseF("step budget exceeded");
}

// A native's work grows with the strings and arrays it is handed and returns, which are on its
// frame when it returns. Its receiver counts a quarter: most methods (len, append, top) only look
// at it, and a loop over an array calls them once a value.
void SQVM::ChargeFrame() {
    int64_t steps = 0;
    for (SQInteger i = _stackbase; i < _top; i++) steps += sq_budgetsteps(_stack[i], i == _stackbase ? 4 : 1);
    ChargeSteps(steps);
}

SQObjectPtr sq_printvalue(SQSharedState* ss, const SQObject& o) {
    char buf[64];
    switch (o._type) {
        case OT_STRING:
            return SQObjectPtr(o);
        case OT_INTEGER:
            snprintf(buf, sizeof(buf), "%d", (int)o._unVal.nInteger);
            return ss->Str(buf);
        case OT_FLOAT:
            // error texts show a float with 14 significant digits of its value
            snprintf(buf, sizeof(buf), "%.14g", (double)o._unVal.fFloat);
            return ss->Str(buf);
        default:
            return ss->Str(sq_typename(o._type));
    }
}

void SQVM::RaiseIdx(const SQObject& key) {
    SQObjectPtr s = sq_printvalue(_ss, key);
    RaiseF("the index '%.50s' does not exist", _string(s)->_val);
}

void SQVM::RaiseCompare(const SQObject& a, const SQObject& b) {
    SQObjectPtr sa = sq_printvalue(_ss, a), sb = sq_printvalue(_ss, b);
    RaiseF("comparison between '%.50s' and '%.50s'", _string(sa)->_val, _string(sb)->_val);
}

// The types of a parameter mask, named as typeof names them, in the order of their bits.
static void sq_typemaskstring(SQInteger mask, std::string& out) {
    static const SQObjectType types[] = {OT_NULL,     OT_INTEGER,      OT_FLOAT,     OT_BOOL,    OT_STRING,
                                         OT_TABLE,    OT_ARRAY,        OT_USERDATA,  OT_CLOSURE, OT_NATIVECLOSURE,
                                         OT_GENERATOR, OT_USERPOINTER, OT_THREAD,    OT_FUNCPROTO, OT_CLASS,
                                         OT_INSTANCE, OT_WEAKREF,      OT_OUTER};
    for (SQObjectType t : types) {
        if (mask & _RAW_TYPE((SQInteger)t)) {
            if (!out.empty()) out += "|";
            out += sq_typename(t);
        }
    }
}

void SQVM::RaiseParamType(SQInteger nparam, SQInteger typemask, SQObjectType got) {
    std::string exp;
    sq_typemaskstring(typemask, exp);
    RaiseF("parameter %d has an invalid type '%s' ; expected: '%s'", (int)nparam, sq_typename(got),
           exp.c_str());
}

void SQVM::CallErrorHandler(const SQObject& e) {
    if (_errorhandler._type == OT_NULL) return;
    // The handler runs in the room kept beyond the limits, where it still finds the frames that
    // overflowed. Script code it runs may raise again and call it again inside that room; where
    // the room is used up, the handler is skipped: calling it never throws, so the raising run
    // still unwinds its frames.
    if (_top + 2 > SQ_STACK_LIMIT + kHandlerStack) return;
    SQObjectPtr handler = _errorhandler;
    SQObjectPtr err = e;
    const ErrorState state = _errstate;
    struct Room {
        SQVM* vm;
        SQInteger stacklimit, callslimit, nativelimit;
        ~Room() {
            vm->_stacklimit = stacklimit;
            vm->_callslimit = callslimit;
            vm->_ss->_nativelimit = nativelimit;
            vm->_callsroom = std::min(vm->_callscap, callslimit);
            // Slots the handler made beyond the limit (null again now) are given up, so calls,
            // which grow the stack only past its made slots, meet the limit again.
            if (vm->_stackinit > stacklimit) {
                for (SQInteger n = stacklimit; n < vm->_stackinit; n++) vm->_stack[n].Null();
                vm->_stackinit = stacklimit;
            }
        }
    } room{this, _stacklimit, _callslimit, _ss->_nativelimit};
    _stacklimit = SQ_STACK_LIMIT + kHandlerStack;
    _callslimit = kCallsLimit + kHandlerCalls;
    _ss->_nativelimit = SQ_MAX_NATIVE_CALLS + kHandlerNatives;
    _callsroom = std::min(_callscap, _callslimit);
    const SQInteger base = _top;
    bool ran = true;
    try {
        EnsureStack(base + 2);
    } catch (...) {
        ran = false;  // no memory for the handler's two slots: it is skipped
    }
    if (ran) {
        _stack[_top++] = _roottable;
        _stack[_top++] = err;
        SQObjectPtr ret;
        _errstate.handled = true;
        Call(handler, 2, base, ret, false, SQErrorExit::kKept);
        _stack[base].Null();
        _stack[base + 1].Null();
    }
    _top = base;
    _lasterror = err;
    _errstate = state;
    _errstate.seen |= ran;
}

// The one rule of when the handler runs for the error in _lasterror, as 3.0 runs it: once, where
// the error leaves a run started from C++ that raises its errors and has no try of its own open.
// A call from C++ that does not start, or a native it calls, leaves the error to the frames below;
// with no frame on the stack, the handler runs for a call that does not start at once (never for a
// native's). With _notifyallexceptions it runs at the first place each error reaches, caught or not.
// One change of time and place: an error leaving a run that does not raise (a metamethod, a
// library callback, pcall) that 3.0 would give to the handler later, unchanged, where it leaves a
// run further out (ReachesRaisingRun), is given to it here, with the frames that raised it still on
// the stack; then nothing calls the handler for it again. The way out ends, as 3.0's does, at a
// starter that may keep the error: a host's sq_call, and an API function (sq_get, sq_set,
// sq_newslot, sq_deleteslot, sq_newmember, sq_tostring, sq_typeof, sq_cmp, sq_next, sq_clone) that
// runs a metamethod for a host, which may drop its failure ("no such slot") or return it; one
// returned by the native that made the call goes on from there. A null error may be a slot
// metamethod's "not found" and is left to the runs further out.
void SQVM::HandleError(ErrorSite site, bool raiseerror, SQInteger entry) {
    if (_errstate.handled) return;
    bool now = _ss->_notifyallexceptions;
    if (!now) {
        switch (site) {
            case ErrorSite::kRun:
                now = raiseerror || (_lasterror._type != OT_NULL && !_errstate.searched && ReachesRaisingRun(entry));
                break;
            case ErrorSite::kNotStarted:
                now = raiseerror && _ncalls == 0;
                break;
            case ErrorSite::kCaught:
            case ErrorSite::kNative:
                break;
        }
    }
    if (!now) return;
    _errstate.handled = true;
    CallErrorHandler(_lasterror);
}

// Follows an error leaving the run whose first frame is `entry` outwards, frame by frame, as 3.0
// unwinds it: true when it reaches, unchanged, a run that raises it, with no try open on the way. A
// starter that may keep or change the error ends the way. The answer holds for the rest of the
// error's way out, so each error is followed once, unless the native whose call kept it returns it
// (CallNative): from there on it is followed again.
bool SQVM::ReachesRaisingRun(SQInteger entry) {
    _errstate.searched = true;
    for (SQInteger n = entry; n >= 0; n--) {
        const SQCallInfo& ci = _callsstack[n];
        if (n < entry && !ci._native) {
            if (ci._etraps > 0) return false;
            if (ci._root && ci._raiseerror) return true;
        }
        if (!ci._root && !ci._native) continue;
        if (ci._exit == SQErrorExit::kKept) {
            _errstate.keptat = n;
            return false;
        }
        if (ci._exit == SQErrorExit::kStringPassedOn && _lasterror._type != OT_STRING) return false;
    }
    return false;
}

void SQVM::TakeThreadError(SQVM* t) {
    _lasterror = t->_lasterror;
    MarkErrorUnhandled();
    _errstate.handled = _errstate.seen = t->_errstate.seen;
}

void SQVM::ErrorCaught() {
    _errstate.seen = false;
    _errstate.passedon = false;
    if (_ss->_caughterrorhook) _ss->_caughterrorhook(this);
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline) {
    if (_inhook || !_ci || _ci->_closure._type != OT_CLOSURE) return;
    SQFunctionProto* p = _closure(_ci->_closure)->Proto();
    const char* src = p->_sourcename._type == OT_STRING ? _string(p->_sourcename)->_val : "unknown";
    const char* fn = p->_name._type == OT_STRING ? _string(p->_name)->_val : "unknown";
    SQInteger line = forcedline ? forcedline : p->GetLine(_ci->_ip);
    _inhook = true;
    if (_nativedebughook) {
        _nativedebughook(this, type, src, line, fn);
    } else if (_debughook._type != OT_NULL) {
        SQObjectPtr hook = _debughook, ret;
        // The hook's own errors are dropped: the error state is left as the hook found it.
        SQObjectPtr saved = _lasterror;
        const ErrorState state = _errstate;
        SQInteger base = _top;
        EnsureStack(_top + 5);
        _stack[_top++] = _roottable;
        _stack[_top++] = SQObjectPtr(type);
        _stack[_top++] = _ss->Str(src);
        _stack[_top++] = SQObjectPtr(line);
        _stack[_top++] = _ss->Str(fn);
        Call(hook, 5, base, ret, false, SQErrorExit::kKept);
        for (SQInteger i = base; i < base + 5; i++) _stack[i].Null();
        _top = base;
        _lasterror = saved;
        _errstate = state;
    }
    _inhook = false;
}

// ---- outers ---------------------------------------------------------------------------------

SQOuter::~SQOuter() {
    if (_owner) {
        SQOuter** pp = &_owner->_openouters;
        while (*pp) {
            if (*pp == this) {
                *pp = _next;
                break;
            }
            pp = &(*pp)->_next;
        }
    }
}

SQOuter* SQVM::FindOuter(SQInteger slot) {
    SQOuter** pp = &_openouters;
    while (*pp && (*pp)->_idx >= slot) {
        if ((*pp)->_idx == slot) return *pp;
        pp = &(*pp)->_next;
    }
    SQOuter* o = sq_new_gc(_ss, new SQOuter());
    o->_idx = slot;
    o->_valptr = &_stack[slot];
    o->_owner = this;
    o->_next = *pp;
    *pp = o;
    return o;
}

void SQVM::CloseOuters(SQInteger fromslot) {
    while (_openouters && _openouters->_idx >= fromslot) {
        SQOuter* o = _openouters;
        _openouters = o->_next;
        o->_value = *o->_valptr;
        o->_valptr = &o->_value;
        o->_owner = nullptr;
        o->_next = nullptr;
    }
}

// ---- frames and calls -----------------------------------------------------------------------

// Binds the arguments at stack[stackbase..stackbase+nargs) to the closure's parameters and
// pushes its frame (or, for a generator function, packs the frame into a new generator).
void SQVM::StartScriptFrame(SQClosure* c, SQInteger nargs, SQInteger stackbase, SQInteger target, bool root,
                            SQObjectPtr* genout) {
    SQFunctionProto* p = c->Proto();
    SQInteger nparams = p->NParams();
    EnsureStack(stackbase + p->_stacksize + (nargs > p->_stacksize ? nargs : 0) + 1);
    if (p->_varparams) {
        if (nargs < nparams) RaiseF("wrong number of parameters");
        SQArray* va = sq_newarray_obj(_ss, 0);
        SQObjectPtr vaobj(OT_ARRAY, va);
        for (SQInteger i = nparams; i < nargs; i++) {
            va->Append(_stack[stackbase + i]);
            _stack[stackbase + i].Null();
        }
        _stack[stackbase + nparams] = vaobj;
    } else if (nargs != nparams) {
        SQInteger ndef = (SQInteger)c->_defaultparams.size();
        if (nargs < nparams && nargs >= nparams - ndef) {
            for (SQInteger i = nargs; i < nparams; i++)
                _stack[stackbase + i] = c->_defaultparams[(size_t)(i - (nparams - ndef))];
        } else {
            RaiseF("wrong number of parameters");
        }
    }
    // A bound environment that has died leaves `this` null.
    if (c->_env._type == OT_WEAKREF) _stack[stackbase] = _weakref(c->_env)->_obj;
    if (p->_bgenerator) {
        SQGenerator* g = sq_new_gc(_ss, new SQGenerator());
        *genout = SQObjectPtr(OT_GENERATOR, g);
        g->_closure = SQObjectPtr(OT_CLOSURE, c);
        g->_stack.resize((size_t)p->_stacksize);
        for (SQInteger i = 0; i < p->_stacksize; i++) g->_stack[(size_t)i] = std::move(_stack[stackbase + i]);
        for (SQInteger i = p->_stacksize; i < nargs; i++) _stack[stackbase + i].Null();
        g->_ip = p->_instructions.data();
        g->_state = eSuspended;
        return;
    }
    SQInteger prevtop = _top;
    SQInteger prevbase = _stackbase;
    SQCallInfo* ci = PushFrame();
    ci->_closure = SQObjectPtr(OT_CLOSURE, c);
    ci->_ip = p->_instructions.data();
    ci->_literals = p->_literals.data();
    ci->_prevstkbase = prevbase;
    ci->_prevtop = prevtop;
    ci->_target = target;
    ci->_root = root;
    _stackbase = stackbase;
    _top = stackbase + p->_stacksize;
    if (HasHook()) CallDebugHook('c');
}

// `return f(...)`: the callee's frame replaces the current one (which then no longer shows in
// the call stack), so tail recursion runs in constant space. Frames that must stay (generators,
// constructors, frames inside a try, a debug hook watching) and calls that would fail make an
// ordinary call instead (returns false).
bool SQVM::TailCall(SQInteger calleereg, SQInteger argreg, SQInteger nargs) {
    SQCallInfo* ci = _ci;
    SQInteger base = _stackbase;
    const SQObjectPtr& callee = _stack[base + calleereg];
    if (callee._type != OT_CLOSURE || ci->_generator || ci->_ctor || ci->_etraps != 0 || HasHook() || argreg < 1)
        return false;
    SQClosure* c = _closure(callee);
    SQFunctionProto* p = c->Proto();
    SQInteger nparams = p->NParams();
    bool argsok = p->_varparams ? nargs >= nparams
                                : nargs == nparams ||
                                      (nargs < nparams && nargs >= nparams - (SQInteger)c->_defaultparams.size());
    if (p->_bgenerator || !argsok || base + p->_stacksize + nargs + 1 > _stacklimit) return false;
    SQObjectPtr keep(callee);
    if (_openouters && _openouters->_idx >= base) CloseOuters(base);
    for (SQInteger n = 0; n < nargs; n++) _stack[base + n] = std::move(_stack[base + argreg + n]);
    for (SQInteger n = base + nargs; n < _top; n++) _stack[n].Null();
    SQInteger target = ci->_target;
    bool root = ci->_root, raiseerror = ci->_raiseerror;
    SQErrorExit exit = ci->_exit;
    _stackbase = ci->_prevstkbase;
    _top = ci->_prevtop;
    PopFrame();
    StartScriptFrame(c, nargs, base, target, root, nullptr);
    _ci->_raiseerror = raiseerror;
    _ci->_exit = exit;
    return true;
}

void SQVM::ResumeGenerator(SQGenerator* g, SQInteger target) {
    if (g->_state == eDead) RaiseF("resuming dead generator");
    if (g->_state == eRunning) RaiseF("resuming active generator");
    SQClosure* c = _closure(g->_closure);
    SQFunctionProto* p = c->Proto();
    SQInteger newbase = _top;
    EnsureStack(newbase + p->_stacksize + 1);
    SQInteger prevtop = _top;
    SQInteger prevbase = _stackbase;
    SQCallInfo* ci = PushFrame();
    ci->_closure = g->_closure;
    ci->_ip = g->_ip;
    ci->_literals = p->_literals.data();
    ci->_prevstkbase = prevbase;
    ci->_prevtop = prevtop;
    ci->_target = target;
    ci->_generator.Set(g);
    for (size_t i = 0; i < g->_stack.size(); i++) _stack[newbase + (SQInteger)i] = std::move(g->_stack[i]);
    for (auto& t : g->_etraps) {
        SQExceptionTrap nt = t;
        nt._stackbase += newbase;
        nt._stacksize += newbase;
        nt._ciidx = _ncalls - 1;
        _etraps.push_back(nt);
    }
    ci->_etraps = (SQInteger)g->_etraps.size();
    g->_etraps.clear();
    g->_state = eRunning;
    _stackbase = newbase;
    _top = newbase + p->_stacksize;
}

void SQVM::LeaveFrame() {
    SQCallInfo* ci = _ci;
    if (_openouters && _openouters->_idx >= _stackbase) CloseOuters(_stackbase);
    for (SQInteger i = 0; i < ci->_etraps; i++) _etraps.pop_back();
    if (ci->_generator) {
        ci->_generator->_state = eDead;
        ci->_generator->_stack.clear();
    }
    sq_scrub(_stack + _stackbase, _stack + _top);
    _stackbase = ci->_prevstkbase;
    _top = ci->_prevtop;
    PopFrame();
}

void SQVM::PopGeneratorFrame(SQCallInfo& f) {
    SQObject fn = f._closure;
    SQGenerator* g = f._generator.Get();
    _ci = _ncalls ? &_callsstack[_ncalls - 1] : nullptr;
    if (--g->_uiRef == 0) sq_destroyobject(g);
    sq_release_raw(fn);
}

// Out of line, so the instruction loop keeps its own code as it is.
__attribute__((noinline)) void SQVM::LeaveFramesTo(SQInteger ncalls) {
    KeptError kept(this);
    while (_ncalls > ncalls) LeaveFrame();
}

__attribute__((noinline)) SQExceptionTrap SQVM::CatchAtTrap() {
    KeptError kept(this);
    const SQExceptionTrap t = _etraps.back();
    while (_ncalls - 1 > t._ciidx) LeaveFrame();
    _etraps.pop_back();
    _ci->_etraps--;
    _stackbase = t._stackbase;
    for (SQInteger n = t._stacksize; n < _top; n++) _stack[n].Null();
    _top = t._stacksize;
    CloseOuters(_stackbase + t._extarget);
    _stack[_stackbase + t._extarget] = kept.err;
    return t;
}

static bool sq_checktypes(SQVM* v, SQNativeClosure* nc, SQInteger nargs, SQInteger stackbase) {
    if (nc->_nparamscheck != 0) {
        if ((nc->_nparamscheck > 0 && nargs != nc->_nparamscheck) ||
            (nc->_nparamscheck < 0 && nargs < -nc->_nparamscheck))
            v->RaiseF("wrong number of parameters");
    }
    SQInteger n = (SQInteger)nc->_typecheck.size();
    for (SQInteger i = 0; i < n && i < nargs; i++) {
        SQInteger mask = nc->_typecheck[(size_t)i];
        if (mask == -1) continue;
        SQObjectType t = v->_stack[stackbase + i]._type;
        if (!(_RAW_TYPE((SQInteger)t) & mask)) v->RaiseParamType(i, mask, t);
    }
    return true;
}

bool SQVM::CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                      bool& suspend, SQErrorExit exit) {
    suspend = false;
    sq_checktypes(this, nc, nargs, stackbase);
    SQInteger nouters = (SQInteger)nc->_outervalues.size();
    EnsureStack(stackbase + nargs + nouters + 20);
    for (SQInteger i = 0; i < nouters; i++) _stack[stackbase + nargs + i] = nc->_outervalues[(size_t)i];
    // A bound environment that has died leaves `this` null.
    if (nc->_env._type == OT_WEAKREF) _stack[stackbase] = _weakref(nc->_env)->_obj;
    SQInteger prevtop = _top;
    SQInteger prevbase = _stackbase;
    SQCallInfo* ci = PushFrame();
    ci->_closure = SQObjectPtr(OT_NATIVECLOSURE, nc);
    ci->_prevstkbase = prevbase;
    ci->_prevtop = prevtop;
    ci->_native = true;
    ci->_exit = exit;
    _stackbase = stackbase;
    _top = stackbase + nargs + nouters;
    SQObjectPtr keepalive(OT_NATIVECLOSURE, nc);
    // A native fails by returning an error; what its calls into the VM throw ends it the same way,
    // so its frame is always taken down here.
    SQInteger ret;
    try {
        ret = nc->_function(this);
        if (_budgeted) ChargeFrame();
    } catch (SQVMError&) {
        ret = SQ_ERROR;
    } catch (std::bad_alloc&) {
        ret = OutOfMemory();
    } catch (std::length_error&) {
        ret = OutOfMemory();
    }
    bool ok = true;
    if (ret == SQ_SUSPEND_FLAG) {
        suspend = true;
        out = _top > _stackbase ? _stack[_top - 1] : SQObjectPtr();
    } else if (ret < 0) {
        ok = false;
    } else if (ret > 0) {
        out = _top > _stackbase ? _stack[_top - 1] : SQObjectPtr();
    } else {
        out.Null();
    }
    for (SQInteger i = _stackbase; i < _top; i++) _stack[i].Null();
    for (SQInteger i = stackbase; i < stackbase + nargs; i++) _stack[i].Null();
    _stackbase = prevbase;
    _top = prevtop;
    PopFrame();
    // A failure kept by a call this native made, returned as it is: the way out ended at that
    // call's frame, above this one, and goes on from here.
    if (!ok && _errstate.keptat > _ncalls && !_errstate.handled) {
        _errstate.searched = false;
        _errstate.keptat = -1;
    }
    if (__builtin_expect(_ss->_failedcalldepth >= 0, 0)) {
        // This native's own calls run one level deeper, so a failed call it made is at its depth.
        const SQInteger depth = _ss->_nativedepth;
        // Raised anew after a call it made failed with an error the handler saw: passed on.
        if (!ok && !_errstate.handled && _ss->_failedcalldepth == depth) _errstate.passedon = true;
        if (_ss->_failedcalldepth >= depth) _ss->_failedcalldepth = -1;  // no longer open
    }
    if (!ok) throw SQVMError{};
    return true;
}

void SQVM::CallT(const SQObject& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out) {
    switch (func._type) {
        case OT_CLOSURE:
        case OT_NATIVECLOSURE:
        case OT_CLASS:
        case OT_TABLE:
        case OT_INSTANCE:
        case OT_USERDATA:
            // a script's call of a class or of a _call: the error is this run's to raise
            if (!Call(func, nargs, stackbase, out, false, SQErrorExit::kPassedOn)) throw SQVMError{};
            return;
        default:
            RaiseF("attempt to call '%s'", sq_typename(func._type));
    }
}

bool SQVM::CreateInstanceAndConstruct(SQClass* c, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                                      bool raiseerror, SQErrorExit exit) {
    SQObjectPtr inst(OT_INSTANCE, c->CreateInstance());
    if (c->_constructoridx >= 0) {
        SQObjectPtr ctor = c->_methods[(size_t)c->_constructoridx].val;
        _stack[stackbase] = inst;
        SQObjectPtr dummy;
        if (!Call(ctor, nargs, stackbase, dummy, raiseerror, exit)) return false;
    }
    // without a constructor, arguments are accepted and ignored
    out = inst;
    return true;
}

// Generic call from C++ (API, metamethods, natives). Never throws.
bool SQVM::Call(const SQObject& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                bool raiseerror, SQErrorExit exit) {
    SQObjectPtr f(func);
    try {
        switch (f._type) {
            case OT_CLOSURE:
                return Execute(f, nargs, stackbase, out, raiseerror, kExecCall, exit);
            case OT_NATIVECLOSURE: {
                CountStep();
                SQNativeNest nest(this, true);
                bool suspend = false;
                CallNative(_nativeclosure(f), nargs, stackbase, out, suspend, exit);
                return true;
            }
            case OT_CLASS:
                return CreateInstanceAndConstruct(_class(f), nargs, stackbase, out, raiseerror, exit);
            case OT_TABLE:
            case OT_INSTANCE:
            case OT_USERDATA: {
                SQObjectPtr mm;
                if (GetMetaMethod(f, MT_CALL, mm)) {
                    // _call receives the callee object as `this`, then the caller's `this` and arguments
                    EnsureStack(stackbase + nargs + 1);
                    for (SQInteger i = nargs; i > 0; i--) _stack[stackbase + i] = _stack[stackbase + i - 1];
                    _stack[stackbase] = f;
                    return Call(mm, nargs + 1, stackbase, out, raiseerror, exit);
                }
                RaiseF("attempt to call '%s'", sq_typename(f._type));
            }
            default:
                RaiseF("attempt to call '%s'", sq_typename(f._type));
        }
    } catch (SQVMError&) {
    } catch (std::bad_alloc&) {
        OutOfMemory();
    }
    HandleError(f._type == OT_NATIVECLOSURE ? ErrorSite::kNative : ErrorSite::kNotStarted, raiseerror);
    return false;
}

bool SQVM::GetMetaMethod(const SQObject& o, SQMetaMethod mm, SQObjectPtr& out) {
    switch (o._type) {
        case OT_TABLE:
        case OT_USERDATA: {
            SQTable* d = _delegable(o)->_delegate;
            if (!d) return false;
            return d->Get(_ss->_metamethodnames[mm], out);
        }
        case OT_INSTANCE: {
            const SQObjectPtr& m = _instance(o)->_class->_metamethods[mm];
            if (m._type == OT_NULL) return false;
            out = m;
            return true;
        }
        default:
            return false;
    }
}

// Calls a slot metamethod (_get, _set, _newslot, _delslot) with `this`, the key and, to store,
// the value. It runs as any metamethod does: a null error from _get or _set is "not found" and the
// caller goes on; any other error goes to the script that asked, with what the handler saw of it.
bool SQVM::CallSlotMetaMethod(const SQObject& mm, const SQObject& self, const SQObject& key, const SQObject* val,
                              SQObjectPtr& out) {
    Push(self);
    Push(key);
    if (val) Push(*val);
    return CallMetaMethod(mm, val ? 3 : 2, out);
}

// Calls mm with `this` and the nargs-1 values already pushed at the top of the stack.
bool SQVM::CallMetaMethod(const SQObject& mm, SQInteger nargs, SQObjectPtr& out) {
    SQInteger base = _top - nargs;
    SQInteger savedtop = _top;
    // The metamethod's own operations are the VM's; Call never throws, so _mmexit is put back.
    const SQErrorExit exit = _mmexit;
    _mmexit = SQErrorExit::kPassedOn;
    bool ok = Call(mm, nargs, base, out, false, exit);
    _mmexit = exit;
    for (SQInteger i = base; i < savedtop; i++) _stack[i].Null();
    _top = base;
    return ok;
}

// ---- object operations ----------------------------------------------------------------------

static inline void sq_deref(SQObjectPtr& o) {
    if (o._type == OT_WEAKREF) o = _weakref(o)->_obj;
}

bool SQVM::InvokeDefaultDelegate(const SQObject& self, const SQObject& key, SQObjectPtr& out) {
    SQTable* d = nullptr;
    switch (self._type) {
        case OT_NULL:
            return false;
        case OT_NATIVECLOSURE:
            d = _ss->DefaultDelegate(OT_CLOSURE);
            break;
        default:
            d = _ss->DefaultDelegate(self._type);
            break;
    }
    if (!d) return false;
    return d->Get(key, out);
}

// A key a table or userdata lacks is looked up in its delegate as a full get of its own: the
// slots along the delegate chain, then the table default delegate (where the innermost lookup
// ends), then each `_get` from the innermost delegate outwards, called on the object that
// delegates to it. A `_get` that throws null has not found the key.
bool SQVM::GetDelegated(const SQObject& self, SQTable* d, const SQObject& key, SQObjectPtr& out) {
    SQHash h = sq_hashkey(key);
    for (SQTable* t = d; t; t = t->_delegate) {
        SQTable::Entry* e = t->Find(key, h);
        if (e) {
            out = e->Val();
            sq_deref(out);
            return true;
        }
    }
    SQTable* tabledelegate = _ss->DefaultDelegate(OT_TABLE);
    if (tabledelegate && tabledelegate->Get(key, out)) return true;
    std::vector<std::pair<SQObjectPtr, SQObjectPtr>> getters;
    ChainMetaMethods(self, d, MT_GET, getters);
    for (size_t n = getters.size(); n-- > 0;) {
        if (CallSlotMetaMethod(getters[n].second, getters[n].first, key, nullptr, out)) return true;
        if (_lasterror._type != OT_NULL) throw SQVMError{};
    }
    return false;
}

// (this, metamethod) along a delegate chain, outermost first: each delegate's metamethod serves
// the object that delegates to it.
void SQVM::ChainMetaMethods(const SQObject& self, SQTable* d, SQMetaMethod mm,
                            std::vector<std::pair<SQObjectPtr, SQObjectPtr>>& out) {
    SQObjectPtr owner(self);
    for (SQTable* t = d; t; t = t->_delegate) {
        SQObjectPtr fn;
        if (t->Get(_ss->_metamethodnames[mm], fn)) out.emplace_back(owner, fn);
        owner = SQObjectPtr(OT_TABLE, t);
    }
}

// Setting a key a table or userdata lacks: the first delegate along the chain that has the key
// takes the value, else each `_set` from the innermost delegate outwards (throwing null: not
// handled).
bool SQVM::SetDelegated(const SQObject& self, SQTable* d, const SQObject& key, const SQObject& val) {
    for (SQTable* t = d; t; t = t->_delegate) {
        if (t->Set(key, val)) return true;
    }
    std::vector<std::pair<SQObjectPtr, SQObjectPtr>> setters;
    ChainMetaMethods(self, d, MT_SET, setters);
    for (size_t n = setters.size(); n-- > 0;) {
        SQObjectPtr dummy;
        if (CallSlotMetaMethod(setters[n].second, setters[n].first, key, &val, dummy)) return true;
        if (_lasterror._type != OT_NULL) throw SQVMError{};
    }
    return false;
}

bool SQVM::Get(const SQObject& self, const SQObject& key, SQObjectPtr& out, bool raw, bool rootfallback) {
    switch (self._type) {
        case OT_TABLE:
        case OT_USERDATA: {
            if (self._type == OT_TABLE) {
                SQTable::Entry* e = _table(self)->Find(key);
                if (e) {
                    out = e->Val();
                    sq_deref(out);
                    return true;
                }
            }
            if (raw) break;
            SQTable* d = _delegable(self)->_delegate;
            if (d) {
                if (GetDelegated(self, d, key, out)) return true;
                if (self._type == OT_USERDATA && InvokeDefaultDelegate(self, key, out)) return true;
            } else if (InvokeDefaultDelegate(self, key, out)) {
                return true;
            }
            if (rootfallback && _roottable._type == OT_TABLE && _table(_roottable)->Get(key, out)) {
                sq_deref(out);
                return true;
            }
            return false;
        }
        case OT_ARRAY:
            if (key._type == OT_INTEGER || key._type == OT_FLOAT) {
                if (_array(self)->Get(sq_toint(key), out)) {
                    sq_deref(out);
                    return true;
                }
                return false;
            }
            break;
        case OT_INSTANCE:
            if (_instance(self)->Get(key, out)) {
                sq_deref(out);
                return true;
            }
            break;
        case OT_CLASS:
            if (_class(self)->Get(key, out)) {
                sq_deref(out);
                return true;
            }
            break;
        case OT_STRING:
            if (key._type == OT_INTEGER || key._type == OT_FLOAT) {
                SQInteger i = sq_toint(key);
                SQString* s = _string(self);
                // a negative index is refused outright, never read outside the string
                if (i < 0 && !raw) RaiseF("index out of range");
                if (i < 0 || i >= s->_len) return false;
                out.SetInt((SQInteger)(signed char)s->_val[i]);
                return true;
            }
            break;
        default:
            break;
    }
    if (!raw) {
        SQObjectPtr mm;
        if (self._type == OT_INSTANCE && GetMetaMethod(self, MT_GET, mm)) {
            if (CallSlotMetaMethod(mm, self, key, nullptr, out)) return true;
            // `throw null` from _get means "no such member"
            if (_lasterror._type != OT_NULL) throw SQVMError{};
        }
        if (InvokeDefaultDelegate(self, key, out)) return true;
    }
    if (rootfallback && _roottable._type == OT_TABLE) {
        if (_table(_roottable)->Get(key, out)) {
            sq_deref(out);
            return true;
        }
    }
    return false;
}

bool SQVM::Set(const SQObject& self, const SQObject& key, const SQObject& val, bool rootfallback) {
    switch (self._type) {
        case OT_TABLE:
        case OT_USERDATA: {
            if (self._type == OT_TABLE && _table(self)->Set(key, val)) return true;
            SQTable* d = _delegable(self)->_delegate;
            if (d && SetDelegated(self, d, key, val)) return true;
            break;
        }
        case OT_ARRAY:
            if (key._type != OT_INTEGER && key._type != OT_FLOAT) RaiseIdx(key);
            if (_array(self)->Set(sq_toint(key), val)) return true;
            RaiseIdx(key);
        case OT_INSTANCE: {
            if (_instance(self)->Set(key, val)) return true;
            SQObjectPtr mm;
            if (GetMetaMethod(self, MT_SET, mm)) {
                SQObjectPtr dummy;
                if (CallSlotMetaMethod(mm, self, key, &val, dummy)) return true;
                if (_lasterror._type != OT_NULL) throw SQVMError{};
            }
            break;
        }
        default:
            // classes too: their slots change only through `<-`
            RaiseF("trying to set '%s'", sq_typename(self._type));
    }
    if (rootfallback && _roottable._type == OT_TABLE) {
        if (_table(_roottable)->Set(key, val)) return true;
    }
    return false;
}

void SQVM::NewSlot(const SQObject& self, const SQObject& key, const SQObject& val, bool bstatic) {
    if (key._type == OT_NULL) RaiseF("null cannot be used as index");
    switch (self._type) {
        case OT_TABLE: {
            SQObjectPtr mm;
            if (_table(self)->_delegate && !_table(self)->Find(key) && GetMetaMethod(self, MT_NEWSLOT, mm)) {
                SQObjectPtr dummy;
                if (!CallSlotMetaMethod(mm, self, key, &val, dummy)) throw SQVMError{};
                return;
            }
            _table(self)->NewSlot(key, val);
            return;
        }
        case OT_INSTANCE: {
            SQObjectPtr mm;
            if (!GetMetaMethod(self, MT_NEWSLOT, mm)) RaiseF("class instances do not support the new slot operator");
            SQObjectPtr dummy;
            if (!CallSlotMetaMethod(mm, self, key, &val, dummy)) throw SQVMError{};
            return;
        }
        case OT_CLASS:
            if (!_class(self)->NewSlot(_ss, key, val, bstatic))
                RaiseF("trying to modify a class that has already been instantiated");
            return;
        default:
            RaiseF("indexing %s with %s", sq_typename(self._type), sq_typename(key._type));
    }
}

void SQVM::NewSlotA(const SQObject& self, const SQObject& key, const SQObject& val, const SQObject& attrs,
                    bool bstatic, bool raw) {
    if (self._type != OT_CLASS) RaiseF("object must be a class");
    SQClass* c = _class(self);
    if (!raw) {
        const SQObjectPtr& mm = c->_metamethods[MT_NEWMEMBER];
        if (mm._type != OT_NULL) {
            Push(self);
            Push(key);
            Push(val);
            Push(attrs);
            Push(SQObjectPtr::Bool(bstatic));
            SQObjectPtr dummy;
            if (!CallMetaMethod(mm, 5, dummy)) throw SQVMError{};
            return;
        }
    }
    NewSlot(self, key, val, bstatic);
    if (attrs._type != OT_NULL) c->SetAttributes(key, attrs);
}

void SQVM::DeleteSlot(const SQObject& self, const SQObject& key, SQObjectPtr& out) {
    switch (self._type) {
        case OT_TABLE:
        case OT_USERDATA: {
            SQObjectPtr mm;
            if (GetMetaMethod(self, MT_DELSLOT, mm)) {
                if (!CallSlotMetaMethod(mm, self, key, nullptr, out)) throw SQVMError{};
                return;
            }
            if (self._type == OT_TABLE) {
                if (!_table(self)->Remove(key, &out)) RaiseIdx(key);
                return;
            }
            RaiseF("cannot delete a slot from %s", sq_typename(self._type));
        }
        case OT_INSTANCE: {
            SQObjectPtr mm;
            if (!GetMetaMethod(self, MT_DELSLOT, mm)) RaiseF("cannot delete a slot from instance");
            if (!CallSlotMetaMethod(mm, self, key, nullptr, out)) throw SQVMError{};
            return;
        }
        default:
            RaiseF("attempt to delete a slot from a %s", sq_typename(self._type));
    }
}

static void sq_floattostr(SQFloat f, char* buf, size_t n) {
    snprintf(buf, n, "%g", (double)f);
}

void SQVM::ToString(const SQObject& o, SQObjectPtr& out) {
    char buf[64];
    switch (o._type) {
        case OT_STRING:
            out = o;
            return;
        case OT_INTEGER:
            snprintf(buf, sizeof(buf), "%d", (int)o._unVal.nInteger);
            break;
        case OT_FLOAT:
            sq_floattostr(o._unVal.fFloat, buf, sizeof(buf));
            break;
        case OT_BOOL:
            out = _ss->Str(o._unVal.nInteger ? "true" : "false");
            return;
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE: {
            SQObjectPtr mm;
            if (GetMetaMethod(o, MT_TOSTRING, mm)) {
                Push(o);
                if (!CallMetaMethod(mm, 1, out)) throw SQVMError{};
                if (out._type == OT_STRING) return;
            }
            [[fallthrough]];
        }
        default:
            // everything else, null included, shows its type and its payload as an address
            snprintf(buf, sizeof(buf), "(%s : 0x%08" PRIXPTR ")", sq_typename(o._type),
                     (uintptr_t)o._unVal.pRefCounted);
            break;
    }
    out = _ss->Str(buf);
}

// Text of a number for concatenation, written into buf (no intermediate string is interned).
static bool sq_numbertext(const SQObject& o, char* buf, size_t n, SQInteger& len) {
    int r;
    if (o._type == OT_INTEGER)
        r = snprintf(buf, n, "%d", (int)o._unVal.nInteger);
    else if (o._type == OT_FLOAT)
        r = snprintf(buf, n, "%g", (double)o._unVal.fFloat);
    else
        return false;
    len = r < 0 ? 0 : (r >= (int)n ? (SQInteger)n - 1 : r);
    return true;
}

void SQVM::StringCat(const SQObject& a, const SQObject& b, SQObjectPtr& out) {
    char na[64], nb[64];
    SQObjectPtr sa, sb;
    const char* pa;
    const char* pb;
    SQInteger la, lb;
    if (sq_numbertext(a, na, sizeof(na), la)) {
        pa = na;
    } else {
        ToString(a, sa);
        pa = _string(sa)->_val;
        la = _string(sa)->_len;
    }
    if (sq_numbertext(b, nb, sizeof(nb), lb)) {
        pb = nb;
    } else {
        ToString(b, sb);
        pb = _string(sb)->_val;
        lb = _string(sb)->_len;
    }
    sq_checkstringlength(_ss, (int64_t)la + lb);
    if (_budgeted) ChargeSteps(((int64_t)la + lb) / SQSharedState::kBudgetBytesPerStep);
    out = sq_strobj(_ss->_strings.Concat(pa, la, pb, lb));
}

void SQVM::TypeOf(const SQObject& o, SQObjectPtr& out) {
    SQObjectPtr mm;
    if ((o._type == OT_TABLE || o._type == OT_INSTANCE || o._type == OT_USERDATA) &&
        GetMetaMethod(o, MT_TYPEOF, mm)) {
        Push(o);
        if (!CallMetaMethod(mm, 1, out)) throw SQVMError{};
        return;
    }
    out = _ss->Str(sq_typename(o._type));
}

static const char kArithChar[] = {'+', '-', '*', '/', '%'};

void SQVM::Arith(int op, SQObjectPtr& out, const SQObject& a, const SQObject& b) {
    SQObjectType ta = a._type, tb = b._type;
    if (ta == OT_INTEGER && tb == OT_INTEGER) {
        uint32_t x = (uint32_t)a._unVal.nInteger, y = (uint32_t)b._unVal.nInteger;
        SQInteger r;
        switch (op) {
            case 0:
                r = (SQInteger)(x + y);
                break;
            case 1:
                r = (SQInteger)(x - y);
                break;
            case 2:
                r = (SQInteger)(x * y);
                break;
            case 3:
                if (y == 0) RaiseF("division by zero");
                if (a._unVal.nInteger == INT32_MIN && b._unVal.nInteger == -1)
                    r = INT32_MIN;
                else
                    r = a._unVal.nInteger / b._unVal.nInteger;
                break;
            default:
                if (y == 0) RaiseF("division by zero");
                if (b._unVal.nInteger == -1)
                    r = 0;
                else
                    r = a._unVal.nInteger % b._unVal.nInteger;
                break;
        }
        out.SetInt(r);
        return;
    }
    if ((ta & SQOBJECT_NUMERIC) && (tb & SQOBJECT_NUMERIC)) {
        SQFloat x = sq_tofloat(a), y = sq_tofloat(b), r;
        switch (op) {
            case 0:
                r = x + y;
                break;
            case 1:
                r = x - y;
                break;
            case 2:
                r = x * y;
                break;
            case 3:
                r = x / y;
                break;
            default:
                r = fmodf(x, y);
                break;
        }
        out.SetFloat(r);
        return;
    }
    if (op == 0 && (ta == OT_STRING || tb == OT_STRING)) {
        StringCat(a, b, out);
        return;
    }
    SQObjectPtr mm;
    static const SQMetaMethod mms[] = {MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO};
    if ((ta == OT_TABLE || ta == OT_INSTANCE || ta == OT_USERDATA) && GetMetaMethod(a, mms[op], mm)) {
        Push(a);
        Push(b);
        if (!CallMetaMethod(mm, 2, out)) throw SQVMError{};
        return;
    }
    RaiseF("arith op %c on between '%s' and '%s'", kArithChar[op], sq_typename(ta), sq_typename(tb));
}

void SQVM::BitwiseOp(int kind, SQObjectPtr& out, const SQObject& a, const SQObject& b) {
    if (a._type != OT_INTEGER || b._type != OT_INTEGER)
        RaiseF("bitwise op between '%s' and '%s'", sq_typename(a._type), sq_typename(b._type));
    uint32_t x = (uint32_t)a._unVal.nInteger, y = (uint32_t)b._unVal.nInteger;
    SQInteger r;
    switch (kind) {
        case BW_AND:
            r = (SQInteger)(x & y);
            break;
        case BW_OR:
            r = (SQInteger)(x | y);
            break;
        case BW_XOR:
            r = (SQInteger)(x ^ y);
            break;
        case BW_SHL:
            r = (SQInteger)(x << (y & 31));
            break;
        case BW_SHR:
            r = a._unVal.nInteger >> (y & 31);
            break;
        default:
            r = (SQInteger)(x >> (y & 31));
            break;
    }
    out.SetInt(r);
}

void SQVM::Negate(SQObjectPtr& out, const SQObject& a) {
    switch (a._type) {
        case OT_INTEGER:
            out.SetInt((SQInteger)(0u - (uint32_t)a._unVal.nInteger));
            return;
        case OT_FLOAT:
            out.SetFloat(-a._unVal.fFloat);
            return;
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE: {
            SQObjectPtr mm;
            if (GetMetaMethod(a, MT_UNM, mm)) {
                Push(a);
                if (!CallMetaMethod(mm, 1, out)) throw SQVMError{};
                return;
            }
            break;
        }
        default:
            break;
    }
    RaiseF("attempt to negate a %s", sq_typename(a._type));
}

bool SQVM::IsEqual(const SQObject& a, const SQObject& b) {
    if (a._type == b._type) return a._unVal.raw == b._unVal.raw;
    if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) return sq_tofloat(a) == sq_tofloat(b);
    return false;
}

// The three-way order of 3.0: the same value (raw payload) is 0 without asking `_cmp`; other
// reference values without `_cmp` are ordered by address; null is below everything.
SQInteger SQVM::Compare(const SQObject& a, const SQObject& b) {
    SQObjectType ta = a._type, tb = b._type;
    if (ta == tb) {
        if (a._unVal.raw == b._unVal.raw) return 0;
        switch (ta) {
            case OT_INTEGER:
            case OT_BOOL:
                return a._unVal.nInteger < b._unVal.nInteger ? -1 : 1;
            case OT_FLOAT:
                return a._unVal.fFloat < b._unVal.fFloat ? -1 : 1;
            case OT_STRING: {
                // C string order: the text ends at the first NUL
                int r = strcmp(_string(a)->_val, _string(b)->_val);
                return r < 0 ? -1 : (r > 0 ? 1 : 0);
            }
            case OT_TABLE:
            case OT_INSTANCE:
            case OT_USERDATA: {
                SQObjectPtr mm;
                if (GetMetaMethod(a, MT_CMP, mm)) {
                    Push(a);
                    Push(b);
                    SQObjectPtr res;
                    if (!CallMetaMethod(mm, 2, res)) throw SQVMError{};
                    if (res._type != OT_INTEGER) RaiseF("_cmp must return an integer");
                    return res._unVal.nInteger < 0 ? -1 : (res._unVal.nInteger > 0 ? 1 : 0);
                }
                break;
            }
            default:
                break;
        }
        return (uintptr_t)a._unVal.pRefCounted < (uintptr_t)b._unVal.pRefCounted ? -1 : 1;
    }
    if ((ta & SQOBJECT_NUMERIC) && (tb & SQOBJECT_NUMERIC)) return sq_numcmp(a, b);
    if (ta == OT_NULL) return -1;
    if (tb == OT_NULL) return 1;
    RaiseCompare(a, b);
}

bool SQVM::InstanceOf(const SQObject& a, const SQObject& b) {
    if (b._type != OT_CLASS)
        RaiseF("cannot apply instanceof between a %s and a %s", sq_typename(b._type), sq_typename(a._type));
    if (a._type != OT_INSTANCE) return false;
    return _instance(a)->InstanceOf(_class(b));
}

// A table or instance copy hears of its origin through `_cloned`.
void SQVM::CallCloned(const SQObject& self, const SQObjectPtr& out) {
    SQObjectPtr mm;
    if (!GetMetaMethod(out, MT_CLONED, mm)) return;
    Push(out);
    Push(self);
    SQObjectPtr dummy;
    if (!CallMetaMethod(mm, 2, dummy)) throw SQVMError{};
}

void SQVM::Clone(const SQObject& self, SQObjectPtr& out) {
    if (_budgeted) {
        // a table's copy is made with all its slots and walks them, its keys or not
        ChargeSteps(self._type == OT_TABLE ? _table(self)->_numnodes / SQSharedState::kBudgetSlotsPerStep
                                           : sq_budgetsteps(self));
    }
    switch (self._type) {
        case OT_TABLE: {
            out = SQObjectPtr(OT_TABLE, _table(self)->Clone(_ss));
            CallCloned(self, out);
            return;
        }
        case OT_ARRAY: {
            SQArray* a = sq_newarray_obj(_ss, 0);
            out = SQObjectPtr(OT_ARRAY, a);
            a->_values = _array(self)->_values;
            return;
        }
        case OT_INSTANCE: {
            out = SQObjectPtr(OT_INSTANCE, _instance(self)->Clone(_ss));
            CallCloned(self, out);
            return;
        }
        default:
            RaiseF("cloning a %s", sq_typename(self._type));
    }
}

void SQVM::CreateClass(SQObjectPtr& out, const SQObject& base, const SQObject& attrs) {
    SQClass* b = nullptr;
    if (base._type != OT_NULL) {
        if (base._type != OT_CLASS) RaiseF("trying to inherit from a %s", sq_typename(base._type));
        b = _class(base);
    }
    SQClass* c = sq_new_gc(_ss, new SQClass(_ss, b));
    out = SQObjectPtr(OT_CLASS, c);
    if (attrs._type != OT_NULL) c->_attributes = attrs;
    // `_inherited` runs on the new class with its attributes. The class is made whatever the hook
    // does, so an error raised inside it is dropped.
    if (b && b->_metamethods[MT_INHERITED]._type != OT_NULL) {
        Push(out);
        Push(c->_attributes);
        SQObjectPtr dummy;
        SQObjectPtr mm = b->_metamethods[MT_INHERITED];
        SQInteger stackbase = _top - 2;
        bool ok = Call(mm, 2, stackbase, dummy, false, SQErrorExit::kKept);
        for (SQInteger i = stackbase; i < stackbase + 2; i++) _stack[i].Null();
        _top = stackbase;
        if (!ok) {
            _lasterror.Null();
            MarkErrorUnhandled();
        }
    }
}

void SQVM::ChargeSlotsPassed(const SQTable* t, SQInteger from, SQInteger next) {
    // a few slots between keys are the loop's own work; a sparse table's thousands are not
    int64_t passed = (next < 0 ? t->_numnodes : next - 1) - (from < 0 ? 0 : from);
    if (passed >= SQSharedState::kBudgetSlotsPerStep)
        ChargeSteps(passed / SQSharedState::kBudgetSlotsPerStep);
}

// One step of foreach. Returns 0 at the end, 1 with key/val set, 2 when a generator was resumed
// (its frame is now running and will deliver the value).
SQInteger SQVM::ForeachNext(SQObjectPtr& container, SQObjectPtr& key, SQObjectPtr& val, SQObjectPtr& iter) {
    switch (container._type) {
        case OT_TABLE: {
            SQInteger pos = iter._type == OT_INTEGER ? _integer(iter) : 0;
            SQInteger n = _table(container)->Next(pos, key, val);
            if (_budgeted) ChargeSlotsPassed(_table(container), pos, n);
            if (n < 0) return 0;
            sq_deref(val);
            iter.SetInt(n);
            return 1;
        }
        case OT_ARRAY: {
            SQInteger i = iter._type == OT_INTEGER ? _integer(iter) : 0;
            if (i >= _array(container)->Size()) return 0;
            key.SetInt(i);
            val = _array(container)->_values[(size_t)i];
            sq_deref(val);
            iter.SetInt(i + 1);
            return 1;
        }
        case OT_STRING: {
            SQInteger i = iter._type == OT_INTEGER ? _integer(iter) : 0;
            if (i >= _string(container)->_len) return 0;
            key.SetInt(i);
            val.SetInt((SQInteger)(signed char)_string(container)->_val[i]);
            iter.SetInt(i + 1);
            return 1;
        }
        case OT_CLASS: {
            SQInteger pos = iter._type == OT_INTEGER ? _integer(iter) : 0;
            SQObjectPtr idx;
            SQInteger n = _class(container)->_members->Next(pos, key, idx);
            if (_budgeted) ChargeSlotsPassed(_class(container)->_members, pos, n);
            if (n < 0) return 0;
            _class(container)->Get(key, val);
            iter.SetInt(n);
            return 1;
        }
        case OT_GENERATOR: {
            if (_generator(container)->_state == eDead) return 0;
            SQInteger i = iter._type == OT_INTEGER ? _integer(iter) : 0;
            key.SetInt(i);
            iter.SetInt(i + 1);
            return 2;
        }
        default:
            break;
    }
    if (container._type == OT_INSTANCE || container._type == OT_USERDATA) {
        SQObjectPtr mm;
        if (GetMetaMethod(container, MT_NEXTI, mm)) {
            Push(container);
            Push(iter);
            SQObjectPtr next;
            if (!CallMetaMethod(mm, 2, next)) throw SQVMError{};
            if (next._type == OT_NULL) return 0;
            iter = next;
            key = next;
            if (!Get(container, next, val, false, false)) RaiseF("_nexti returned an invalid idx");
            return 1;
        }
        if (container._type == OT_INSTANCE) RaiseF("_nexti failed");
        RaiseF("cannot iterate %s", sq_typename(container._type));
    }
    RaiseF("cannot iterate %s", sq_typename(container._type));
}
