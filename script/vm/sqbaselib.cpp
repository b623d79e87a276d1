// The base library: global functions and the default delegates of every type.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqvm.h"

// RegisterInto uses this to compile each entry's mask string into the native closure's list of
// type checks.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask);

namespace {

// Slot 1 is the receiver (`this`) and slot 2 the first script argument, as every function below
// reads them.
SQObjectPtr& Arg(HSQUIRRELVM v, SQInteger n) {
    return v->PtrAt(n);
}
// The count includes the receiver, so x.f(a) gives 2; that is why a second optional argument is
// tested with NArgs(v) > 2.
SQInteger NArgs(HSQUIRRELVM v) {
    return v->_top - v->_stackbase;
}
// Pushes the result and returns 1, the count a native function reports for one return value;
// functions that return 0 give the script no value.
SQInteger Ret(HSQUIRRELVM v, const SQObject& o) {
    v->Push(o);
    return 1;
}
SQInteger RetInt(HSQUIRRELVM v, SQInteger n) {
    return Ret(v, SQObjectPtr(n));
}
SQInteger RetBool(HSQUIRRELVM v, bool b) {
    return Ret(v, SQObjectPtr::Bool(b));
}

// Calls f with `self` and the given arguments; the result goes to out. Throws SQVMError. A library
// callback does not raise its error itself: the script that called the library does.
void CallWith(HSQUIRRELVM v, const SQObject& f, const SQObject& self, std::initializer_list<SQObjectPtr> args,
              SQObjectPtr& out) {
    // base marks the top before anything is pushed, so the pops after the call restore the stack
    // whether or not the call succeeded; n counts self plus the arguments.
    SQInteger base = v->_top;
    v->Push(self);
    for (auto& a : args) v->Push(a);
    SQInteger n = (SQInteger)args.size() + 1;
    SQObjectPtr fn(f);
    bool ok = v->Call(fn, n, base, out, false, SQErrorExit::kPassedOn);
    while (v->_top > base) v->Pop();
    // The throw comes after the cleanup, so the caller's BEGIN/END turns it into SQ_ERROR with the
    // stack already balanced.
    if (!ok) throw SQVMError{};
}

// BEGIN and END wrap a native body so that an SQVMError thrown by a helper (CallWith, ToString,
// RaiseF, AffordSteps) becomes an SQ_ERROR return instead of leaving the function.
#define BEGIN try {
#define END              \
    }                    \
    catch (SQVMError&) { \
        return SQ_ERROR; \
    }

// ---- globals --------------------------------------------------------------------------------

struct Reg;
// Declared ahead because base_newthread re-registers the base functions before the table is
// defined further down.
extern const Reg kBase[];
void RegisterInto(HSQUIRRELVM v, SQTable* t, const Reg* regs);

SQInteger base_dummy(HSQUIRRELVM) {
    return 0;
}

// The handler is stored as given; kBase only checks that there are two parameters.
SQInteger base_seterrorhandler(HSQUIRRELVM v) {
    v->_errorhandler = Arg(v, 2);
    return 0;
}
// HookChanged runs after the store, so the VM reacts to the new hook value.
SQInteger base_setdebughook(HSQUIRRELVM v) {
    v->_debughook = Arg(v, 2);
    v->HookChanged();
    return 0;
}
SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
    // Every value that sq_isfalse does not count as false turns debug info on.
    v->_ss->_debuginfo = !sq_isfalse(Arg(v, 2));
    return 0;
}
SQInteger base_getroottable(HSQUIRRELVM v) {
    return Ret(v, v->_roottable);
}
SQInteger base_setroottable(HSQUIRRELVM v) {
    // The old root is read first so that it can be returned; a table or null is accepted as the
    // new root.
    SQObjectPtr old = v->_roottable;
    if (Arg(v, 2)._type != OT_TABLE && Arg(v, 2)._type != OT_NULL) return sq_throwerror(v, "wrong type");
    v->_roottable = Arg(v, 2);
    return Ret(v, old);
}
SQInteger base_getconsttable(HSQUIRRELVM v) {
    return Ret(v, v->_ss->_consts);
}
// Unlike setroottable, null is refused here: the const table must stay a table.
SQInteger base_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr old = v->_ss->_consts;
    if (Arg(v, 2)._type != OT_TABLE) return sq_throwerror(v, "wrong type");
    v->_ss->_consts = Arg(v, 2);
    return Ret(v, old);
}
SQInteger base_assert(HSQUIRRELVM v) {
    if (sq_isfalse(Arg(v, 2))) return sq_throwerror(v, "assertion failed");
    return 0;
}
// ToString may throw (for example through a failing conversion), which END turns into SQ_ERROR;
// with no print function set, nothing is printed but the call still succeeds.
SQInteger base_print(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr s;
    v->ToString(Arg(v, 2), s);
    if (v->_ss->_printfunc) v->_ss->_printfunc(v, "%s", _string(s)->_val);
    return 0;
    END
}
// Same as print, but the text goes to the error function.
SQInteger base_error(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr s;
    v->ToString(Arg(v, 2), s);
    if (v->_ss->_errorfunc) v->_ss->_errorfunc(v, "%s", _string(s)->_val);
    return 0;
    END
}
SQInteger base_compilestring(HSQUIRRELVM v) {
    SQObjectPtr src = Arg(v, 2);
    const char* name =
        NArgs(v) > 2 && Arg(v, 3)._type == OT_STRING ? _string(Arg(v, 3))->_val : "unnamedbuffer";
    // Returning 1 hands back what sq_compilebuffer left on top of the stack; a compile failure
    // returns SQ_ERROR unchanged.
    if (SQ_FAILED(sq_compilebuffer(v, _string(src)->_val, _string(src)->_len, name, SQFalse)))
        return SQ_ERROR;
    return 1;
}
// Returns the number reported by CollectGarbage as an integer.
SQInteger base_collectgarbage(HSQUIRRELVM v) {
    return RetInt(v, v->_ss->CollectGarbage());
}
SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
    // Returning 1 hands back whatever sq_resurrectunreachable left on top of the stack.
    sq_resurrectunreachable(v);
    return 1;
}
SQInteger base_type(HSQUIRRELVM v) {
    return Ret(v, v->_ss->Str(sq_typename(Arg(v, 2)._type)));
}
SQInteger base_callee(HSQUIRRELVM v) {
    // The newest frame is this native call itself, so the script caller is at _ncalls - 2; for
    // example, with _ncalls 3 it is frame 1.
    if (v->_ncalls < 2) return sq_throwerror(v, "no closure in the calls stack");
    return Ret(v, v->_callsstack[v->_ncalls - 2]._closure);
}

