// Classes, instances and userdata.
#include "sqclass.h"

#include "sqstate.h"

SQClass::SQClass(SQSharedState* ss, SQClass* base) : _ss(ss) {
    _members = new SQTable();
    _members->_uiRef = 1;
    if (base) {
        _base = base;
        base->_uiRef++;
        _defaultvalues = base->_defaultvalues;
        _methods = base->_methods;
        for (int i = 0; i < MT_LAST; i++) _metamethods[i] = base->_metamethods[i];
        for (SQUnsignedInteger i = 0; i < base->_members->_used; i++) {
            auto& e = base->_members->_entries[i];
            if (e.key._type != OT_NULL) _members->NewSlot(e.key, e.val);
        }
        _constructoridx = base->_constructoridx;
        _udsize = base->_udsize;
        _typetag = nullptr;
        _hook = base->_hook;
    }
}

SQClass::~SQClass() {
    Clear();
    SQObjectPtr m(OT_TABLE, _members);
    _members->_uiRef--;
}

void SQClass::Traverse(SQGCVisitor& v) {
    for (SQUnsignedInteger i = 0; i < _members->_used; i++) v.Visit(_members->_entries[i].key);
    if (_base) {
        SQObject o;
        o._type = OT_CLASS;
        o._unVal.pClass = _base;
        v.Visit(o);
    }
    for (auto& m : _defaultvalues) {
        v.Visit(m.val);
        v.Visit(m.attrs);
    }
    for (auto& m : _methods) {
        v.Visit(m.val);
        v.Visit(m.attrs);
    }
    for (auto& m : _metamethods) v.Visit(m);
    v.Visit(_attributes);
}

void SQClass::Clear() {
    std::vector<SQClassMember> a, b;
    a.swap(_defaultvalues);
    b.swap(_methods);
    for (auto& m : _metamethods) m.Null();
    _attributes.Null();
    _members->ClearAll();
    if (_base) {
        SQObject o;
        o._type = OT_CLASS;
        o._unVal.pClass = _base;
        _base = nullptr;
        sq_release_raw(o);
    }
}

bool SQClass::Get(const SQObject& key, SQObjectPtr& out) const {
    SQTable::Entry* e = _members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->val);
    if (m & MEMBER_FIELD)
        out = _defaultvalues[MEMBER_IDX(m)].val;
    else
        out = _methods[MEMBER_IDX(m)].val;
    return true;
}

static int sq_metamethodindex(SQSharedState* ss, const SQObject& key) {
    if (key._type != OT_STRING) return -1;
    for (int i = 0; i < MT_LAST; i++)
        if (_string(ss->_metamethodnames[i]) == _string(key)) return i;
    return -1;
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic) {
    bool isfunc = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
    // Once instantiated, a class still takes methods (and statics) but no new field values.
    if (_locked && !isfunc && !bstatic) return false;
    SQTable::Entry* e = _members->Find(key);
    if (e && (_integer(e->val) & MEMBER_FIELD)) {
        // a field stays a field, whatever its new default
        _defaultvalues[MEMBER_IDX(_integer(e->val))].val = val;
        return true;
    }
    if (!isfunc && !bstatic) {
        // a new field, or a method turned into one
        SQInteger idx = (SQInteger)_defaultvalues.size();
        _defaultvalues.push_back(SQClassMember{SQObjectPtr(val), SQObjectPtr()});
        _members->NewSlot(key, SQObjectPtr(idx | MEMBER_FIELD));
        return true;
    }
    SQInteger idx;
    if (e) {
        idx = MEMBER_IDX(_integer(e->val));
        _methods[(size_t)idx].val = val;
    } else {
        idx = (SQInteger)_methods.size();
        _methods.push_back(SQClassMember{SQObjectPtr(val), SQObjectPtr()});
        _members->NewSlot(key, SQObjectPtr(idx | MEMBER_METHOD));
    }
    if (isfunc) {
        if (val._type == OT_CLOSURE && !_closure(val)->_base) _closure(val)->_base = this;
        int mm = sq_metamethodindex(ss, key);
        if (mm >= 0) _metamethods[mm] = val;
        if (key._type == OT_STRING && _string(key) == _string(ss->_constructorname)) _constructoridx = idx;
    }
    return true;
}

bool SQClass::SetAttributes(const SQObject& key, const SQObject& val) {
    SQTable::Entry* e = _members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->val);
    if (m & MEMBER_FIELD)
        _defaultvalues[MEMBER_IDX(m)].attrs = val;
    else
        _methods[MEMBER_IDX(m)].attrs = val;
    return true;
}

bool SQClass::GetAttributes(const SQObject& key, SQObjectPtr& out) {
    SQTable::Entry* e = _members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->val);
    out = (m & MEMBER_FIELD) ? _defaultvalues[MEMBER_IDX(m)].attrs : _methods[MEMBER_IDX(m)].attrs;
    return true;
}

SQInstance* SQClass::CreateInstance() {
    Lock();
    return sq_new_gc(_ss, new SQInstance(_ss, this));
}

SQInstance::SQInstance(SQSharedState* ss, SQClass* c) : _ss(ss) {
    _class = c;
    c->_uiRef++;
    _values.reserve(c->_defaultvalues.size());
    for (auto& m : c->_defaultvalues) _values.push_back(m.val);
    _hook = c->_hook;
    if (c->_udsize > 0) {
        _memsize = c->_udsize;
        _udmem = calloc(1, (size_t)c->_udsize);
        _userpointer = _udmem;
    }
}

void SQInstance::RunHook() {
    if (_hook) {
        SQRELEASEHOOK h = _hook;
        _hook = nullptr;
        h(_userpointer, _memsize);
    }
}

SQInstance::~SQInstance() {
    RunHook();
    free(_udmem);
    _values.clear();
    if (_class) {
        SQObject o;
        o._type = OT_CLASS;
        o._unVal.pClass = _class;
        _class = nullptr;
        sq_release_raw(o);
    }
}

void SQInstance::Traverse(SQGCVisitor& v) {
    if (_class) {
        SQObject o;
        o._type = OT_CLASS;
        o._unVal.pClass = _class;
        v.Visit(o);
    }
    if (_delegate) {
        SQObject o;
        o._type = OT_TABLE;
        o._unVal.pTable = _delegate;
        v.Visit(o);
    }
    for (auto& x : _values) v.Visit(x);
}

void SQInstance::Clear() {
    std::vector<SQObjectPtr> a;
    a.swap(_values);
    SetDelegate(nullptr);
}

bool SQInstance::Get(const SQObject& key, SQObjectPtr& out) const {
    SQTable::Entry* e = _class->_members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->val);
    if (m & MEMBER_FIELD)
        out = _values[MEMBER_IDX(m)];
    else
        out = _class->_methods[MEMBER_IDX(m)].val;
    return true;
}

bool SQInstance::Set(const SQObject& key, const SQObject& val) {
    SQTable::Entry* e = _class->_members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->val);
    if (!(m & MEMBER_FIELD)) return false;
    _values[MEMBER_IDX(m)] = val;
    return true;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) const {
    SQInstance* n = sq_new_gc(ss, new SQInstance(ss, _class));
    n->_values = _values;
    return n;
}

SQUserData::~SQUserData() {
    RunHook();
}

SQUserData* sq_newuserdata_obj(SQSharedState* ss, SQInteger size) {
    void* mem = calloc(1, sizeof(SQUserData) + (size_t)size);
    if (!mem) throw std::bad_alloc();
    SQUserData* u = new (mem) SQUserData;
    u->_size = size;
    return sq_new_gc(ss, u);
}
