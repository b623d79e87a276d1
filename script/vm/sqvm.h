// A thread of execution: the value stack, call frames and the interpreter.
#pragma once

#include "sqstate.h"

#define SQ_SUSPEND_FLAG -666
#define SQ_STACK_LIMIT (1 << 20)

struct SQVMError {};  // thrown inside the VM; the error value is in SQVM::_lasterror

// What the code that started a frame from C++ does with an error leaving it. The VM's own starters
// give it, as it is, to the frame below: the dispatch of metamethods, constructors and `_call`, and
// the library natives that return their callback's error (`call`, `acall`, `pcall`, `pacall`,
// `map`, `apply`, `filter`, `reduce`). `sort` gives a string on and makes its own error of any
// other value. Every other starter may keep the error or replace it: a host's native, an API
// function that runs a metamethod for a host (`sq_get`, `sq_tostring`, ...), the error handler's
// own run, the debug hook, `_inherited`.
enum class SQErrorExit : uint8_t { kPassedOn, kStringPassedOn, kKept };

// The generator a frame runs, counted: while it runs, a script may clear every other reference to
// it (the register it was resumed from can be a local a closure writes), and it lives on until its
// frame is done with it. A pointer, not a value, so a frame stays 64 bytes.
class SQFrameGenerator {
public:
    SQFrameGenerator() = default;
    SQFrameGenerator(const SQFrameGenerator&) = delete;
    SQFrameGenerator& operator=(const SQFrameGenerator&) = delete;
    ~SQFrameGenerator() { Reset(); }
    void Set(SQGenerator* g) {
        g->_uiRef++;
        Reset();
        _g = g;
    }
    void Reset() {
        if (SQGenerator* g = _g) {
            _g = nullptr;
            if (--g->_uiRef == 0) sq_destroyobject(g);
        }
    }
    // The frame lets go of the generator; the result holds it instead.
    SQObjectPtr Take() {
        SQObjectPtr r;
        if (_g) {
            r = SQObjectPtr(OT_GENERATOR, _g);
            Reset();
        }
        return r;
    }
    SQGenerator* Get() const { return _g; }
    SQGenerator* operator->() const { return _g; }
    explicit operator bool() const { return _g != nullptr; }

private:
    SQGenerator* _g = nullptr;
};

struct SQCallInfo {
    const SQInstruction* _ip = nullptr;
    SQObjectPtr* _literals = nullptr;
    SQObjectPtr _closure;
    SQFrameGenerator _generator{};
    SQInteger _prevstkbase = 0;
    SQInteger _prevtop = 0;
    SQInteger _target = -1;  // caller register that receives the result
    SQInteger _etraps = 0;
    bool _root = false;  // returning from this frame leaves the interpreter loop
    bool _raiseerror = false;  // a root frame's run gives the errors leaving it to the handler
    // A root or native frame: what its starter does with an error leaving it (frames the loop starts
    // return it to their caller).
    SQErrorExit _exit = SQErrorExit::kPassedOn;
    bool _native = false;
    bool _ctor = false;  // a constructor call: the caller's target already holds the instance
};
static_assert(sizeof(SQCallInfo) == 64, "a frame is 64 bytes");

// Memory of a value stack or of call frames: grows on demand to a new address whose pages alias
// the old range's, so references into the old range stay valid (see Grow).
struct SQStackMem {
    struct Seg {
        size_t off, len;
    };
    char* _base = nullptr;
    size_t _size = 0;
    size_t _at = 0;  // offset of the array's start (an array growing down ends there)
    std::vector<Seg> _segs;  // shared segments making up the current range
    std::vector<std::pair<char*, size_t>> _maps;  // ranges mapped by growth, unmapped with the thread
    void Grow(size_t size, bool down);
    void Release();
};

// Call frames grow down in memory: frame n is _end[-1 - n].
struct SQFrames {
    SQCallInfo* _end = nullptr;
    SQCallInfo& operator[](SQInteger n) const { return _end[-1 - n]; }
    SQInteger IndexOf(const SQCallInfo* ci) const { return (SQInteger)(_end - ci) - 1; }
    bool operator==(std::nullptr_t) const { return _end == nullptr; }
};