// Builds a table {func, src, line, locals} for the given call level; a level sq_stackinfos rejects
// gives null instead of raising.
SQInteger GetStackInfos(HSQUIRRELVM v, SQInteger level) {
    SQStackInfos si;
    if (SQ_FAILED(sq_stackinfos(v, level, &si))) return Ret(v, SQObjectPtr());
    SQTable* t = sq_newtable_obj(v->_ss);
    // Each new table is held by an SQObjectPtr before any slots are added, so it stays counted
    // while it is filled.
    SQObjectPtr tobj(OT_TABLE, t);
    t->NewSlot(v->_ss->Str("func"), v->_ss->Str(si.funcname));
    t->NewSlot(v->_ss->Str("src"), v->_ss->Str(si.source));
    t->NewSlot(v->_ss->Str("line"), SQObjectPtr(si.line));
    SQTable* locals = sq_newtable_obj(v->_ss);
    SQObjectPtr lobj(OT_TABLE, locals);
    // sq_getlocal pushes the value of local seq and returns its name until it returns null; each
    // value is popped right away to keep the stack balanced.
    for (SQUnsignedInteger seq = 0;; seq++) {
        const SQChar* name = sq_getlocal(v, (SQUnsignedInteger)level, seq);
        if (!name) break;
        SQObjectPtr val = v->Top();
        v->Pop();
        locals->NewSlot(v->_ss->Str(name), val);
    }
    t->NewSlot(v->_ss->Str("locals"), lobj);
    return Ret(v, tobj);
}
SQInteger base_getstackinfos(HSQUIRRELVM v) {
    // The level is not range-checked here; sq_stackinfos decides whether it exists.
    SQInteger level = sq_toint(Arg(v, 2));
    return GetStackInfos(v, level);
}
SQInteger base_newthread(HSQUIRRELVM v) {
    SQObjectPtr f = Arg(v, 2);
    // The new thread gets a stack of 16 with f at its bottom; returning 1 hands back the thread
    // that sq_newthread pushed on v.
    HSQUIRRELVM t = sq_newthread(v, 16);
    t->Push(f);
    // 3.0 behaviour: a new thread puts the base library back into the shared root table.
    if (v->_roottable._type == OT_TABLE) RegisterInto(v, _table(v->_roottable), kBase);
    return 1;
}
SQInteger base_suspend(HSQUIRRELVM v) {
    // Any result other than the suspend flag is passed on unchanged; with no argument a null is
    // pushed, so the resumer still receives a value.
    SQInteger r = sq_suspendvm(v);
    if (r != SQ_SUSPEND_FLAG) return r;
    if (NArgs(v) < 2) v->Push(SQObjectPtr());
    return SQ_SUSPEND_FLAG;
}
SQInteger base_array(HSQUIRRELVM v) {
    SQInteger n = sq_toint(Arg(v, 2));
    // Checked before BEGIN because sq_throwerror returns a result and does not throw.
    if (n < 0) return sq_throwerror(v, "negative size");
    BEGIN
    if (v->_budgeted) v->AffordSteps(n / SQSharedState::kBudgetValuesPerStep);
    SQArray* a = sq_newarray_obj(v->_ss, 0);
    SQObjectPtr aobj(OT_ARRAY, a);
    SQObjectPtr fill;
    // Without a second argument the fill stays null.
    if (NArgs(v) > 2) fill = Arg(v, 3);
    a->Resize(n, fill);
    return Ret(v, aobj);
    END
}

// ---- numbers and strings --------------------------------------------------------------------

SQInteger default_tofloat(HSQUIRRELVM v) {
    // A string goes through sq_strtonumber and raises if it cannot be parsed; a bool converts
    // through its stored integer; any other type returns null instead of raising.
    SQObjectPtr& o = Arg(v, 1);
    switch (o._type) {
        case OT_STRING: {
            SQObjectPtr n;
            if (!sq_strtonumber(_string(o)->_val, n)) return sq_throwerror(v, "cannot convert the string");
            return Ret(v, SQObjectPtr(sq_tofloat(n)));
        }
        case OT_INTEGER:
        case OT_FLOAT:
            return Ret(v, SQObjectPtr(sq_tofloat(o)));
        case OT_BOOL:
            return Ret(v, SQObjectPtr((SQFloat)o._unVal.nInteger));
        default:
            return Ret(v, SQObjectPtr());
    }
}
SQInteger default_tointeger(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    switch (o._type) {
        case OT_STRING: {
            SQObjectPtr n;
            // Same rules as tofloat; a float such as "2.9" is converted by sq_toint after parsing.
            if (!sq_strtonumber(_string(o)->_val, n)) return sq_throwerror(v, "cannot convert the string");
            return RetInt(v, sq_toint(n));
        }
        case OT_INTEGER:
        case OT_FLOAT:
            return RetInt(v, sq_toint(o));
        case OT_BOOL:
            return RetInt(v, o._unVal.nInteger);
        default:
            return Ret(v, SQObjectPtr());
    }
}
SQInteger default_tostring(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr s;
    v->ToString(Arg(v, 1), s);
    return Ret(v, s);
    END
}
SQInteger default_weakref(HSQUIRRELVM v) {
    // Returning 1 hands back the weak reference that sq_weakref pushed for the receiver.
    sq_weakref(v, 1);
    return 1;
}
SQInteger number_tochar(HSQUIRRELVM v) {
    // Truncated to a char, so 321 keeps only its low byte, 65; the result is a one-byte string.
    char c = (char)sq_toint(Arg(v, 1));
    return Ret(v, v->_ss->Str(&c, 1));
}
SQInteger default_len(HSQUIRRELVM v) {
    // Returns the size that sq_getsize reports for the receiver.
    return RetInt(v, sq_getsize(v, 1));
}

