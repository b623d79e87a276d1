// Classes, instances and userdata.
#include "sqclass.h"

#include "sqstate.h"

// Sizes the member table to the base's node count so that CopyInto can give the derived class the
// same keys in the same node order. It also takes a reference on the base, which Clear gives back
// through sq_release_raw.
SQClass::SQClass(SQSharedState* ss, SQClass* base) : _ss(ss) {
    // A derived class starts from a copy of its base's member table (same size, node order).
    _members = new SQTable(base ? base->_members->_numnodes : 0);
    _members->_uiRef = 1;
    if (base) {
        _base = base;
        base->_uiRef++;
        _defaultvalues = base->_defaultvalues;
        _methods = base->_methods;
        // The method and default vectors are copied together with the member table, so every index
        // stored in the copied table still points at the matching slot in this class.
        for (int i = 0; i < MT_LAST; i++) _metamethods[i] = base->_metamethods[i];
        base->_members->CopyInto(_members);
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
    _members->Traverse(v);  // the keys (the values are member indexes)
    // The base is visited through a plain SQObject built on the stack, so the visitor sees the
    // class without any reference count changing.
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

// Swapping the vectors into locals empties the class at once; their old contents are only released
// when the locals go out of scope at the end of Clear.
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
        // _base is nulled before the release, so a later Clear, such as the one the destructor
        // runs, finds no base and does not release it again.
        _base = nullptr;
        sq_release_raw(o);
    }
}

// Each member-table value is an index tagged with MEMBER_FIELD or not; fields resolve to the class
// default in _defaultvalues and anything else to _methods, never to an instance's value.
bool SQClass::Get(const SQObject& key, SQObjectPtr& out) const {
    SQTable::Entry* e = _members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->Val());
    if (m & MEMBER_FIELD)
        out = _defaultvalues[MEMBER_IDX(m)].val;
    else
        out = _methods[MEMBER_IDX(m)].val;
    return true;
}

// Gives the metamethod slot whose name equals the key, or -1 for a key that is not a string or
// names no metamethod.
static int sq_metamethodindex(SQSharedState* ss, const SQObject& key) {
    if (key._type != OT_STRING) return -1;
    for (int i = 0; i < MT_LAST; i++)
        if (_string(ss->_metamethodnames[i]) == _string(key)) return i;
    return -1;
}

// Only script closures in a class with a base are cloned; the clone's _base is set to the parent
// class. Native closures, other values and closures in a root class come back unchanged.
SQObjectPtr SQClass::BindMethod(SQSharedState* ss, const SQObject& val) const {
    if (val._type != OT_CLOSURE || !_base) return SQObjectPtr(val);
    SQObjectPtr bound(OT_CLOSURE, _closure(val)->Clone(ss));
    _closure(bound)->_base = SQObjectPtr(OT_CLASS, _base);
    return bound;
}

// The cases are tried in order: locked rejection, overwrite of an existing field, metamethod, new
// field, then add or replace a method. Example: unlocked, new key "x", value 5, not static, with
// two defaults already present, gives idx 2 and a member entry of 2|MEMBER_FIELD.
bool SQClass::NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic) {
    bool isfunc = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
    // Once instantiated, a class still takes methods (and statics) but no new field values.
    if (_locked && !isfunc && !bstatic) return false;
    SQTable::Entry* e = _members->Find(key);
    if (e && (_integer(e->Val()) & MEMBER_FIELD)) {
        // a field stays a field, whatever its new default
        _defaultvalues[MEMBER_IDX(_integer(e->Val()))].val = val;
        return true;
    }
    // A function named after a metamethod sets it and is no member (foreach never shows it).
    int mm = isfunc ? sq_metamethodindex(ss, key) : -1;
    if (mm >= 0) {
        _metamethods[mm] = BindMethod(ss, val);
        return true;
    }
    if (!isfunc && !bstatic) {
        // a new field, or a method turned into one
        SQInteger idx = (SQInteger)_defaultvalues.size();
        _defaultvalues.push_back(SQClassMember{SQObjectPtr(val), SQObjectPtr()});
        _members->NewSlot(key, SQObjectPtr(idx | MEMBER_FIELD));
        return true;
    }
    SQObjectPtr stored = BindMethod(ss, val);
    SQInteger idx;
    // An existing method slot is replaced in place, so its index and any _constructoridx that
    // points at it stay valid. Static non-function values also land in _methods.
    if (e) {
        idx = MEMBER_IDX(_integer(e->Val()));
        _methods[(size_t)idx].val = std::move(stored);
    } else {
        idx = (SQInteger)_methods.size();
        _methods.push_back(SQClassMember{std::move(stored), SQObjectPtr()});
        _members->NewSlot(key, SQObjectPtr(idx | MEMBER_METHOD));
    }
    if (isfunc && key._type == OT_STRING && _string(key) == _string(ss->_constructorname))
        _constructoridx = idx;
    return true;
}