struct SQVM : SQRefCounted {
    SQSharedState* _ss;
    // Value stack: grown on demand (slots are initialised lazily up to _stackinit); references
    // into it stay valid across calls and growth.
    SQObjectPtr* _stack = nullptr;
    SQInteger _stackinit = 0;
    SQInteger _stackcap = 0;
    SQInteger _stacklimit = 0;
    SQInteger _top = 0;
    SQInteger _stackbase = 0;
    // Call frames, grown on demand like the value stack; _callsroom frames fit without growing
    // or passing the limit.
    SQFrames _callsstack;
    SQInteger _ncalls = 0;
    SQInteger _callscap = 0;
    SQInteger _callslimit = 0;
    SQInteger _callsroom = 0;
    SQStackMem _stackmem, _callsmem;
    char* _window = nullptr;  // the first page of the stack and frames
    SQCallInfo* _ci = nullptr;  // current frame or null
    std::vector<SQExceptionTrap> _etraps;
    SQOuter* _openouters = nullptr;
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    SQObjectPtr _errorhandler;
    SQObjectPtr _debughook;
    SQDEBUGHOOK _nativedebughook = nullptr;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0;  // this thread's nested loops and native calls (suspending needs 1)
    SQInteger _suspended = 0;
    bool _suspended_root = false;
    SQInteger _suspended_target = -1;
    bool _suspended_hasret = false;
    // What the starter of the metamethods the current object operation runs does with their
    // errors: kKept while an API function runs the operation for a host (HostOperation), whose
    // failure is the host's to drop or return; the VM's own operations pass them on.
    SQErrorExit _mmexit = SQErrorExit::kPassedOn;
    // The shared state's step budget (sqx_setstepbudget), drawn on by every thread of the state.
    bool _budgeted = _ss->_budgeted;
    void CountStep() {
        if (_budgeted) ChargeSteps(1);
    }
    // Charges steps for work that grows with a size; raises once the budget is gone.
    void ChargeSteps(int64_t steps) {
        _ss->_stepbudget -= steps;
        if (_ss->_stepbudget <= 0) RaiseBudgetExceeded();
    }
    // Raises unless the budget could pay steps, spending none: a native that makes a result sized
    // by an argument checks it before making it, and ChargeFrame then pays for it.
    void AffordSteps(int64_t steps) {
        if (_ss->_stepbudget - steps <= 0) RaiseBudgetExceeded();
    }
    void ChargeFrame();  // a native's frame, by the sizes of the values on it
    // foreach's walk over a table's empty slots, from `from` to the key found before `next` (the
    // end when next < 0)
    void ChargeSlotsPassed(const SQTable* t, SQInteger from, SQInteger next);
    [[noreturn]] void RaiseBudgetExceeded();
    bool _inhook = false;
    // kept by HookChanged, so the call and return paths test one byte
    bool _hooked = false;
    bool HasHook() const { return _hooked; }
    void HookChanged() { _hooked = _nativedebughook || _debughook._type != OT_NULL; }
    SQObjectPtr _temp;

    explicit SQVM(SQSharedState* ss);
    ~SQVM() override;
    SQObjectType GetType() const override { return OT_THREAD; }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    void Finalize();
    void DropFrames();

    // Stack helpers for the API.
    void EnsureStack(SQInteger n) {
        if (n > _stackinit) GrowStack(n);
    }
    void GrowStack(SQInteger n);
    void Push(const SQObject& o) {
        EnsureStack(_top + 1);
        _stack[_top++] = o;
    }
    void Pop() { _stack[--_top].Null(); }
    void Pop(SQInteger n) {
        for (SQInteger i = 0; i < n; i++) _stack[--_top].Null();
    }
    SQObjectPtr& Top() { return _stack[_top - 1]; }
    SQObjectPtr& PtrAt(SQInteger idx) { return idx >= 0 ? _stack[_stackbase + idx - 1] : _stack[_top + idx]; }
    SQInteger AbsIdx(SQInteger idx) const { return idx >= 0 ? idx : (_top - _stackbase) + idx + 1; }

    // Errors: set _lasterror and throw SQVMError.
    SQInteger OutOfMemory();  // sets the error "out of memory"; returns SQ_ERROR
    [[noreturn]] void Raise(const SQObject& e);
    [[noreturn]] void RaiseF(const char* fmt, ...);
    [[noreturn]] void RaiseIdx(const SQObject& key);
    [[noreturn]] void RaiseCompare(const SQObject& a, const SQObject& b);
    [[noreturn]] void RaiseParamType(SQInteger nparam, SQInteger typemask, SQObjectType got);