// Negative indexes count from the end: for "hello" (len 5), slice(-3) gives 2..5, "llo", and
// slice(1, -1) gives 1..4, "ell"; start == end gives an empty string.
SQInteger string_slice(HSQUIRRELVM v) {
    SQString* s = _string(Arg(v, 1));
    SQInteger len = s->_len;
    SQInteger start = NArgs(v) > 1 ? sq_toint(Arg(v, 2)) : 0;
    SQInteger end = NArgs(v) > 2 ? sq_toint(Arg(v, 3)) : len;
    if (start < 0) start += len;
    if (end < 0) end += len;
    // The order check comes first, so start 7 with a default end of 5 raises "wrong indexes"
    // rather than "slice out of range".
    if (start > end) return sq_throwerror(v, "wrong indexes");
    if (start < 0 || end > len) return sq_throwerror(v, "slice out of range");
    return Ret(v, v->_ss->Str(s->_val + start, end - start));
}
SQInteger string_find(HSQUIRRELVM v) {
    SQString* s = _string(Arg(v, 1));
    SQString* sub = _string(Arg(v, 2));
    SQInteger start = NArgs(v) > 2 ? sq_toint(Arg(v, 3)) : 0;
    // a start must be inside the string; both texts end at their first NUL
    if (start < 0 || start >= s->_len) return Ret(v, SQObjectPtr());
    const char* hit = strstr(s->_val + start, sub->_val);
    if (!hit) return Ret(v, SQObjectPtr());
    // The offset is counted from the start of the whole string, not from start: "abcabc".find("c",
    // 3) gives 5, and an empty needle returns start itself.
    return RetInt(v, (SQInteger)(hit - s->_val));
}
SQInteger string_case(HSQUIRRELVM v, bool upper) {
    SQString* s = _string(Arg(v, 1));
    // Works on a copy of all _len bytes; only ASCII letters change, by the fixed distance of 32
    // between the cases.
    std::string r(s->_val, (size_t)s->_len);
    for (auto& c : r) {
        if (upper && c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = (char)(c + 32);
    }
    return Ret(v, v->_ss->Str(r.data(), (SQInteger)r.size()));
}
SQInteger string_tolower(HSQUIRRELVM v) {
    return string_case(v, false);
}
SQInteger string_toupper(HSQUIRRELVM v) {
    return string_case(v, true);
}

// ---- tables ---------------------------------------------------------------------------------

SQInteger table_rawget(HSQUIRRELVM v) {
    SQObjectPtr r;
    // A missing key raises instead of returning null; container_rawget reuses this for classes and
    // instances.
    if (!v->Get(Arg(v, 1), Arg(v, 2), r, true, false)) return sq_throwerror(v, "the index doesn't exist");
    return Ret(v, r);
}
SQInteger table_rawset(HSQUIRRELVM v) {
    // sq_rawset takes the key and value from above slot 1; nothing is returned to the script.
    if (SQ_FAILED(sq_rawset(v, 1))) return SQ_ERROR;
    return 0;
}
SQInteger table_rawdelete(HSQUIRRELVM v) {
    // Returns the removed value, or null when the key is absent or the receiver is not a table.
    SQObjectPtr old;
    if (Arg(v, 1)._type == OT_TABLE) _table(Arg(v, 1))->Remove(Arg(v, 2), &old);
    return Ret(v, old);
}
SQInteger container_rawin(HSQUIRRELVM v) {
    SQObjectPtr r;
    // Only whether the lookup succeeded counts; the value read into r is thrown away.
    return RetBool(v, v->Get(Arg(v, 1), Arg(v, 2), r, true, false));
}
SQInteger container_rawget(HSQUIRRELVM v) {
    return table_rawget(v);
}
SQInteger container_rawset(HSQUIRRELVM v) {
    // A class goes through sq_rawset like a table; RaiseIdx throws, and END turns that into
    // SQ_ERROR.
    if (Arg(v, 1)._type != OT_INSTANCE) return table_rawset(v);
    // an instance takes values for its fields only
    BEGIN
    if (!_instance(Arg(v, 1))->Set(Arg(v, 2), Arg(v, 3))) v->RaiseIdx(Arg(v, 2));
    return 0;
    END
}
SQInteger table_clear(HSQUIRRELVM v) {
    sq_clear(v, 1);
    return 0;
}
// Reached with any receiver (`{}.setdelegate.call(x, d)`): only a table or a userdata has a
// delegate, any other raises.
SQInteger table_setdelegate(HSQUIRRELVM v) {
    // The delegate is copied to the top because sq_setdelegate takes it from there; the receiver
    // is returned, so calls can be chained.
    sq_push(v, 2);
    if (SQ_FAILED(sq_setdelegate(v, 1))) return SQ_ERROR;
    return Ret(v, Arg(v, 1));
}
SQInteger table_getdelegate(HSQUIRRELVM v) {
    // On success the delegate that sq_getdelegate pushed is the result.
    return SQ_SUCCEEDED(sq_getdelegate(v, 1)) ? 1 : SQ_ERROR;
}

// ---- arrays ---------------------------------------------------------------------------------

SQArray* Self(HSQUIRRELVM v) {
    // An unchecked cast: it relies on the "a" in the registered type mask to guarantee an array
    // receiver.
    return _array(Arg(v, 1));
}

SQInteger array_append(HSQUIRRELVM v) {
    // Shared by append and push; returns no value.
    Self(v)->Append(Arg(v, 2));
    return 0;
}
SQInteger array_extend(HSQUIRRELVM v) {
    // The budget is charged for the other array's size before copying; the copy also lets
    // a.extend(a) double a once instead of appending to the vector it is iterating over.
    SQObjectPtr other = Arg(v, 2);
    BEGIN
    if (v->_budgeted) v->AffordSteps(sq_budgetsteps(other));
    auto copy = _array(other)->_values;
    for (auto& o : copy) Self(v)->Append(o);
    return 0;
    END
}
SQInteger array_pop(HSQUIRRELVM v) {
    // Pops and returns the last value; an empty array raises.
    auto& vals = Self(v)->_values;
    if (vals.empty()) return sq_throwerror(v, "empty array");
    SQObjectPtr last = vals.back();
    vals.pop_back();
    return Ret(v, last);
}
SQInteger array_top(HSQUIRRELVM v) {
    auto& vals = Self(v)->_values;
    if (vals.empty()) return sq_throwerror(v, "top() on a empty array");
    return Ret(v, vals.back());
}
SQInteger array_insert(HSQUIRRELVM v) {
    auto& vals = Self(v)->_values;
    SQInteger idx = sq_toint(Arg(v, 2));
    // idx may equal the size to insert at the end, so for size 3 the valid range is 0..3.
    if (idx < 0 || idx > (SQInteger)vals.size()) return sq_throwerror(v, "index out of range");
    vals.insert(vals.begin() + idx, Arg(v, 3));
    return 0;
}
SQInteger array_remove(HSQUIRRELVM v) {
    auto& vals = Self(v)->_values;
    SQInteger idx = sq_toint(Arg(v, 2));
    // Unlike insert, idx must name an existing element; the removed value is returned.
    if (idx < 0 || idx >= (SQInteger)vals.size()) return sq_throwerror(v, "idx out of range");
    SQObjectPtr old = vals[(size_t)idx];
    vals.erase(vals.begin() + idx);
    return Ret(v, old);
}
SQInteger array_resize(HSQUIRRELVM v) {
    SQInteger n = sq_toint(Arg(v, 2));
    if (n < 0) return sq_throwerror(v, "negative size");
    // The values it adds are paid for before they are made, at the full rate: the frame's
    // after-charge sees the array only as a receiver, at a quarter.
    BEGIN
    if (v->_budgeted && n > Self(v)->Size())
        v->ChargeSteps(((int64_t)n - Self(v)->Size()) / SQSharedState::kBudgetValuesPerStep);
    // Shrinking charges nothing; growing from 4 to 10 charges 6 / kBudgetValuesPerStep steps
    // before Resize, and new slots get the fill value or null.
    SQObjectPtr fill;
    if (NArgs(v) > 2) fill = Arg(v, 3);
    Self(v)->Resize(n, fill);
    return 0;
    END
}
SQInteger array_reverse(HSQUIRRELVM v) {
    // Reverses the receiver in place through sq_arrayreverse; returns no value.
    sq_arrayreverse(v, 1);
    return 0;
}
// Same index rules as string_slice; the new array holds counted copies of elements start..end-1.
SQInteger array_slice(HSQUIRRELVM v) {
    auto& vals = Self(v)->_values;
    SQInteger len = (SQInteger)vals.size();
    SQInteger start = NArgs(v) > 1 ? sq_toint(Arg(v, 2)) : 0;
    SQInteger end = NArgs(v) > 2 ? sq_toint(Arg(v, 3)) : len;
    if (start < 0) start += len;
    if (end < 0) end += len;
    if (start > end) return sq_throwerror(v, "wrong indexes");
    if (start < 0 || end > len) return sq_throwerror(v, "slice out of range");
    SQArray* a = sq_newarray_obj(v->_ss, 0);
    SQObjectPtr aobj(OT_ARRAY, a);
    a->_values.assign(vals.begin() + start, vals.begin() + end);
    return Ret(v, aobj);
}
SQInteger array_clear(HSQUIRRELVM v) {
    sq_clear(v, 1);
    return 0;
}
SQInteger array_map(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
    SQArray* res = sq_newarray_obj(v->_ss, 0);
    SQObjectPtr resobj(OT_ARRAY, res);
    for (SQInteger i = 0; i < _array(self)->Size(); i++) {
        SQObjectPtr item = _array(self)->_values[(size_t)i], out;
        CallWith(v, f, self, {item}, out);
        res->Append(out);
    }
    return Ret(v, resobj);
    END
}
SQInteger array_apply(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
    for (SQInteger i = 0; i < _array(self)->Size(); i++) {
        SQObjectPtr item = _array(self)->_values[(size_t)i], out;
        CallWith(v, f, self, {item}, out);
        // The write-back is skipped when f has shrunk the array below i.
        if (i < _array(self)->Size()) _array(self)->_values[(size_t)i] = out;
    }
    return 0;
    END
}
SQInteger array_reduce(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
    // An empty array gives null and a single element gives that element without calling f; for [1,
    // 2, 3] with addition, acc goes 1, 3, 6.
    if (_array(self)->Size() == 0) return Ret(v, SQObjectPtr());
    SQObjectPtr acc = _array(self)->_values[0];
    for (SQInteger i = 1; i < _array(self)->Size(); i++) {
        SQObjectPtr item = _array(self)->_values[(size_t)i], out;
        CallWith(v, f, self, {acc, item}, out);
        acc = out;
    }
    return Ret(v, acc);
    END
}
SQInteger array_filter(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
    SQArray* res = sq_newarray_obj(v->_ss, 0);
    SQObjectPtr resobj(OT_ARRAY, res);
    for (SQInteger i = 0; i < _array(self)->Size(); i++) {
        SQObjectPtr item = _array(self)->_values[(size_t)i], out;
        // Unlike map, f receives the index as well as the item; an item is kept unless sq_isfalse
        // counts the result as false.
        CallWith(v, f, self, {SQObjectPtr(i), item}, out);
        if (!sq_isfalse(out)) res->Append(item);
    }
    return Ret(v, resobj);
    END
}
SQInteger array_find(HSQUIRRELVM v) {
    SQObjectPtr self = Arg(v, 1), x = Arg(v, 2);
    for (SQInteger i = 0; i < _array(self)->Size(); i++) {
        // Compares with IsEqual and returns the first matching index, or null when nothing
        // matches.
        if (v->IsEqual(_array(self)->_values[(size_t)i], x)) return RetInt(v, i);
    }
    return Ret(v, SQObjectPtr());
}

// array.sort: Squirrel 3.0's heap sort, so equal keys end up where 3.0 puts them.
SQInteger SortCompare(HSQUIRRELVM v, const SQObjectPtr& f, const SQObject& a, const SQObject& b) {
    // With no compare function, the VM's own Compare orders the values.
    if (f._type == OT_NULL) return v->Compare(a, b);
    SQInteger base = v->_top;
    v->EnsureStack(base + 3);
    // (above the top may lie a script caller's dead temporaries: assigned, so they are released)
    SQObjectPtr* args = v->_stack + base;
    // The root table is passed as `this`, followed by a and b, making three arguments.
    args[0] = v->_roottable;
    args[1] = a;
    args[2] = b;
    v->_top = base + 3;
    SQObjectPtr out;
    bool ok;
    if (f._type == OT_CLOSURE) {
        // a script function straight into the interpreter (Call would add a counted copy of f,
        // which array_sort already holds); once the function has run, its frame's return or
        // the error unwinding has scrubbed the arguments
        ok = v->Execute(f, 3, base, out, false, SQVM::kExecCall, SQErrorExit::kStringPassedOn);
        if (ok) {
            assert(args[0]._type == OT_NULL && args[1]._type == OT_NULL && args[2]._type == OT_NULL);
            v->_top = base;
        }
    } else {
        ok = v->Call(f, 3, base, out, false, SQErrorExit::kStringPassedOn);
    }
    while (v->_top > base) v->Pop();
    if (!ok) {
        // A string error passes through as it is; any other error is replaced by this message
        // before throwing.
        if (v->_lasterror._type != OT_STRING) v->RaiseF("compare func failed");
        throw SQVMError{};
    }
    if (out._type == OT_INTEGER) return _integer(out);
    if (out._type != OT_FLOAT) v->RaiseF("numeric value expected as return value of the compare function");
    SQFloat r = _float(out);
    // An integer result is used as it is; a float is truncated toward zero when it fits in 32
    // bits, so 0.7 gives 0 and -2.5 gives -2, while 1e10 gives INT32_MIN.
    return r > -2147483649.0f && r < 2147483648.0f ? (SQInteger)r : INT32_MIN;
}

// Sifts a[root] down the heap a[0..bottom] whose children are 2r and 2r + 1 (so the root is its
// own first child): a compare function that finds the root below itself is inconsistent.
void SiftDown(HSQUIRRELVM v, const SQObjectPtr& f, SQObjectPtr* a, SQInteger root, SQInteger bottom) {
    while (root * 2 <= bottom) {
        SQInteger child = root * 2;
        // The next pair of children is in a[4r .. 4r + 3], one cache line: fetch it during the
        // compare calls (the jumps of a heap over a large array miss the cache otherwise).
        if (child * 2 <= bottom) __builtin_prefetch(&a[child * 2]);
        // Takes the second child when the first is not greater, so the larger child rises; the
        // result is a max-heap, which the extraction loop turns into ascending order.
        if (child != bottom && SortCompare(v, f, a[child], a[child + 1]) <= 0) child++;
        if (SortCompare(v, f, a[root], a[child]) >= 0) return;
        if (child == root) v->RaiseF("inconsistent compare function");
        std::swap(a[root], a[child]);
        root = child;
    }
}

// Sorts the receiver in place, with f optional; arrays of 0 or 1 elements return at once.
SQInteger array_sort(HSQUIRRELVM v) {
    BEGIN
    SQObjectPtr self = Arg(v, 1);
    SQObjectPtr f;
    if (NArgs(v) > 1) f = Arg(v, 2);
    SQInteger n = _array(self)->Size();
    if (n < 2) return 0;
    // a budgeted run pays for the n log n compares up front
    if (v->_budgeted)
        v->ChargeSteps((int64_t)n * (32 - __builtin_clz((uint32_t)n)) / SQSharedState::kBudgetValuesPerStep);
    // The compare function may change the array: sort a counted copy, then put it in place (a
    // failing compare leaves the array as far as the sort got, as sorting in place would).
    SQValueVector work = _array(self)->_values;
    SQObjectPtr* a = work.data();
    try {
        // The heap is built from n/2 down to 0; then each pass swaps the maximum into a[i] and
        // sifts the new root down a heap one element smaller.
        for (SQInteger i = n / 2; i >= 0; i--) SiftDown(v, f, a, i, n - 1);
        for (SQInteger i = n - 1; i >= 1; i--) {
            std::swap(a[0], a[i]);
            SiftDown(v, f, a, 0, i - 1);
        }
    } catch (...) {
        _array(self)->_values.swap(work);
        throw;
    }
    // Any change f made to the array during the sort is dropped: the old values move into work and
    // are released when it goes out of scope.
    _array(self)->_values.swap(work);
    return 0;
    END
}

// ---- closures -------------------------------------------------------------------------------

SQInteger closure_call(HSQUIRRELVM v) {
    // The arguments after the receiver are reused where they already lie, so in f.call(obj, 1) obj
    // becomes f's `this`; n is 2 there.
    SQObjectPtr f = Arg(v, 1);
    SQInteger n = NArgs(v) - 1;
    SQObjectPtr out;
    if (!v->Call(f, n, v->_stackbase + 1, out, true, SQErrorExit::kPassedOn)) return SQ_ERROR;
    return Ret(v, out);
}
SQInteger closure_pcall(HSQUIRRELVM v) {
    SQObjectPtr f = Arg(v, 1);
    SQInteger n = NArgs(v) - 1;
    SQObjectPtr out;
    // Identical to call except that the fifth argument of Call is false instead of true.
    if (!v->Call(f, n, v->_stackbase + 1, out, false, SQErrorExit::kPassedOn)) return SQ_ERROR;
    return Ret(v, out);
}
// The array's elements are pushed from a copy, so the first element is `this`; an empty array
// pushes the root table, so f still gets one argument.
SQInteger closure_acall_impl(HSQUIRRELVM v, bool raise) {
    SQObjectPtr f = Arg(v, 1);
    SQObjectPtr args = Arg(v, 2);
    SQInteger base = v->_top;
    auto vals = _array(args)->_values;
    for (auto& a : vals) v->Push(a);
    if (vals.empty()) v->Push(v->_roottable);
    SQObjectPtr out;
    bool ok = v->Call(f, vals.empty() ? 1 : (SQInteger)vals.size(), base, out, raise, SQErrorExit::kPassedOn);
    while (v->_top > base) v->Pop();
    if (!ok) return SQ_ERROR;
    return Ret(v, out);
}
SQInteger closure_acall(HSQUIRRELVM v) {
    return closure_acall_impl(v, true);
}
SQInteger closure_pacall(HSQUIRRELVM v) {
    return closure_acall_impl(v, false);
}
SQInteger closure_bindenv(HSQUIRRELVM v) {
    // On success the closure that sq_bindenv pushed is the result.
    if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
    return 1;
}
SQInteger closure_getinfos(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQSharedState* ss = v->_ss;
    SQTable* t = sq_newtable_obj(ss);
    SQObjectPtr tobj(OT_TABLE, t);
    // Any receiver that is not a script closure is treated as a native closure; the "c" mask
    // admits only these two kinds.
    if (o._type == OT_CLOSURE) {
        SQFunctionProto* p = _closure(o)->Proto();
        SQArray* params = sq_newarray_obj(ss, 0);
        SQObjectPtr pobj(OT_ARRAY, params);
        for (auto& n : p->_parameters) params->Append(n);
        // vargv is a parameter of a varargs function, listed before the "..." mark
        if (p->_varparams) {
            params->Append(ss->_vargvname);
            params->Append(ss->Str("..."));
        }
        SQArray* defs = sq_newarray_obj(ss, 0);
        SQObjectPtr dobj(OT_ARRAY, defs);
        for (auto& d : _closure(o)->_defaultparams) defs->Append(d);
        t->NewSlot(ss->Str("native"), SQObjectPtr::Bool(false));
        t->NewSlot(ss->Str("name"), p->_name);
        t->NewSlot(ss->Str("src"), p->_sourcename);
        t->NewSlot(ss->Str("parameters"), pobj);
        t->NewSlot(ss->Str("varargs"), SQObjectPtr((SQInteger)(p->_varparams ? 1 : 0)));
        t->NewSlot(ss->Str("defparams"), dobj);
    } else {
        SQNativeClosure* nc = _nativeclosure(o);
        SQArray* tc = sq_newarray_obj(ss, 0);
        SQObjectPtr tcobj(OT_ARRAY, tc);
        // Each compiled type check is listed as an integer, in parameter order.
        for (SQInteger m : nc->_typecheck) tc->Append(SQObjectPtr(m));
        t->NewSlot(ss->Str("native"), SQObjectPtr::Bool(true));
        t->NewSlot(ss->Str("name"), nc->_name);
        t->NewSlot(ss->Str("paramscheck"), SQObjectPtr(nc->_nparamscheck));
        t->NewSlot(ss->Str("typecheck"), tcobj);
    }
    return Ret(v, tobj);
}

// ---- classes and instances ------------------------------------------------------------------

SQInteger class_instance(HSQUIRRELVM v) {
    // The instance that sq_createinstance pushed is the result; its return code is not checked.
    sq_createinstance(v, 1);
    return 1;
}
SQInteger class_getattributes(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_getattributes(v, 1))) return SQ_ERROR;
    return 1;
}
SQInteger class_setattributes(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_setattributes(v, 1))) return SQ_ERROR;
    return 1;
}
SQInteger class_newmember_impl(HSQUIRRELVM v, bool raw) {
    SQInteger n = NArgs(v);
    SQObjectPtr attrs;
    bool bstatic = false;
    // An optional fourth argument gives the attributes and a fifth the static flag; NewSlotA may
    // throw, which END catches.
    if (n > 3) attrs = Arg(v, 4);
    if (n > 4) bstatic = !sq_isfalse(Arg(v, 5));
    BEGIN
    v->NewSlotA(Arg(v, 1), Arg(v, 2), Arg(v, 3), attrs, bstatic, raw);
    return 0;
    END
}
SQInteger class_newmember(HSQUIRRELVM v) {
    return class_newmember_impl(v, false);
}
SQInteger class_rawnewmember(HSQUIRRELVM v) {
    return class_newmember_impl(v, true);
}
SQInteger class_getbase(HSQUIRRELVM v) {
    // On success the base class that sq_getbase pushed is returned.
    if (SQ_FAILED(sq_getbase(v, 1))) return SQ_ERROR;
    return 1;
}
SQInteger instance_getclass(HSQUIRRELVM v) {
    // The class that sq_getclass pushed is returned; its return code is not checked.
    sq_getclass(v, 1);
    return 1;
}

