// Classes, instances and userdata.
#pragma once

#include "sqtable.h"

enum SQMetaMethod {
    MT_ADD,
    MT_SUB,
    MT_MUL,
    MT_DIV,
    MT_UNM,
    MT_MODULO,
    MT_SET,
    MT_GET,
    MT_TYPEOF,
    MT_NEXTI,
    MT_CMP,
    MT_CALL,
    MT_CLONED,
    MT_NEWSLOT,
    MT_DELSLOT,
    MT_TOSTRING,
    MT_NEWMEMBER,
    MT_INHERITED,
    MT_LAST
};

// Member slots of a class: the _members table maps a name to an integer that says where it is.
#define MEMBER_FIELD 0x02000000
#define MEMBER_METHOD 0x01000000
#define MEMBER_IDX(i) ((i)&0x00FFFFFF)

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
};

struct SQClass : SQRefCounted {
    SQTable* _members;                          // counted, owned
    SQClass* _base = nullptr;                   // counted
    std::vector<SQClassMember> _defaultvalues;  // fields, copied into each instance
    std::vector<SQClassMember> _methods;        // methods and static members
    SQObjectPtr _metamethods[MT_LAST];
    SQObjectPtr _attributes;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    bool _locked = false;
    SQInteger _constructoridx = -1;
    SQInteger _udsize = 0;
    SQSharedState* _ss;

    SQClass(SQSharedState* ss, SQClass* base);
    ~SQClass() override;
    SQObjectType GetType() const override { return OT_CLASS; }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    bool Get(const SQObject& key, SQObjectPtr& out) const;
    // Adds or replaces a member. Returns false when the class is locked and val is no method.
    bool NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic);
    // What a method is stored as: in a class with a base, a script closure becomes a copy bound to
    // that base (`base` in it); a class without one stores it as it is.
    SQObjectPtr BindMethod(SQSharedState* ss, const SQObject& val) const;
    bool SetAttributes(const SQObject& key, const SQObject& val);
    bool GetAttributes(const SQObject& key, SQObjectPtr& out);
    SQInstance* CreateInstance();
    void Lock() {
        _locked = true;
        if (_base) _base->Lock();
    }
};

// An instance is one allocation: the object, its fields, then the class's user-data bytes.
//
//   [ SQInstance | _values[0 .. _nvalues) | user data (_memsize bytes, 16-aligned) ]
struct SQInstance : SQDelegable {
    SQClass* _class;  // counted
    SQUserPointer _userpointer = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    SQObjectPtr* _values;  // the fields, right after the object
    SQInteger _nvalues;
    SQInteger _memsize = 0;

    static SQInstance* New(SQSharedState* ss, SQClass* c);
    ~SQInstance() override;
    SQObjectType GetType() const override { return OT_INSTANCE; }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    void Free() override {
        // Instances with user data come from malloc (16-aligned bytes), others from the lists.
        bool small = _memsize == 0;
        size_t n = FieldsEnd((size_t)_nvalues);
        this->~SQInstance();
        if (small)
            sq_vmfree(this, n);
        else
            free(this);
    }
    // Bytes up to the end of n fields.
    static size_t FieldsEnd(size_t n) { return ((sizeof(SQInstance) + 15) & ~(size_t)15) + n * sizeof(SQObjectPtr); }
    bool Get(const SQObject& key, SQObjectPtr& out) const;
    bool Set(const SQObject& key, const SQObject& val);
    bool InstanceOf(const SQClass* c) const {
        for (const SQClass* p = _class; p; p = p->_base)
            if (p == c) return true;
        return false;
    }
    SQInstance* Clone(SQSharedState* ss) const;
    // Runs the release hook once (at destruction, or at sq_close for leftovers).
    void RunHook();

private:
    explicit SQInstance(SQClass* c);
};

struct SQUserData : SQDelegable {
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    SQInteger _size = 0;
    alignas(16) unsigned char _val[1];
    SQObjectType GetType() const override { return OT_USERDATA; }
    void Traverse(SQGCVisitor& v) override {
        if (_delegate) {
            SQObject o;
            o._type = OT_TABLE;
            o._unVal.pTable = _delegate;
            v.Visit(o);
        }
    }
    void Clear() override { SetDelegate(nullptr); }
    ~SQUserData() override;
    void RunHook() {
        if (_hook) {
            SQRELEASEHOOK h = _hook;
            _hook = nullptr;
            h((SQUserPointer)_val, _size);
        }
    }
    void Free() override {
        this->~SQUserData();
        free(this);
    }
};

SQUserData* sq_newuserdata_obj(SQSharedState* ss, SQInteger size);