    // Calls: func with nargs arguments at stack[stackbase..]; result into out. Returns false
    // (error in _lasterror) instead of throwing. `exit`: what the caller does with the error.
    bool Call(const SQObject& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out, bool raiseerror,
              SQErrorExit exit);
    // Same, but throws SQVMError.
    void CallT(const SQObject& func, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out);
    // Metamethods run without raising the error themselves: an error that leaves one is the
    // handler's in the run it returns to (3.0's rule), so a try around the operation hides it.
    // Started with _mmexit, which the metamethod's own operations see reset to kPassedOn.
    bool CallMetaMethod(const SQObject& mm, SQInteger nargs, SQObjectPtr& out);
    bool CallSlotMetaMethod(const SQObject& mm, const SQObject& self, const SQObject& key, const SQObject* val,
                            SQObjectPtr& out);
    // kExecResumeThrowVM resumes a suspended thread by raising its last error where it waits.
    enum { kExecCall = 0, kExecResumeVM = 1, kExecPushed = 2, kExecResumeThrowVM = 3 };
    bool Execute(const SQObject& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                 bool raiseerror, int mode, SQErrorExit exit);
    bool CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                    bool& suspend, SQErrorExit exit = SQErrorExit::kPassedOn);
    void CallErrorHandler(const SQObject& e);
    void CallDebugHook(SQInteger type, SQInteger forcedline = 0);

    // Object operations (throw on error).
    bool Get(const SQObject& self, const SQObject& key, SQObjectPtr& out, bool raw, bool rootfallback);
    bool GetDelegated(const SQObject& self, SQTable* d, const SQObject& key, SQObjectPtr& out);
    bool SetDelegated(const SQObject& self, SQTable* d, const SQObject& key, const SQObject& val);
    void ChainMetaMethods(const SQObject& self, SQTable* d, SQMetaMethod mm,
                          std::vector<std::pair<SQObjectPtr, SQObjectPtr>>& out);
    void GetT(const SQObject& self, const SQObject& key, SQObjectPtr& out, bool rootfallback) {
        if (!Get(self, key, out, false, rootfallback)) RaiseIdx(key);
    }
    bool Set(const SQObject& self, const SQObject& key, const SQObject& val, bool rootfallback);
    void NewSlot(const SQObject& self, const SQObject& key, const SQObject& val, bool bstatic);
    void NewSlotA(const SQObject& self, const SQObject& key, const SQObject& val, const SQObject& attrs,
                  bool bstatic, bool raw);
    void DeleteSlot(const SQObject& self, const SQObject& key, SQObjectPtr& out);
    bool InvokeDefaultDelegate(const SQObject& self, const SQObject& key, SQObjectPtr& out);
    bool GetMetaMethod(const SQObject& o, SQMetaMethod mm, SQObjectPtr& out);
    void Arith(int op, SQObjectPtr& out, const SQObject& a, const SQObject& b);
    void BitwiseOp(int kind, SQObjectPtr& out, const SQObject& a, const SQObject& b);
    SQInteger Compare(const SQObject& a, const SQObject& b);  // -1, 0, 1; throws when incomparable
    bool IsEqual(const SQObject& a, const SQObject& b);
    void ToString(const SQObject& o, SQObjectPtr& out);
    void TypeOf(const SQObject& o, SQObjectPtr& out);
    void Clone(const SQObject& self, SQObjectPtr& out);
    void CallCloned(const SQObject& self, const SQObjectPtr& out);
    void Negate(SQObjectPtr& out, const SQObject& a);
    void StringCat(const SQObject& a, const SQObject& b, SQObjectPtr& out);
    bool InstanceOf(const SQObject& a, const SQObject& b);
    void CreateClass(SQObjectPtr& out, const SQObject& base, const SQObject& attrs);
    SQInteger ForeachNext(SQObjectPtr& container, SQObjectPtr& key, SQObjectPtr& val, SQObjectPtr& iter);
    bool CreateInstanceAndConstruct(SQClass* c, SQInteger nargs, SQInteger stackbase, SQObjectPtr& out,
                                    bool raiseerror, SQErrorExit exit);

    // Frames.
    void CloseOuters(SQInteger fromslot);
    SQOuter* FindOuter(SQInteger slot);
    bool EnterFrame(SQInteger newbase, SQInteger newtop);

    SQCallInfo* PushFrame() {
        if (_ncalls >= _callsroom) return PushFrameGrow();
        _ci = new (&_callsstack[_ncalls++]) SQCallInfo();
        return _ci;
    }
    SQCallInfo* PushFrameGrow();  // past the room: grows the frames or raises the overflow
    // The slot is left as it is (the next push builds a frame there) and its references go once
    // it is free: a release hook they run may call script, whose frame is built there.
    void PopFrame() {
        SQCallInfo& f = _callsstack[--_ncalls];
        if (f._generator) return PopGeneratorFrame(f);
        SQObject fn = f._closure;
        _ci = _ncalls ? &_callsstack[_ncalls - 1] : nullptr;
        sq_release_raw(fn);
    }
    void PopGeneratorFrame(SQCallInfo& f);
    void LeaveFrame();  // closes outers, scrubs registers and pops the current frame
    // Leaving frames for an error keeps it (KeptError).
    void LeaveFramesTo(SQInteger ncalls);  // for an error leaving the run
    // For an error the innermost try catches: leaves the frames above it, drops its trap and the
    // registers above its stack, and stores the error in its catch variable. Returns the trap.
    SQExceptionTrap CatchAtTrap();
    void StartScriptFrame(SQClosure* c, SQInteger nargs, SQInteger stackbase, SQInteger target, bool root,
                          SQObjectPtr* genout);
    bool TailCall(SQInteger calleereg, SQInteger argreg, SQInteger nargs);
    void ResumeGenerator(SQGenerator* g, SQInteger target);
    // The state of the error in _lasterror; a new error starts with none of it.
    struct ErrorState {
        bool handled = false;   // the handler ran for it or will not any more (HandleError)
        bool seen = false;      // the handler ran with it
        bool passedon = false;  // raised anew by a native after a call it made failed with an error
                                // the handler saw (sqx_errorpassedon)
        bool searched = false;  // its way out was followed once and meets no handler before a try
                                // or a starter that may keep or change it
        SQInteger keptat = -1;  // the frame whose starter may keep it, where that way ended
    } _errstate;
    // The error in _lasterror and its state, put back when this goes: script that runs meanwhile
    // (a hook, or a host's release hook run by what frames let go of) may raise errors of its own.
    struct KeptError {
        SQVM* vm;
        SQObjectPtr err;
        ErrorState state;
        explicit KeptError(SQVM* v) : vm(v), err(v->_lasterror), state(v->_errstate) {}
        KeptError(const KeptError&) = delete;
        KeptError& operator=(const KeptError&) = delete;
        ~KeptError() {
            vm->_lasterror = err;
            vm->_errstate = state;
        }
    };
    // Where the error in _lasterror is given to the handler (HandleError says when).
    enum class ErrorSite {
        kRun,         // it leaves the run whose first frame is `entry`
        kCaught,      // a try of the run catches it
        kNotStarted,  // a call from C++ did not start
        kNative,      // a native called from C++ failed
    };
    void HandleError(ErrorSite site, bool raiseerror, SQInteger entry = -1);
    bool ReachesRaisingRun(SQInteger entry);
    void MarkErrorUnhandled() { _errstate = ErrorState{}; }
    // A thread's call() or wakeup() failed: its error comes back to this thread's run as the
    // native's; it is handled when the thread's handler saw it.
    void TakeThreadError(SQVM* t);
    // A try caught an error the handler saw (or one passed on from it): the error is over.
    void ErrorCaught();
};