// ---- generators, threads, weak references ---------------------------------------------------

SQInteger generator_getstatus(HSQUIRRELVM v) {
    static const char* names[] = {"dead", "running", "suspended"};
    // The generator state indexes names directly, so it must lie in 0..2.
    return Ret(v, v->_ss->Str(names[sqx_getgeneratorstate(v, 1)]));
}

// After a thread ran: its error or its result passes to the caller; a thread that
// did not suspend is left with only its function. An error no handler saw in the thread (it has
// none, or its run was refused) is the calling run's to give to the handler.
SQInteger ThreadResult(HSQUIRRELVM v, HSQUIRRELVM t, SQRESULT r) {
    if (SQ_FAILED(r)) {
        v->TakeThreadError(t);
        sq_settop(t, 1);
        return SQ_ERROR;
    }
    // On success the thread's top value, its result, moves to v and is popped from t.
    sq_move(v, t, -1);
    t->Pop();
    if (!t->_suspended) sq_settop(t, 1);
    return 1;
}

SQInteger thread_call(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    HSQUIRRELVM t = _thread(o);
    if (t == v) {
        // a thread calling itself raises null
        v->Push(SQObjectPtr());
        return sq_throwobject(v);
    }
    // A thread without a calls stack, with frames still running, or suspended cannot be started
    // afresh.
    if (t->_callsstack == nullptr || t->_ncalls > 0 || t->_suspended)
        return sq_throwerror(v, "wrong parameter");
    SQInteger n = NArgs(v);
    if (t->_top < 1) return sq_throwerror(v, "wrong parameter");
    // After the cut, the root table becomes `this`, followed by arguments 2..n; t.call(5) gives
    // NArgs 2, so sq_call receives root and 5.
    sq_settop(t, 1);  // the thread's function stays at the bottom
    t->Push(t->_roottable);
    for (SQInteger i = 2; i <= n; i++) sq_move(t, v, i);
    return ThreadResult(v, t, sq_call(t, n, SQTrue, SQTrue));
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    HSQUIRRELVM t = _thread(o);
    SQInteger state = sq_getvmstate(t);
    // Only a thread that has been started can be woken, and a running one only while it is
    // suspended.
    if (state == SQ_VMSTATE_IDLE) return sq_throwerror(v, "cannot wakeup a idle thread");
    if (state == SQ_VMSTATE_RUNNING && !t->_suspended)
        return sq_throwerror(v, "cannot wakeup a running thread");
    bool hasval = NArgs(v) > 1;
    // The optional value is moved to t, where it becomes the result of the suspend being resumed.
    if (hasval) sq_move(t, v, 2);
    return ThreadResult(v, t, sq_wakeupvm(t, hasval ? SQTrue : SQFalse, SQTrue, SQTrue, SQFalse));
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
    HSQUIRRELVM t = _thread(Arg(v, 1));
    switch (sq_getvmstate(t)) {
        case SQ_VMSTATE_IDLE:
            return Ret(v, v->_ss->Str("idle"));
        case SQ_VMSTATE_RUNNING:
            return Ret(v, v->_ss->Str("running"));
        default:
            return Ret(v, v->_ss->Str("suspended"));
    }
}

