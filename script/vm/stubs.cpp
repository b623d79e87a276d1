// Placeholder definitions until the VM lands: every call fails cleanly.
#include <squirrel.h>

// Returns a value-initialized handle, which for the pointer type HSQUIRRELVM is null, whatever
// initialstacksize is; a host that tests the result sees that no VM was opened.
extern "C" HSQUIRRELVM sq_open(SQInteger initialstacksize) { return {}; }
// Gives the same null handle for any friendvm, including the null one sq_open returns, so no
// thread is ever made.
extern "C" HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) { return {}; }
// Installs no handler and takes nothing off v's stack.
extern "C" void sq_seterrorhandler(HSQUIRRELVM v) {  }
// Never reads v, so the null handle from sq_open can be passed here.
extern "C" void sq_close(HSQUIRRELVM v) {  }
// Keeps nothing: whatever p is, sq_getforeignptr below still returns null.
extern "C" void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) {  }
extern "C" SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return {}; }
// Records neither function, so sq_getprintfunc and sq_geterrorfunc return null even right after
// this call.
extern "C" void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {  }
extern "C" SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return {}; }
extern "C" SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return {}; }
// Returns SQ_ERROR on every call; nothing is suspended.
extern "C" SQRESULT sq_suspendvm(HSQUIRRELVM v) { return SQ_ERROR; }
// Returns SQ_ERROR whatever the four flags are, so no thread is resumed and no error is raised
// into one.
extern "C" SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror) { return SQ_ERROR; }
// Always 0, whatever v is.
extern "C" SQInteger sq_getvmstate(HSQUIRRELVM v) { return {}; }
// Always 0.
extern "C" SQInteger sq_getversion(void) { return {}; }
// Reads nothing through read or p and pushes no closure; the result is SQ_ERROR even when
// raiseerror is set.
extern "C" SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename, SQBool raiseerror) { return SQ_ERROR; }
// Returns SQ_ERROR for any buffer and size, including an empty one.
extern "C" SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror) { return SQ_ERROR; }
// None of these three settings is stored, so they change nothing later.
extern "C" void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) {  }
extern "C" void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {  }
extern "C" void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) {  }
// Pushes nothing.
extern "C" void sq_push(HSQUIRRELVM v, SQInteger idx) {  }
// Removes nothing for any count.
extern "C" void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop) {  }
extern "C" void sq_poptop(HSQUIRRELVM v) {  }
extern "C" void sq_remove(HSQUIRRELVM v, SQInteger idx) {  }
// Always 0, so the stack reads as empty before and after every push and pop in this file.
extern "C" SQInteger sq_gettop(HSQUIRRELVM v) { return {}; }
// No top is set, so sq_gettop stays 0 even after a positive newtop.
extern "C" void sq_settop(HSQUIRRELVM v, SQInteger newtop) {  }
// Returns SQ_ERROR for every size, 0 included.
extern "C" SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) { return SQ_ERROR; }
// Returns 0, which callers of sq_cmp read as "equal", for any pair.
extern "C" SQInteger sq_cmp(HSQUIRRELVM v) { return {}; }
extern "C" void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {  }
// Gives a null pointer for every size, so callers must test it before writing through it.
extern "C" SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) { return {}; }
// None of these constructors pushes a value; sq_gettop stays 0.
extern "C" void sq_newtable(HSQUIRRELVM v) {  }
extern "C" void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity) {  }
extern "C" void sq_newarray(HSQUIRRELVM v, SQInteger size) {  }
extern "C" void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {  }
// Returns SQ_ERROR for any count or mask, including a null mask.
extern "C" SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) { return SQ_ERROR; }
extern "C" SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
// Neither s nor len is read, so a null s with any len changes nothing.
extern "C" void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {  }
extern "C" void sq_pushfloat(HSQUIRRELVM v, SQFloat f) {  }
extern "C" void sq_pushinteger(HSQUIRRELVM v, SQInteger n) {  }
extern "C" void sq_pushbool(HSQUIRRELVM v, SQBool b) {  }
extern "C" void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) {  }
extern "C" void sq_pushnull(HSQUIRRELVM v) {  }
// Returns a value-initialized SQObjectType, numerically 0.
extern "C" SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return {}; }
extern "C" SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) { return {}; }
extern "C" SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) { return {}; }
extern "C" SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
// Always SQFalse.
extern "C" SQBool sq_instanceof(HSQUIRRELVM v) { return {}; }
// Returns SQ_ERROR and pushes no string.
extern "C" SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
// *b is left unwritten, so the caller's variable keeps whatever it held before.
extern "C" void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {  }
// Each getter from here returns SQ_ERROR and leaves its out-parameter unwritten; a caller must
// test the result before reading it.
extern "C" SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) { return SQ_ERROR; }
extern "C" SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) { return SQ_ERROR; }
extern "C" SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) { return SQ_ERROR; }
extern "C" SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { return SQ_ERROR; }
extern "C" SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) { return SQ_ERROR; }
extern "C" SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) { return SQ_ERROR; }
extern "C" SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) { return SQ_ERROR; }
extern "C" SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) { return SQ_ERROR; }
extern "C" SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) { return SQ_ERROR; }
// No hook is attached, so nothing runs when the value is released.
extern "C" void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {  }
// Gives a null pointer for every minsize, 0 included.
extern "C" SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) { return {}; }
// Returns SQ_ERROR at every level and leaves *fi as it was.
extern "C" SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) { return SQ_ERROR; }
extern "C" SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams, SQUnsignedInteger* nfreevars) { return SQ_ERROR; }
extern "C" SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) { return SQ_ERROR; }
extern "C" SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) { return SQ_ERROR; }
extern "C" SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) { return SQ_ERROR; }
extern "C" SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) { return SQ_ERROR; }
// Returns SQ_ERROR whether or not hasbase is set, and pushes no class.
extern "C" SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) { return SQ_ERROR; }
extern "C" SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
// Pushes no weak reference.
extern "C" void sq_weakref(HSQUIRRELVM v, SQInteger idx) {  }
extern "C" SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) { return SQ_ERROR; }
extern "C" SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle) { return SQ_ERROR; }
extern "C" SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) { return SQ_ERROR; }
extern "C" SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) { return SQ_ERROR; }
// Pushes no table; the same holds for the registry and const tables below.
extern "C" void sq_pushroottable(HSQUIRRELVM v) {  }
extern "C" void sq_pushregistrytable(HSQUIRRELVM v) {  }
extern "C" void sq_pushconsttable(HSQUIRRELVM v) {  }
extern "C" SQRESULT sq_setroottable(HSQUIRRELVM v) { return SQ_ERROR; }
extern "C" SQRESULT sq_setconsttable(HSQUIRRELVM v) { return SQ_ERROR; }
// Each slot and array operation from here returns SQ_ERROR and leaves the stack as it was, so
// there are no keys or values for a caller to pop.
extern "C" SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return SQ_ERROR; }
extern "C" SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) { return SQ_ERROR; }
extern "C" SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) { return SQ_ERROR; }
extern "C" SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return SQ_ERROR; }
extern "C" SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return SQ_ERROR; }
extern "C" SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) { return SQ_ERROR; }
extern "C" SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) { return SQ_ERROR; }
extern "C" SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) { return SQ_ERROR; }
extern "C" SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) { return SQ_ERROR; }
extern "C" SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) { return SQ_ERROR; }
// SQ_ERROR has SQ_SUCCEEDED false, so a loop of the form while (SQ_SUCCEEDED(sq_next(v, idx)))
// stops before its first pass.
extern "C" SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
extern "C" SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) { return SQ_ERROR; }
// Returns SQ_ERROR without calling anything, whatever the values of params, retval and raiseerror.
extern "C" SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) { return SQ_ERROR; }
extern "C" SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) { return SQ_ERROR; }
// Null for every level and index, which squirrel callers take to mean there is no local there.
extern "C" const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) { return {}; }
extern "C" SQRESULT sq_getcallee(HSQUIRRELVM v) { return SQ_ERROR; }
extern "C" const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) { return {}; }
// Returns SQ_ERROR, so a native that returns the result of this call still reports an error.
extern "C" SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) { return SQ_ERROR; }
extern "C" SQRESULT sq_throwobject(HSQUIRRELVM v) { return SQ_ERROR; }
// Nothing to reset: sq_getlasterror below never pushes an error.
extern "C" void sq_reseterror(HSQUIRRELVM v) {  }
extern "C" SQRESULT sq_getlasterror(HSQUIRRELVM v) { return SQ_ERROR; }
// *po is left unwritten on the SQ_ERROR return.
extern "C" SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) { return SQ_ERROR; }
extern "C" void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) {  }
// No count changes: sq_release reports SQFalse and sq_getrefcount reports 0 for every object.
extern "C" void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {  }
extern "C" SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) { return {}; }
extern "C" SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po) { return {}; }
// *po is not reset; it keeps its previous contents.
extern "C" void sq_resetobject(HSQOBJECT* po) {  }
// None of these converters reads o, so each returns null, false or 0 whatever object it is given.
extern "C" const SQChar* sq_objtostring(const HSQOBJECT* o) { return {}; }
extern "C" SQBool sq_objtobool(const HSQOBJECT* o) { return {}; }
extern "C" SQInteger sq_objtointeger(const HSQOBJECT* o) { return {}; }
extern "C" SQFloat sq_objtofloat(const HSQOBJECT* o) { return {}; }
extern "C" SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) { return {}; }
extern "C" SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag) { return SQ_ERROR; }
// Reports 0 objects collected.
extern "C" SQInteger sq_collectgarbage(HSQUIRRELVM v) { return {}; }
extern "C" SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) { return SQ_ERROR; }
extern "C" SQRESULT sq_writeclosure(HSQUIRRELVM vm, SQWRITEFUNC writef, SQUserPointer up) { return SQ_ERROR; }
extern "C" SQRESULT sq_readclosure(HSQUIRRELVM vm, SQREADFUNC readf, SQUserPointer up) { return SQ_ERROR; }
// Null for every size, 0 included.
extern "C" void* sq_malloc(SQUnsignedInteger size) { return {}; }
// Returns null and neither frees nor moves p, so the caller still owns the old block at its old
// size.
extern "C" void* sq_realloc(void* p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize) { return {}; }
// Frees nothing.
extern "C" void sq_free(void* p, SQUnsignedInteger size) {  }
// Returns SQ_ERROR at every level and leaves *si as it was.
extern "C" SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) { return SQ_ERROR; }
// Neither hook is stored, so neither is ever called.
extern "C" void sq_setdebughook(HSQUIRRELVM v) {  }
extern "C" void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) {  }
// A null handle for any v.
extern "C" HSQUIRRELVM sqx_getrootvm(HSQUIRRELVM v) { return {}; }
extern "C" SQInteger sqx_getobjectrefcount(HSQUIRRELVM v, SQInteger idx) { return {}; }
extern "C" SQRESULT sqx_setdefaultdelegate(HSQUIRRELVM v, SQObjectType t) { return SQ_ERROR; }
// Always 0 for any index.
extern "C" SQInteger sqx_getgeneratorstate(HSQUIRRELVM v, SQInteger idx) { return {}; }
// Registers no functions.
extern "C" void sqx_registerbaselib(HSQUIRRELVM v) {  }