// Three-way order of two numbers: equal is 0, less is -1, anything else (NaN too) is 1. Two
// floats are equal when their bits are; an integer meets a float as a float.
inline SQInteger sq_numcmp(const SQObject& a, const SQObject& b) {
    if (a._type == OT_INTEGER && b._type == OT_INTEGER)
        return a._unVal.nInteger == b._unVal.nInteger ? 0 : (a._unVal.nInteger < b._unVal.nInteger ? -1 : 1);
    SQFloat x = sq_tofloat(a), y = sq_tofloat(b);
    if (a._type == b._type ? a._unVal.raw == b._unVal.raw : x == y) return 0;
    return x < y ? -1 : 1;
}

// Steps a budgeted run is charged for work over the bytes of a string or the values of an array,
// at 1/share of the full rate.
inline int64_t sq_budgetsteps(const SQObject& o, int64_t share = 1) {
    switch (o._type) {
        case OT_STRING:
            return _string(o)->_len / (SQSharedState::kBudgetBytesPerStep * share);
        case OT_ARRAY:
            return _array(o)->Size() / (SQSharedState::kBudgetValuesPerStep * share);
        default:
            return 0;
    }
}

// One nested C++ entry into the VM: counted for the thread and for its shared state, which
// refuses more than SQ_MAX_NATIVE_CALLS ("Native stack overflow") so the C stack stays bounded.
struct SQNativeNest {
    SQVM* _v;
    bool _family;
    SQNativeNest(SQVM* v, bool family) : _v(v), _family(family) {
        if (family) {
            if (v->_ss->_nativedepth >= v->_ss->_nativelimit) v->RaiseF("Native stack overflow");
            v->_ss->_nativedepth++;
        }
        v->_nnativecalls++;
    }
    // A family nest whose depth the caller has already checked.
    struct DepthChecked {};
    SQNativeNest(SQVM* v, DepthChecked) : _v(v), _family(true) {
        v->_ss->_nativedepth++;
        v->_nnativecalls++;
    }
    ~SQNativeNest() {
        if (_family) _v->_ss->_nativedepth--;
        _v->_nnativecalls--;
    }
    SQNativeNest(const SQNativeNest&) = delete;
    SQNativeNest& operator=(const SQNativeNest&) = delete;
};

// The number at the start of a string (tointeger/tofloat): an integer, or a float when the text
// has '.', 'e' or 'E' anywhere. False when no number starts it.
bool sq_strtonumber(const SQChar* s, SQObjectPtr& out);
SQObjectPtr sq_printvalue(SQSharedState* ss, const SQObject& o);  // text of a plain value
void sq_registerbaselib(SQVM* v);
void sq_registerdelegates(SQVM* v);
SQString* sq_format(SQSharedState* ss, const char* fmt, ...);