SQInteger thread_getstackinfos(HSQUIRRELVM v) {
    // The table is built on t's stack, then moved to v and popped, so t's stack ends as it
    // started.
    HSQUIRRELVM t = _thread(Arg(v, 1));
    SQInteger level = sq_toint(Arg(v, 2));
    GetStackInfos(t, level);
    sq_move(v, t, -1);
    t->Pop();
    return 1;
}

SQInteger weakref_ref(HSQUIRRELVM v) {
    // On success the referenced value, pushed by sq_getweakrefval, is returned.
    if (SQ_FAILED(sq_getweakrefval(v, 1))) return SQ_ERROR;
    return 1;
}

// ---- registration ---------------------------------------------------------------------------

struct Reg {
    // Each list ends with an entry whose name is null, where RegisterInto stops.
    const char* name;
    SQFUNCTION f;
    // Copied into the closure's parameter check; the tables use negative counts such as -2 for
    // functions that take optional arguments.
    SQInteger nparams;
    // A type mask compiled by sq_compiletypemask; null means the closure gets no type checks.
    const char* mask;
};

// Each entry becomes a named native closure held by ncobj until it is stored under its name in t.
void RegisterInto(HSQUIRRELVM v, SQTable* t, const Reg* regs) {
    for (const Reg* r = regs; r->name; r++) {
        SQNativeClosure* nc = sq_newnativeclosure_obj(v->_ss, r->f, 0);
        SQObjectPtr ncobj(OT_NATIVECLOSURE, nc);
        nc->_name = v->_ss->Str(r->name);
        nc->_nparamscheck = r->nparams;
        if (r->mask) sq_compiletypemask(nc->_typecheck, r->mask);
        t->NewSlot(v->_ss->Str(r->name), ncobj);
    }
}

