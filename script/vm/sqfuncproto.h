// Compiled functions, closures, native closures, outer variables and generators.
#pragma once

#include "sqobject.h"
#include "sqopcodes.h"
#include "sqvector.h"

enum SQOuterType : uint8_t { otLOCAL = 0, otOUTER = 1 };

struct SQOuterVar {
    SQObjectPtr _name;
    SQOuterType _type;  // captured from a register of the enclosing function or from its outers
    SQInteger _src;
};

struct SQLocalVarInfo {
    SQObjectPtr _name;
    SQUnsignedInteger _start_op;
    SQUnsignedInteger _end_op;
    SQUnsignedInteger _pos;
};

struct SQLineInfo {
    SQInteger _line;
    SQInteger _op;
};

struct SQFunctionProto : SQRefCounted {
    SQObjectPtr _name;
    SQObjectPtr _sourcename;
    std::vector<SQObjectPtr> _literals;
    std::vector<SQObjectPtr> _functions;
    std::vector<SQObjectPtr> _parameters;  // names; the first is "this"
    std::vector<SQOuterVar> _outervalues;
    std::vector<SQLocalVarInfo> _localvarinfos;
    std::vector<SQLineInfo> _lineinfos;
    std::vector<SQInteger> _defaultparams;  // registers of the enclosing function holding defaults
    std::vector<SQInstruction> _instructions;
    SQInteger _stacksize = 0;
    // Argument count of the interpreter's inline call (set by Finish; -1: always the full call)
    SQInteger _inlineargs = -1;
    bool _bgenerator = false;
    bool _varparams = false;
    SQObjectType GetType() const override { return OT_FUNCPROTO; }
    SQInteger NParams() const { return (SQInteger)_parameters.size(); }
    SQInteger GetLine(const SQInstruction* ip) const;
    // Once the code is final (compiled or loaded): the inline call's argument count and each
    // RETURN's scrub bound (a3 = 1, a2 = the highest register any path to it can have written;
    // a3 = 0: the whole frame). Registers above the bound still hold the nulls they had on entry.
    void Finish();
};

// A captured variable: open while it aliases a live stack slot, closed once it owns the value.
struct SQOuter : SQRefCounted {
    SQObjectPtr* _valptr;
    SQInteger _idx = 0;  // stack slot while open
    SQObjectPtr _value;
    SQOuter* _next = nullptr;  // open list of the owning thread, by slot
    SQVM* _owner = nullptr;
    SQOuter() : _valptr(&_value) {}
    SQObjectType GetType() const override { return OT_OUTER; }
    void Traverse(SQGCVisitor& v) override { v.Visit(_value); }
    void Clear() override { _value.Null(); }
    ~SQOuter() override;
};

struct SQClosure : SQRefCounted {
    SQObjectPtr _function;                  // OT_FUNCPROTO
    SQValueVector _outervalues;  // OT_OUTER
    SQValueVector _defaultparams;
    SQObjectPtr _env;  // weak reference to the bound environment, or null
    // What `base` gives in the method: set on the copy a class with a base stores. Counted, as the
    // method may outlive the class.
    SQObjectPtr _base;
    SQObjectType GetType() const override { return OT_CLOSURE; }
    SQFunctionProto* Proto() const { return _funcproto(_function); }
    void Traverse(SQGCVisitor& v) override {
        v.Visit(_function);
        for (auto& o : _outervalues) v.Visit(o);
        for (auto& o : _defaultparams) v.Visit(o);
        v.Visit(_env);
        v.Visit(_base);
    }
    void Clear() override {
        _outervalues.clear();
        _defaultparams.clear();
        _env.Null();
        _base.Null();
    }
    SQClosure* Clone(SQSharedState* ss) const;
};

struct SQNativeClosure : SQRefCounted {
    SQFUNCTION _function = nullptr;
    std::vector<SQObjectPtr> _outervalues;
    SQObjectPtr _name;
    SQInteger _nparamscheck = 0;
    std::vector<SQInteger> _typecheck;  // one mask per parameter, -1 = any
    SQObjectPtr _env;
    SQObjectType GetType() const override { return OT_NATIVECLOSURE; }
    void Traverse(SQGCVisitor& v) override {
        for (auto& o : _outervalues) v.Visit(o);
        v.Visit(_env);
    }
    void Clear() override {
        std::vector<SQObjectPtr> a;
        a.swap(_outervalues);
        _env.Null();
    }
    SQNativeClosure* Clone(SQSharedState* ss) const;
};

struct SQExceptionTrap {
    SQInteger _stackbase;
    SQInteger _stacksize;
    const SQInstruction* _ip;
    SQInteger _extarget;
    SQInteger _ciidx;  // call frame that owns the trap
};

enum SQGeneratorState { eRunning, eSuspended, eDead };

// A generator keeps its frame (registers and traps) here while suspended.
struct SQGenerator : SQRefCounted {
    SQObjectPtr _closure;
    std::vector<SQObjectPtr> _stack;
    std::vector<SQExceptionTrap> _etraps;
    const SQInstruction* _ip = nullptr;
    SQGeneratorState _state = eRunning;
    SQObjectType GetType() const override { return OT_GENERATOR; }
    void Traverse(SQGCVisitor& v) override {
        v.Visit(_closure);
        for (auto& o : _stack) v.Visit(o);
    }
    void Clear() override {
        std::vector<SQObjectPtr> a;
        a.swap(_stack);
        _closure.Null();
        _state = eDead;
    }
};

SQClosure* sq_newclosure_obj(SQSharedState* ss, SQFunctionProto* p);
SQNativeClosure* sq_newnativeclosure_obj(SQSharedState* ss, SQFUNCTION f, SQInteger nouters);
