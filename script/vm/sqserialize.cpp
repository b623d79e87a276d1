// Compiled-closure streams: writer and validating reader.
//
// Stream: FA FA | "QVSQ" | u32 version | u8 char size | u8 int size | u8 float size | function
// function: name, source (objects) | u32 counts (literals, parameters, outers, localvars, lines,
//           defaults, instructions, functions) | u32 stack size | u8 flags | the lists in that order
// object:   u32 type | payload (string: u32 length + bytes; integer, float, bool: 4 bytes)
// Everything is little-endian. The reader checks every count and every operand of every
// instruction against the function it belongs to, so a stream can never make the interpreter
// read or jump outside its registers, literals, outers or code, nor jump in a direction the
// compiler never does.
#include <string>

#include "sqcompiler.h"
#include "sqvm.h"

namespace {

// A reader rejects a stream whose header carries any other version.
constexpr uint32_t kVersion = 1;
// Upper bound on every count, string length and stack size read, so a damaged header cannot
// request a huge allocation: 1048576 passes, 1048577 is corrupt.
constexpr uint32_t kMaxCount = 1u << 20;

// Thrown by Writer and Reader and turned into a VM error at the two API entry points; msg becomes
// the error text.
struct StreamError {
    std::string msg;
};

class Writer {
public:
    Writer(SQWRITEFUNC w, SQUserPointer up) : _w(w), _up(up) {}
    // A zero-length write is skipped, so empty strings never call the user function; any short
    // count aborts the whole write.
    void Bytes(const void* p, SQInteger n) {
        if (n > 0 && _w(_up, (SQUserPointer)p, n) != n)
            throw StreamError{"io error (write function failure)"};
    }
    // Little-endian whatever the host: 0x01020304 goes out as 04 03 02 01.
    void U32(uint32_t x) {
        unsigned char b[4] = {(unsigned char)x, (unsigned char)(x >> 8), (unsigned char)(x >> 16),
                              (unsigned char)(x >> 24)};
        Bytes(b, 4);
    }
    void U8(uint8_t x) { Bytes(&x, 1); }
    // A type word followed by its payload. Integers and bools are written as 32 bits and floats as
    // their 4-byte pattern, which is why the header records the value sizes. Any other type aborts
    // with its name, for example "cannot serialize a table".
    void Object(const SQObject& o) {
        U32((uint32_t)o._type);
        switch (o._type) {
            case OT_STRING:
                U32((uint32_t)_string(o)->_len);
                Bytes(_string(o)->_val, _string(o)->_len);
                break;
            case OT_INTEGER:
            case OT_BOOL:
                U32((uint32_t)o._unVal.nInteger);
                break;
            case OT_FLOAT: {
                uint32_t bits;
                memcpy(&bits, &o._unVal.fFloat, 4);
                U32(bits);
                break;
            }
            case OT_NULL:
                break;
            default: {
                char buf[64];
                snprintf(buf, sizeof(buf), "cannot serialize a %s", sq_typename(o._type));
                throw StreamError{buf};
            }
        }
    }
    // The field order here must match Reader::Function exactly: name, source, eight counts, stack
    // size, flags (bit 0 generator, bit 1 varparams), the lists, and then the nested functions,
    // depth first.
    void Function(SQFunctionProto* p) {
        Object(p->_name);
        Object(p->_sourcename);
        U32((uint32_t)p->_literals.size());
        U32((uint32_t)p->_parameters.size());
        U32((uint32_t)p->_outervalues.size());
        U32((uint32_t)p->_localvarinfos.size());
        U32((uint32_t)p->_lineinfos.size());
        U32((uint32_t)p->_defaultparams.size());
        U32((uint32_t)p->_instructions.size());
        U32((uint32_t)p->_functions.size());
        U32((uint32_t)p->_stacksize);
        U8((uint8_t)((p->_bgenerator ? 1 : 0) | (p->_varparams ? 2 : 0)));
        for (auto& l : p->_literals) Object(l);
        for (auto& n : p->_parameters) Object(n);
        for (auto& o : p->_outervalues) {
            Object(o._name);
            U8((uint8_t)o._type);
            U32((uint32_t)o._src);
        }
        for (auto& lv : p->_localvarinfos) {
            Object(lv._name);
            U32((uint32_t)lv._start_op);
            U32((uint32_t)lv._end_op);
            U32((uint32_t)lv._pos);
        }
        for (auto& li : p->_lineinfos) {
            U32((uint32_t)li._line);
            U32((uint32_t)li._op);
        }
        for (SQInteger d : p->_defaultparams) U32((uint32_t)d);
        // Eight bytes per instruction, in SQInstruction's field order: op, a0, a2, a3, then a1.
        for (auto& i : p->_instructions) {
            U8(i.op);
            U8(i.a0);
            U8(i.a2);
            U8(i.a3);
            U32((uint32_t)i.a1);
        }
        // Nested prototypes follow the parent's whole body; each one is written recursively with
        // the same layout.
        for (auto& f : p->_functions) Function(_funcproto(f));
    }

private:
    SQWRITEFUNC _w;
    SQUserPointer _up;
};

// Mirrors Writer. Strings are built through the VM's shared state; any check that fails throws, so
// nothing partial is returned.
class Reader {
public:
    Reader(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) : _v(v), _r(r), _up(up) {}
    void Bytes(void* p, SQInteger n) {
        if (n > 0 && _r(_up, p, n) != n)
            throw StreamError{
                "io error, read function failure, the origin stream could be corrupted/trucated"};
    }
    uint32_t U32() {
        unsigned char b[4];
        Bytes(b, 4);
        return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    }
    uint8_t U8() {
        uint8_t x;
        Bytes(&x, 1);
        return x;
    }
    uint32_t Count() {
        uint32_t n = U32();
        if (n > kMaxCount) Corrupt();
        return n;
    }
    [[noreturn]] static void Corrupt() { throw StreamError{"invalid or corrupted closure stream"}; }