extern const Reg kBase[];
const Reg kBase[] = {{"seterrorhandler", base_seterrorhandler, 2, nullptr},
                     {"setdebughook", base_setdebughook, 2, nullptr},
                     {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
                     {"getstackinfos", base_getstackinfos, 2, ".n"},
                     {"getroottable", base_getroottable, 1, nullptr},
                     {"setroottable", base_setroottable, 2, nullptr},
                     {"getconsttable", base_getconsttable, 1, nullptr},
                     {"setconsttable", base_setconsttable, 2, nullptr},
                     {"assert", base_assert, 2, nullptr},
                     {"print", base_print, 2, nullptr},
                     {"error", base_error, 2, nullptr},
                     {"compilestring", base_compilestring, -2, ".ss"},
                     {"newthread", base_newthread, 2, ".c"},
                     {"suspend", base_suspend, -1, nullptr},
                     {"array", base_array, -2, ".n"},
                     {"type", base_type, 2, nullptr},
                     {"callee", base_callee, 0, nullptr},
                     {"dummy", base_dummy, 0, nullptr},
                     {"collectgarbage", base_collectgarbage, 0, nullptr},
                     {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
                     {nullptr, nullptr, 0, nullptr}};

// One list serves integer, float and bool; the same function, such as tostring or weakref, may
// appear in several lists.
const Reg kNumber[] = {{"tofloat", default_tofloat, 1, "n|b"},     {"tostring", default_tostring, 1, "."},
                       {"tointeger", default_tointeger, 1, "n|b"}, {"tochar", number_tochar, 1, "n|b"},
                       {"weakref", default_weakref, 1, nullptr},   {nullptr, nullptr, 0, nullptr}};
const Reg kString[] = {{"len", default_len, 1, "s"},
                       {"tointeger", default_tointeger, 1, "s"},
                       {"tofloat", default_tofloat, 1, "s"},
                       {"tostring", default_tostring, 1, "."},
                       {"slice", string_slice, -1, "s n  n"},
                       {"find", string_find, -2, "s s n "},
                       {"tolower", string_tolower, 1, "s"},
                       {"toupper", string_toupper, 1, "s"},
                       {"weakref", default_weakref, 1, nullptr},
                       {nullptr, nullptr, 0, nullptr}};
const Reg kTable[] = {{"len", default_len, 1, "t"},
                      {"rawget", table_rawget, 2, "t"},
                      {"rawset", table_rawset, 3, "t"},
                      {"rawdelete", table_rawdelete, 2, "t"},
                      {"rawin", container_rawin, 2, "t"},
                      {"weakref", default_weakref, 1, nullptr},
                      {"tostring", default_tostring, 1, "."},
                      {"clear", table_clear, 1, "."},
                      {"setdelegate", table_setdelegate, 2, ".t|o"},
                      {"getdelegate", table_getdelegate, 1, "."},
                      {nullptr, nullptr, 0, nullptr}};
const Reg kArray[] = {{"len", default_len, 1, "a"},
                      {"append", array_append, 2, "a"},
                      {"extend", array_extend, 2, "aa"},
                      {"push", array_append, 2, "a"},
                      {"pop", array_pop, 1, "a"},
                      {"top", array_top, 1, "a"},
                      {"insert", array_insert, 3, "an"},
                      {"remove", array_remove, 2, "an"},
                      {"resize", array_resize, -2, "an"},
                      {"reverse", array_reverse, 1, "a"},
                      {"sort", array_sort, -1, "ac"},
                      {"slice", array_slice, -1, "ann"},
                      {"weakref", default_weakref, 1, nullptr},
                      {"tostring", default_tostring, 1, "."},
                      {"clear", array_clear, 1, "."},
                      {"map", array_map, 2, "ac"},
                      {"apply", array_apply, 2, "ac"},
                      {"reduce", array_reduce, 2, "ac"},
                      {"filter", array_filter, 2, "ac"},
                      {"find", array_find, 2, "a."},
                      {nullptr, nullptr, 0, nullptr}};
const Reg kClosure[] = {{"call", closure_call, -1, "c"},
                        {"pcall", closure_pcall, -1, "c"},
                        {"acall", closure_acall, 2, "ca"},
                        {"pacall", closure_pacall, 2, "ca"},
                        {"weakref", default_weakref, 1, nullptr},
                        {"tostring", default_tostring, 1, "."},
                        {"bindenv", closure_bindenv, 2, "c x|y|t"},
                        {"getinfos", closure_getinfos, 1, "c"},
                        {nullptr, nullptr, 0, nullptr}};
const Reg kClass[] = {{"getattributes", class_getattributes, 2, "y."},
                      {"setattributes", class_setattributes, 3, "y.."},
                      {"rawget", container_rawget, 2, "y"},
                      {"rawset", container_rawset, 3, "y"},
                      {"rawin", container_rawin, 2, "y"},
                      {"weakref", default_weakref, 1, nullptr},
                      {"tostring", default_tostring, 1, "."},
                      {"instance", class_instance, 1, "y"},
                      {"getbase", class_getbase, 1, "y"},
                      {"newmember", class_newmember, -3, "y"},
                      {"rawnewmember", class_rawnewmember, -3, "y"},
                      {nullptr, nullptr, 0, nullptr}};
const Reg kInstance[] = {{"getclass", instance_getclass, 1, "x"},
                         {"rawget", container_rawget, 2, "x"},
                         {"rawset", container_rawset, 3, "x"},
                         {"rawin", container_rawin, 2, "x"},
                         {"weakref", default_weakref, 1, nullptr},
                         {"tostring", default_tostring, 1, "."},
                         {nullptr, nullptr, 0, nullptr}};
const Reg kGenerator[] = {{"getstatus", generator_getstatus, 1, "g"},
                          {"weakref", default_weakref, 1, nullptr},
                          {"tostring", default_tostring, 1, "."},
                          {nullptr, nullptr, 0, nullptr}};
const Reg kThread[] = {{"call", thread_call, -1, "v"},
                       {"wakeup", thread_wakeup, -1, "v"},
                       {"getstatus", thread_getstatus, 1, "v"},
                       {"weakref", default_weakref, 1, nullptr},
                       {"getstackinfos", thread_getstackinfos, 2, "vn"},
                       {"tostring", default_tostring, 1, "."},
                       {nullptr, nullptr, 0, nullptr}};
const Reg kWeakref[] = {{"ref", weakref_ref, 1, "r"},
                        {"weakref", default_weakref, 1, nullptr},
                        {"tostring", default_tostring, 1, "."},
                        {nullptr, nullptr, 0, nullptr}};
const Reg kGeneric[] = {{"weakref", default_weakref, 1, nullptr},
                        {"tostring", default_tostring, 1, "."},
                        {nullptr, nullptr, 0, nullptr}};

// Each call builds a fresh table, so integer, float and bool each get their own delegate made from
// kNumber.
void SetDelegate(HSQUIRRELVM v, SQObjectType t, const Reg* regs) {
    SQTable* d = sq_newtable_obj(v->_ss);
    SQObjectPtr dobj(OT_TABLE, d);
    RegisterInto(v, d, regs);
    v->_ss->_defaultdelegates[sq_typebit(t)] = dobj;
}

}  // namespace

// "  42" gives 42 and "12abc" gives 12, since text after the digits is ignored; a lone sign or no
// digits returns false.
bool sq_strtonumber(const SQChar* s, SQObjectPtr& out) {
    const char* p = s;
    while (isspace((unsigned char)*p)) p++;
    const char* start = p;
    if (*p == '+' || *p == '-') p++;
    // The test looks at the whole string, trailing text included, so "12 apples" contains an 'e'
    // and takes the float path, giving 12.0.
    if (!strpbrk(s, ".eE")) {
        // decimal digits, wrapping at 32 bits; no hexadecimal
        if (!isdigit((unsigned char)*p)) return false;
        uint32_t n = 0;
        for (; isdigit((unsigned char)*p); p++) n = n * 10u + (uint32_t)(*p - '0');
        // The sign is applied in unsigned arithmetic before the cast, so "-7" gives 0u - 7, which
        // becomes -7.
        out.SetInt((SQInteger)(*start == '-' ? 0u - n : n));
        return true;
    }
    // the longest decimal prefix: digits, a fraction, an exponent with digits (no hexadecimal,
    // no inf or nan)
    bool digits = false;
    for (; isdigit((unsigned char)*p); p++) digits = true;
    if (*p == '.') {
        for (p++; isdigit((unsigned char)*p); p++) digits = true;
    }
    if (!digits) return false;
    // The exponent counts only when digits follow it: "1.5e3x" gives 1500.0, while "1e" parses as
    // 1.0.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (isdigit((unsigned char)*q)) {
            for (p = q; isdigit((unsigned char)*p); p++) {
            }
        }
    }
    std::string text(start, (size_t)(p - start));
    out.SetFloat((SQFloat)strtod(text.c_str(), nullptr));
    return true;
}