bool SQClass::SetAttributes(const SQObject& key, const SQObject& val) {
    SQTable::Entry* e = _members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->Val());
    if (m & MEMBER_FIELD)
        _defaultvalues[MEMBER_IDX(m)].attrs = val;
    else
        _methods[MEMBER_IDX(m)].attrs = val;
    return true;
}

bool SQClass::GetAttributes(const SQObject& key, SQObjectPtr& out) {
    SQTable::Entry* e = _members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->Val());
    out = (m & MEMBER_FIELD) ? _defaultvalues[MEMBER_IDX(m)].attrs : _methods[MEMBER_IDX(m)].attrs;
    return true;
}

// Locking first makes later non-static NewSlot calls refuse new fields, so the field count New
// reads from _defaultvalues holds for every instance.
SQInstance* SQClass::CreateInstance() {
    Lock();
    return SQInstance::New(_ss, this);
}

namespace {
// Rounds up to a multiple of 16: 17 becomes 32 and 32 stays 32.
size_t AlignUp16(size_t n) {
    return (n + 15) & ~(size_t)15;
}
}  // namespace

// One block holds the header, then nvalues SQObjectPtr fields from FieldsEnd, then user data at a
// 16-aligned offset. Example: if FieldsEnd(nvalues) is 40, the user data starts at 48.
SQInstance* SQInstance::New(SQSharedState* ss, SQClass* c) {
    size_t nvalues = c->_defaultvalues.size();
    // the fields after the header, user data (when the class has any) after the fields
    size_t valuesat = FieldsEnd(0);
    size_t udat = AlignUp16(FieldsEnd(nvalues));
    size_t udsize = c->_udsize > 0 ? (size_t)c->_udsize : 0;
    void* mem;
    if (udsize == 0) {
        mem = sq_vmalloc(FieldsEnd(nvalues));  // the size Free gives back
        memset(mem, 0, FieldsEnd(nvalues));
    } else {
        mem = calloc(1, udat + udsize);
        if (!mem) throw std::bad_alloc();
    }
    auto* inst = new (mem) SQInstance(c);
    inst->_values = reinterpret_cast<SQObjectPtr*>(static_cast<char*>(mem) + valuesat);
    inst->_nvalues = (SQInteger)nvalues;
    // Memory is zeroed but raw, so each field is placement-constructed from the class default.
    for (size_t i = 0; i < nvalues; i++) new (&inst->_values[i]) SQObjectPtr(c->_defaultvalues[i].val);
    if (udsize > 0) {
        inst->_memsize = (SQInteger)udsize;
        inst->_userpointer = static_cast<char*>(mem) + udat;
    }
    return sq_new_gc(ss, inst);
}

// Takes a reference on the class, which the destructor releases, and copies the class's release
// hook.
SQInstance::SQInstance(SQClass* c) {
    _class = c;
    c->_uiRef++;
    _hook = c->_hook;
}

// The hook is cleared before it is called, so it runs at most once even if RunHook is reached
// again.
void SQInstance::RunHook() {
    if (_hook) {
        SQRELEASEHOOK h = _hook;
        _hook = nullptr;
        h(_userpointer, _memsize);
    }
}

SQInstance::~SQInstance() {
    RunHook();
    // The fields were placement-constructed, so they are destroyed by hand; nothing else would run
    // their destructors.
    for (SQInteger i = 0; i < _nvalues; i++) _values[i].~SQObjectPtr();
    _nvalues = 0;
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
    for (SQInteger i = 0; i < _nvalues; i++) v.Visit(_values[i]);
}

// Nulls the field values and drops the delegate but keeps the class and the field count.
void SQInstance::Clear() {
    for (SQInteger i = 0; i < _nvalues; i++) _values[i].Null();
    SetDelegate(nullptr);
}

bool SQInstance::Get(const SQObject& key, SQObjectPtr& out) const {
    SQTable::Entry* e = _class->_members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->Val());
    if (m & MEMBER_FIELD)
        out = _values[MEMBER_IDX(m)];
    else
        out = _class->_methods[MEMBER_IDX(m)].val;
    return true;
}

// Only fields can be written; methods and unknown keys return false, and no key is ever added.
bool SQInstance::Set(const SQObject& key, const SQObject& val) {
    SQTable::Entry* e = _class->_members->Find(key);
    if (!e) return false;
    SQInteger m = _integer(e->Val());
    if (!(m & MEMBER_FIELD)) return false;
    _values[MEMBER_IDX(m)] = val;
    return true;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) const {
    SQInstance* n = New(ss, _class);
    // New has already filled in the class defaults; these are then overwritten with this
    // instance's current field values.
    for (SQInteger i = 0; i < _nvalues; i++) n->_values[i] = _values[i];
    return n;
}

SQUserData::~SQUserData() {
    RunHook();
}

SQUserData* sq_newuserdata_obj(SQSharedState* ss, SQInteger size) {
    // The payload of size bytes follows the header in the same zeroed block.
    void* mem = calloc(1, sizeof(SQUserData) + (size_t)size);
    if (!mem) throw std::bad_alloc();
    SQUserData* u = new (mem) SQUserData;
    u->_size = size;
    return sq_new_gc(ss, u);
}