    // Accepts only the five types Writer emits. A string's length goes through Count, so it is
    // bounded before the buffer is sized.
    SQObjectPtr Object() {
        uint32_t t = U32();
        switch ((SQObjectType)t) {
            case OT_STRING: {
                uint32_t len = Count();
                std::string s;
                s.resize(len);
                Bytes(s.data(), (SQInteger)len);
                return _v->_ss->Str(s.data(), (SQInteger)len);
            }
            case OT_INTEGER:
                return SQObjectPtr((SQInteger)U32());
            case OT_BOOL:
                return SQObjectPtr::Bool(U32() != 0);
            case OT_FLOAT: {
                uint32_t bits = U32();
                SQFloat f;
                memcpy(&f, &bits, 4);
                return SQObjectPtr(f);
            }
            case OT_NULL:
                return SQObjectPtr();
            default:
                // Corrupt never returns, so this case needs no return value.
                Corrupt();
        }
    }

    // A name is either a string or null.
    SQObjectPtr Name() {
        SQObjectPtr o = Object();
        if (o._type != OT_STRING && o._type != OT_NULL) Corrupt();
        return o;
    }

    // Reads a function whose enclosing function is parent (null for the outermost).
    SQObjectPtr Function(SQFunctionProto* parent, int depth) {
        // The depth limit keeps a hostile stream from recursing without end through nested
        // functions.
        if (depth > kSQMaxFunctionNesting) throw StreamError{"closure stream too deeply nested"};
        SQFunctionProto* p = new SQFunctionProto();
        // pobj holds a count from the start, so when any later check throws, the partly read
        // prototype is released.
        SQObjectPtr pobj(OT_FUNCPROTO, p);
        p->_name = Name();
        p->_sourcename = Name();
        uint32_t nlit = Count(), nparams = Count(), nouters = Count(), nlocals = Count(), nlines = Count();
        uint32_t ndefs = Count(), ninstr = Count(), nfuncs = Count(), stacksize = Count();
        uint8_t flags = U8();
        p->_bgenerator = (flags & 1) != 0;
        p->_varparams = (flags & 2) != 0;
        if (flags & ~3u) Corrupt();
        // Registers are 8-bit operands, hence at most 256. At least one parameter is needed for
        // this in register 0. With 3 parameters and varparams, stacksize must be at least 4.
        if (stacksize > 256 || nparams < 1 || nparams + (p->_varparams ? 1 : 0) > stacksize) Corrupt();
        // Runs after the check on nparams >= 1, so nparams - 1 cannot wrap. this takes no default,
        // so 3 parameters allow at most 2 defaults. At least one instruction must exist because
        // Verify reads back().
        if (ndefs > nparams - 1 || ninstr == 0) Corrupt();
        // The outermost function has nothing to capture from; this also guarantees that parent is
        // non-null in the outer and default loops below.
        if (!parent && nouters != 0) Corrupt();
        p->_stacksize = (SQInteger)stacksize;
        for (uint32_t i = 0; i < nlit; i++) p->_literals.push_back(Object());
        for (uint32_t i = 0; i < nparams; i++) {
            SQObjectPtr n = Object();
            if (n._type != OT_STRING) Corrupt();
            p->_parameters.push_back(n);
        }
        for (uint32_t i = 0; i < nouters; i++) {
            SQOuterVar ov;
            ov._name = Name();
            uint8_t t = U8();
            uint32_t src = U32();
            // otLOCAL names a register of the parent frame and otOUTER an entry of the parent's
            // outers. The parent read its own outers before its nested functions, so its size here
            // is final.
            if (t == otLOCAL) {
                if (src >= (uint32_t)parent->_stacksize) Corrupt();
            } else if (t == otOUTER) {
                if (src >= parent->_outervalues.size()) Corrupt();
            } else {
                Corrupt();
            }
            ov._type = (SQOuterType)t;
            ov._src = (SQInteger)src;
            p->_outervalues.push_back(ov);
        }
        for (uint32_t i = 0; i < nlocals; i++) {
            SQLocalVarInfo lv;
            lv._name = Object();
            if (lv._name._type != OT_STRING) Corrupt();
            lv._start_op = U32();
            lv._end_op = U32();
            lv._pos = U32();
            // The variable's register must lie inside the frame.
            if (lv._pos >= stacksize) Corrupt();
            p->_localvarinfos.push_back(lv);
        }
        for (uint32_t i = 0; i < nlines; i++) {
            SQLineInfo li;
            li._line = (SQInteger)U32();
            li._op = (SQInteger)U32();
            p->_lineinfos.push_back(li);
        }
        for (uint32_t i = 0; i < ndefs; i++) {
            uint32_t r = U32();
            // A default parameter names a register of the enclosing function's frame, so the
            // outermost function cannot have one.
            if (!parent || r >= (uint32_t)parent->_stacksize) Corrupt();
            p->_defaultparams.push_back((SQInteger)r);
        }
        // Read raw here and checked by Verify only after the nested functions are read, so that
        // CLOSURE's index check sees the final _functions size.
        for (uint32_t i = 0; i < ninstr; i++) {
            SQInstruction ins;
            ins.op = U8();
            ins.a0 = U8();
            ins.a2 = U8();
            ins.a3 = U8();
            ins.a1 = (int32_t)U32();
            p->_instructions.push_back(ins);
        }
        // Each nested prototype is verified within its own call, before its parent.
        for (uint32_t i = 0; i < nfuncs; i++) p->_functions.push_back(Function(p, depth + 1));
        // Finish runs only on a prototype whose operands have all passed.
        Verify(p);
        p->Finish();
        return pobj;
    }