void sq_registerbaselib(SQVM* v) {
    // Requires the root table to be a table; the base functions are registered into it first, then
    // the version and size constants are added.
    SQTable* root = _table(v->_roottable);
    RegisterInto(v, root, kBase);
    root->NewSlot(v->_ss->Str("_version_"), v->_ss->Str(SQUIRREL_VERSION));
    root->NewSlot(v->_ss->Str("_versionnumber_"), SQObjectPtr((SQInteger)SQUIRREL_VERSION_NUMBER));
    root->NewSlot(v->_ss->Str("_charsize_"), SQObjectPtr((SQInteger)sizeof(SQChar)));
    root->NewSlot(v->_ss->Str("_intsize_"), SQObjectPtr((SQInteger)sizeof(SQInteger)));
    root->NewSlot(v->_ss->Str("_floatsize_"), SQObjectPtr((SQInteger)sizeof(SQFloat)));
}

void sq_registerdelegates(SQVM* v) {
    SetDelegate(v, OT_INTEGER, kNumber);
    SetDelegate(v, OT_FLOAT, kNumber);
    SetDelegate(v, OT_BOOL, kNumber);
    SetDelegate(v, OT_STRING, kString);
    SetDelegate(v, OT_TABLE, kTable);
    SetDelegate(v, OT_ARRAY, kArray);
    SetDelegate(v, OT_CLOSURE, kClosure);
    SetDelegate(v, OT_CLASS, kClass);
    SetDelegate(v, OT_INSTANCE, kInstance);
    SetDelegate(v, OT_GENERATOR, kGenerator);
    SetDelegate(v, OT_THREAD, kThread);
    SetDelegate(v, OT_WEAKREF, kWeakref);
    // Userdata gets only the generic delegate (weakref and tostring).
    SetDelegate(v, OT_USERDATA, kGeneric);
}
