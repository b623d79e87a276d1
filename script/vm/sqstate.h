// State shared by a VM and all its threads: strings, the collectable list, global tables.
#pragma once

#include "sqarray.h"
#include "sqclass.h"
#include "sqfuncproto.h"
#include "sqstring.h"
#include "sqtable.h"

#define SQ_MAX_NATIVE_CALLS 100

struct SQSharedState {
    SQStringTable _strings;
    SQGCLink _gcring;  // sentinel of the ring of collectable objects
    SQObjectPtr _registry;
    SQObjectPtr _consts;
    SQObjectPtr _metamethodnames[MT_LAST];
    SQObjectPtr _defaultdelegates[18];  // by raw type bit index
    SQObjectPtr _constructorname;
    SQObjectPtr _thisname;
    SQObjectPtr _vargvname;
    SQVM* _rootvm = nullptr;
    SQPRINTFUNCTION _printfunc = nullptr;
    SQPRINTFUNCTION _errorfunc = nullptr;
    SQCOMPILERERROR _compilererrorhandler = nullptr;
    SQCAUGHTERRORHOOK _caughterrorhook = nullptr;
    bool _debuginfo = false;
    bool _notifyallexceptions = false;
    bool _notifyallcompileerrors = false;  // the compiler error handler hears compiles without raiseerror
    bool _closing = false;
    std::vector<SQChar> _scratchpad;
    SQInteger _gccollecting = 0;
    // C++ re-entries of the VM (script runs and native calls made from C++) across every thread of
    // this state: threads run each other on one C stack, so the nesting limit counts them all.
    SQInteger _nativedepth = 0;
    // The depth refused ("Native stack overflow"): SQ_MAX_NATIVE_CALLS, a few more while the error
    // handler runs, so an error raised at the limit still reaches it.
    SQInteger _nativelimit = SQ_MAX_NATIVE_CALLS;
    // The _nativedepth at which a call made from C++ (sq_call) last failed with an error the
    // handler saw, -1 when none is open: a native at that depth that then fails passes it on.
    SQInteger _failedcalldepth = -1;
    // Optional limit on the work of every thread of this state (sqx_setstepbudget; the fuzz targets
    // end endless scripts with it). A step is a jump back or a call (from a script or from C++);
    // work that grows with a size is charged by that size, so a step stands for bounded work.
    // Each thread keeps a copy of _budgeted for the instruction loop.
    bool _budgeted = false;
    int64_t _stepbudget = 0;
    static constexpr int64_t kBudgetBytesPerStep = 256;   // string bytes
    static constexpr int64_t kBudgetValuesPerStep = 16;   // array values
    static constexpr int64_t kBudgetSlotsPerStep = 8;     // table slots cloned, made, passed by foreach
    static constexpr int64_t kBudgetObjectsPerStep = 16;  // objects a collection walks
    static constexpr int64_t kBudgetWalkedPerStep = 64;   // values and empty slots it walks in them
    static constexpr int64_t kBudgetTokensPerStep = 16;   // tokens compiled; a level of nesting is a step
    // a refused compile's unwinding, per level of its deepest nesting
    static constexpr int64_t kBudgetRefusedLevelSteps = 8;

    SQSharedState();
    ~SQSharedState();
    SQObjectPtr Str(const SQChar* s, SQInteger len = -1) { return sq_strobj(sq_newstring(this, s, len)); }
    void Link(SQRefCounted* o) { o->LinkAfter(&_gcring); }
    SQTable* DefaultDelegate(SQObjectType t);
    // Frees unreachable cycles; with resurrected, returns them in an array instead.
    SQInteger CollectGarbage(SQObjectPtr* resurrected = nullptr);
};

template <class T>
inline T* sq_new_gc(SQSharedState* ss, T* o) {
    ss->Link(o);
    return o;
}

SQInteger sq_typebit(SQObjectType t);
