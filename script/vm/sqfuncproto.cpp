// Function prototypes, closures and arrays: allocation and copies.
#include "sqfuncproto.h"

#include "sqstate.h"

SQInteger SQFunctionProto::GetLine(const SQInstruction* ip) const {
    SQInteger op = (SQInteger)(ip - _instructions.data()) - 1;
    SQInteger line = 0;
    for (auto& li : _lineinfos) {
        if (li._op > op) break;
        line = li._line;
    }
    return line;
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