    // Checks every operand of every instruction against the function.
    static void Verify(SQFunctionProto* p) {
        const SQInteger n = (SQInteger)p->_instructions.size();
        const SQInteger ss = p->_stacksize;
        const SQInteger nlit = (SQInteger)p->_literals.size();
        // Operands are summed in 64 bits: a wide operand near the integer limit plus a register
        // must read as out of range, not wrap into it.
        auto reg = [&](long long r) {
            if (r < 0 || r >= ss) Corrupt();
        };
        // first + count must not exceed the frame: first 250 with count 10 gives 260 > 256, which
        // is corrupt.
        auto span = [&](long long first, long long count) {
            if (first < 0 || count < 0 || first + count > ss) Corrupt();
        };
        auto lit = [&](SQInteger l) {
            if (l < 0 || l >= nlit) Corrupt();
        };
        // Used where the literal serves as a key or member name, so it must be a string.
        auto strlit = [&](SQInteger l) {
            lit(l);
            if (p->_literals[(size_t)l]._type != OT_STRING) Corrupt();
        };
        // The target is the instruction after this one plus the offset: at 5 with offset -6 lands
        // on 0; offset -7 lands on -1, which is corrupt.
        auto jump = [&](SQInteger at, SQInteger off) {
            // In 64 bits: a stored jump offset near the integer limit must read as corrupt, not wrap.
            const long long t = static_cast<long long>(at) + 1 + static_cast<long long>(off);
            if (t < 0 || t >= static_cast<long long>(n)) Corrupt();
        };
        // The compiler jumps back only to repeat a loop: a test at a loop's bottom (JNZ, FORLOOP,
        // a compare-and-jump taken when true) jumps back, every exit, skip and catch forward.
        // Any other direction is damage, and a backward one may loop where nothing counts.
        auto forward = [&](SQInteger at, SQInteger off) {
            jump(at, off);
            if (off < 0) Corrupt();
        };
        auto backward = [&](SQInteger at, SQInteger off) {
            jump(at, off);
            if (off >= 0) Corrupt();
        };
        // SQ_NOREG marks an operand with no register.
        auto regornone = [&](SQInteger r) {
            if (r != SQ_NOREG) reg(r);
        };
        uint8_t last = p->_instructions.back().op;
        // Execution must never run past the last instruction, so the code has to end in a return,
        // jump or throw.
        if (last != OP_RETURN && last != OP_JMP && last != OP_THROW) Corrupt();
        for (SQInteger at = 0; at < n; at++) {
            const SQInstruction& i = p->_instructions[(size_t)at];
            switch (i.op) {
                case OP_LINE:
                    break;
                case OP_LOAD:
                    reg(i.a0);
                    lit(i.a1);
                    break;
                case OP_LOADINT:
                case OP_LOADFLOAT:
                case OP_LOADBOOL:
                case OP_LOADROOT:
                case OP_GETBASE:
                case OP_NEWTABLE:
                    reg(i.a0);
                    break;
                case OP_LOADNULLS:
                    // The separate check on a0 matters: with a count of 0, span alone would accept
                    // a0 equal to the stack size.
                    reg(i.a0);
                    span(i.a0, i.a1);
                    break;
                case OP_MOVE:
                case OP_NOT:
                case OP_NEG:
                case OP_BWNOT:
                case OP_TYPEOF:
                case OP_CLONE:
                case OP_RESUME:
                case OP_INCL:
                case OP_PINCL:
                case OP_APPENDARRAY:
                    reg(i.a0);
                    reg(i.a1);
                    break;
                case OP_DMOVE:
                    reg(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    reg(i.a3);
                    break;
                case OP_GET:
                case OP_DELETE:
                case OP_ADD:
                case OP_SUB:
                case OP_MUL:
                case OP_DIV:
                case OP_MOD:
                case OP_EQ:
                case OP_NE:
                case OP_INSTANCEOF:
                case OP_IN:
                case OP_INC:
                case OP_PINC:
                    reg(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    break;
                case OP_BITW:
                    reg(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    if (i.a3 > BW_USHR) Corrupt();
                    break;
                case OP_CMP:
                    reg(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    if (i.a3 > CMP_3W) Corrupt();
                    break;
                case OP_ADDI:
                    reg(i.a0);
                    reg(i.a2);
                    if (i.a3 > 4) Corrupt();
                    break;
                case OP_BITWI:
                    reg(i.a0);
                    reg(i.a2);
                    if (i.a3 > BW_USHR) Corrupt();
                    break;
                case OP_JCMP:
                case OP_JCMPK:
                    reg(i.a0);
                    if (i.op == OP_JCMP)
                        reg(i.a2);
                    else
                        lit(i.a2);
                    // A jump taken when the comparison holds closes a loop, so it must go back;
                    // otherwise it leaves the loop and must go forward.
                    if (i.a3 & JCMP_IFTRUE)
                        backward(at, i.a1);
                    else
                        forward(at, i.a1);
                    // A jump cannot use the three-way kind; only G, GE, L and LE are allowed.
                    if ((i.a3 & ~JCMP_IFTRUE) > CMP_LE) Corrupt();
                    break;
                case OP_FORLOOP:
                    reg(i.a0);
                    if (i.a3 & FORLOOP_LITERAL)
                        lit(i.a2);
                    else
                        reg(i.a2);
                    backward(at, i.a1);
                    // a3 may carry only the kind and the two flags: 0x12 is literal with kind
                    // CMP_L, while 0x40 is corrupt.
                    if ((i.a3 & ~(FORLOOP_KIND | FORLOOP_LITERAL | FORLOOP_DOWN)) || (i.a3 & FORLOOP_KIND) > CMP_LE)
                        Corrupt();
                    break;
                case OP_GETK:
                    reg(i.a0);
                    strlit(i.a1);
                    reg(i.a2);
                    break;
                case OP_SET:
                case OP_NEWSLOT:
                    // a0 may be SQ_NOREG when no result register is wanted.
                    regornone(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    reg(i.a3);
                    break;
                case OP_NEWSLOTA:
                    // a0 holds flags here, not a register.
                    if (i.a0 & ~(NEWSLOTA_ATTRS | NEWSLOTA_STATIC)) Corrupt();
                    reg(i.a1);
                    reg(i.a2);
                    reg(i.a3);
                    // With attributes, the register just below a2 is read as well: a2 of 0 gives
                    // -1, which is corrupt.
                    if (i.a0 & NEWSLOTA_ATTRS) reg(i.a2 - 1);
                    break;
                case OP_GETNAME:
                    reg(i.a0);
                    lit(i.a1);
                    break;
                case OP_SETNAME:
                    reg(i.a0);
                    lit(i.a1);
                    reg(i.a2);
                    break;
                case OP_GETOUTER:
                    reg(i.a0);
                    if (i.a1 < 0 || i.a1 >= (SQInteger)p->_outervalues.size()) Corrupt();
                    break;
                case OP_SETOUTER:
                    reg(i.a0);
                    reg(i.a2);
                    if (i.a1 < 0 || i.a1 >= (SQInteger)p->_outervalues.size()) Corrupt();
                    break;
                case OP_PREPCALL:
                    reg(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    reg(i.a3);
                    break;
                case OP_PREPCALLK:
                    reg(i.a0);
                    strlit(i.a1);
                    reg(i.a2);
                    reg(i.a3);
                    break;
                case OP_PREPCALLNAME:
                    reg(i.a0);
                    lit(i.a1);
                    reg(i.a2);
                    reg(i.a3);
                    break;
                case OP_CALL:
                case OP_TAILCALL:
                    reg(i.a0);
                    reg(i.a1);
                    reg(i.a2);
                    // The argument count includes this, so it is at least 1; the arguments occupy
                    // a2 to a2 + a3 - 1.
                    if (i.a3 < 1) Corrupt();
                    span(i.a2, i.a3);
                    break;
                case OP_JMP:
                    // A plain jump may go either way; only its target range is checked.
                    jump(at, i.a1);
                    break;
                case OP_JZ:
                    reg(i.a0);
                    forward(at, i.a1);
                    break;
                case OP_JNZ:
                    reg(i.a0);
                    backward(at, i.a1);
                    break;
                case OP_AND:
                    reg(i.a0);
                    reg(i.a2);
                    forward(at, i.a1);
                    break;
                case OP_OR:
                    reg(i.a0);
                    reg(i.a2);
                    jump(at, i.a1);
                    break;
                case OP_COMPARITH:
                    reg(i.a0);
                    reg(i.a2);
                    // a1 packs two registers, the high 16 bits and the low 16 bits: 0x00030005
                    // gives registers 3 and 5. a3 is the operator character.
                    if (i.a1 < 0) Corrupt();
                    reg(i.a1 >> 16);
                    reg(i.a1 & 0xFFFF);
                    if (i.a3 != '+' && i.a3 != '-' && i.a3 != '*' && i.a3 != '/' && i.a3 != '%') Corrupt();
                    break;
                case OP_RETURN:
                    // SQ_NOREG in a0 means a return with no value; otherwise a1 is the register
                    // returned.
                    if (i.a0 != SQ_NOREG) reg(i.a1);
                    break;
                case OP_NEWARRAY:
                    reg(i.a0);
                    if (i.a1 < 0 || i.a1 > n) Corrupt();
                    break;
                case OP_CLASS:
                    reg(i.a0);
                    // -1 in a1 means no register.
                    if (i.a1 != -1) reg(i.a1);
                    regornone(i.a2);
                    break;
                case OP_CLOSURE:
                    reg(i.a0);
                    if (i.a1 < 0 || i.a1 >= (SQInteger)p->_functions.size()) Corrupt();
                    break;
                case OP_YIELD:
                    // a0 is a flag: 1 yields register a1, 0 yields nothing.
                    if (i.a0 > 1) Corrupt();
                    if (i.a0) reg(i.a1);
                    break;
                case OP_FOREACH:
                    reg(i.a0);
                    reg(i.a2);
                    // Checking a2 and a2 + 2 bounds the three consecutive registers the loop uses.
                    reg(i.a2 + 2);
                    forward(at, i.a1);
                    // FOREACH must be followed directly by POSTFOREACH.
                    if (at + 1 >= n || p->_instructions[(size_t)at + 1].op != OP_POSTFOREACH) Corrupt();
                    break;
                case OP_POSTFOREACH:
                    reg(i.a0);
                    forward(at, i.a1);
                    break;
                case OP_PUSHTRAP:
                    reg(i.a0);
                    forward(at, i.a1);
                    break;
                case OP_POPTRAP:
                    if (i.a1 < 0) Corrupt();
                    break;
                case OP_THROW:
                    reg(i.a0);
                    break;
                case OP_CLOSE:
                    // a1 may equal the stack size, but it may not exceed it.
                    if (i.a1 < 0 || i.a1 > ss) Corrupt();
                    break;
                default:
                    // Unknown opcodes, including any value at or above OP_COUNT, are rejected.
                    Corrupt();
            }
        }
    }

private:
    HSQUIRRELVM _v;
    SQREADFUNC _r;
    SQUserPointer _up;
};

}  // namespace

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC w, SQUserPointer up) {
    // Serializes the closure on top of the stack; the copy holds a count while the write runs.
    SQObjectPtr o = v->Top();
    if (o._type != OT_CLOSURE) return sq_throwerror(v, "the object is not a closure");
    SQClosure* c = _closure(o);
    // Captured values exist only at run time and have no place in the stream, so such closures are
    // refused.
    if (!c->_outervalues.empty())
        return sq_throwerror(v, "a closure with free valiables bound it cannot be serialized");
    try {
        Writer wr(w, up);
        unsigned char head[2] = {0xFA, 0xFA};
        wr.Bytes(head, 2);
        wr.Bytes("QVSQ", 4);
        wr.U32(kVersion);
        wr.U8(sizeof(SQChar));
        wr.U8(sizeof(SQInteger));
        wr.U8(sizeof(SQFloat));
        wr.Function(c->Proto());
    } catch (StreamError& e) {
        return sq_throwerror(v, e.msg.c_str());
    }
    return SQ_OK;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC r, SQUserPointer up) {
    try {
        Reader rd(v, r, up);
        unsigned char head[6];
        rd.Bytes(head, 2);
        // Only a wrong first two bytes give the short "invalid stream" error; every later header
        // mismatch is reported as a corrupt stream.
        if (head[0] != 0xFA || head[1] != 0xFA) return sq_throwerror(v, "invalid stream");
        rd.Bytes(head, 4);
        if (memcmp(head, "QVSQ", 4) != 0 || rd.U32() != kVersion) Reader::Corrupt();
        // A stream written with different character, integer or float sizes is rejected, because
        // the value payloads depend on them.
        if (rd.U8() != sizeof(SQChar) || rd.U8() != sizeof(SQInteger) || rd.U8() != sizeof(SQFloat))
            Reader::Corrupt();
        SQObjectPtr proto = rd.Function(nullptr, 0);
        // The closure is pushed only after the whole stream has been read and verified.
        v->Push(SQObjectPtr(OT_CLOSURE, sq_newclosure_obj(v->_ss, _funcproto(proto))));
    } catch (StreamError& e) {
        return sq_throwerror(v, e.msg.c_str());
    } catch (std::bad_alloc&) {
        return sq_throwerror(v, "invalid or corrupted closure stream");
    }
    return SQ_OK;
}
