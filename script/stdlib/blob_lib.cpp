// The stream methods shared by blob and file, the blob class and the byte-order helpers.
#include <cstring>
#include <limits>
#include <vector>

#include "script/stdlib/reg.h"
#include "script/stdlib/stream.h"
#include "sqstdblob.h"
#include "sqstdio.h"

namespace sqstd {

namespace {

// The release hook of blob instances: it frees the native stream when the VM frees the instance.
SQInteger ReleaseStream(SQUserPointer p, SQInteger) {
    delete static_cast<Stream*>(p);
    return 1;
}

// The stream behind `this`, or an error already raised.
Stream* Self(HSQUIRRELVM v, SQInteger* err) {
    // The tag check rejects instances of other classes. A null pointer means the instance has not
    // yet been given a stream.
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, StreamTag())) || !p) {
        *err = sq_throwerror(v, "invalid type tag");
        return nullptr;
    }
    auto* s = static_cast<Stream*>(p);
    // A stream that reports itself invalid is refused, so no stream method touches it.
    if (!s->IsValid()) {
        *err = sq_throwerror(v, "the stream is invalid");
        return nullptr;
    }
    return s;
}

// A type code given as a character literal ('i'); anything else is no code.
char CodeChar(SQInteger code) {
    // Only 1..127 pass. A script code such as 'i' (105) keeps its character, while 0, negatives
    // and larger values all become 0.
    return (code > 0 && code < 128) ? static_cast<char>(code) : 0;
}

// Every stream method begins with this macro. It declares self and returns the error already
// raised when this is not a usable stream.
#define SETUP_STREAM(v)            \
    SQInteger err_ = 0;            \
    Stream* self = Self(v, &err_); \
    if (!self) return err_

// The script error for a number that could not be read or written; null when it went through.
const char* NumberErrorText(NumberResult r) {
    // Ok gives null, so the callers' if skips the throw.
    switch (r) {
        case NumberResult::IoError:
            return "io error";
        case NumberResult::InvalidFormat:
            return "invalid format";
        case NumberResult::Ok:
            break;
    }
    return nullptr;
}

SQInteger StreamReadBlob(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // A negative count is refused. Zero passes this check, reads nothing, and then raises "no data
    // left to read" below.
    if (size < 0) return sq_throwerror(v, "invalid parameter");
    // Read in pieces: a huge count on a short stream must not allocate the count. Each piece is
    // paid for before it is read.
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    while (static_cast<SQInteger>(data.size()) < size) {
        // Example: a size of 10000 asks for pieces of 4096, 4096 and then 1808.
        SQInteger want = std::min<SQInteger>(sizeof chunk, size - static_cast<SQInteger>(data.size()));
        if (SQ_FAILED(sqx_chargebytes(v, want))) return SQ_ERROR;
        SQInteger got = self->Read(chunk, want);
        // Reading stops at end of stream or on error. A piece shorter than asked ends the loop
        // without another read.
        if (got <= 0) break;
        data.insert(data.end(), chunk, chunk + got);
        if (got < want) break;
    }
    // Only a fully empty result is an error. A partial read returns a blob of the bytes actually
    // obtained.
    if (data.empty()) return sq_throwerror(v, "no data left to read");
    // sqstd_createblob pushes the new blob, which becomes the method's return value.
    SQUserPointer out = sqstd_createblob(v, static_cast<SQInteger>(data.size()));
    if (!out) return sq_throwerror(v, "cannot create blob");
    std::memcpy(out, data.data(), data.size());
    return 1;
}

SQInteger StreamReadN(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger code = 0;
    sq_getinteger(v, 2, &code);
    Number n;
    if (const char* err = NumberErrorText(ReadNumber(*self, CodeChar(code), &n))) return sq_throwerror(v, err);
    // The number is pushed as a float or an integer, as ReadNumber reports for the code.
    if (n.is_float) {
        sq_pushfloat(v, n.f);
    } else {
        sq_pushinteger(v, n.i);
    }
    return 1;
}

SQInteger StreamWriteN(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger code = 0;
    sq_getinteger(v, 3, &code);
    char c = CodeChar(code);
    Number n;
    // The code decides whether argument 2 is read as a float or as an integer before WriteNumber
    // encodes it.
    if (IsFloatCode(c)) {
        n.is_float = true;
        sq_getfloat(v, 2, &n.f);
    } else {
        sq_getinteger(v, 2, &n.i);
    }
    if (const char* err = NumberErrorText(WriteNumber(*self, c, n))) return sq_throwerror(v, err);
    return 0;
}

SQInteger StreamWriteBlob(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return sq_throwerror(v, "invalid parameter");
    SQInteger size = sqstd_getblobsize(v, 2);
    // The blob's size is charged before any copy or write.
    if (SQ_FAILED(sqx_chargebytes(v, size))) return SQ_ERROR;
    // A blob written into itself is copied first: growing it moves the bytes being written.
    SQUserPointer source = nullptr;
    std::vector<uint8_t> copy;
    // Writing a blob into itself is detected by comparing the argument's native pointer with this
    // stream.
    if (SQ_SUCCEEDED(sq_getinstanceup(v, 2, &source, BlobTag())) && static_cast<Stream*>(source) == self) {
        copy.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        data = copy.data();
    }
    // An empty blob writes nothing and still returns 0. A write that stores fewer bytes than the
    // size raises an error.
    if (size > 0 && self->Write(data, size) != size) return sq_throwerror(v, "io error");
    sq_pushinteger(v, size);
    return 1;
}

SQInteger StreamSeek(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    // The origin defaults to 'b', so seek(n) counts from the start. Scripts pass the character
    // codes 'b', 'c' or 'e'.
    SQInteger offset = 0, origin = 'b';
    sq_getinteger(v, 2, &offset);
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &origin);
    SeekOrigin o;
    switch (origin) {
        case 'b':
            o = SeekOrigin::Begin;
            break;
        case 'c':
            o = SeekOrigin::Current;
            break;
        case 'e':
            o = SeekOrigin::End;
            break;
        default:
            return sq_throwerror(v, "invalid origin");
    }
    // A failed seek gives -1 instead of raising; success gives 0.
    sq_pushinteger(v, self->Seek(offset, o) ? 0 : -1);
    return 1;
}

SQInteger StreamTell(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    sq_pushinteger(v, self->Tell());
    return 1;
}

SQInteger StreamLen(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    sq_pushinteger(v, self->Len());
    return 1;
}

SQInteger StreamFlush(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    // Returns nothing (null to the script) on failure and 1 on success.
    if (!self->Flush()) return 0;
    sq_pushinteger(v, 1);
    return 1;
}

SQInteger StreamEos(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    // Returns nothing while not at end of stream and 1 once at the end.
    if (!self->Eos()) return 0;
    sq_pushinteger(v, 1);
    return 1;
}

// These methods are placed on the std_stream class by DeclareStreamBase, and DeclareBlobClass
// names that class as blob's base.
const Function kStreamMethods[] = {
    {"readblob", StreamReadBlob, 2, "xn"},
    {"readn", StreamReadN, 2, "xn"},
    {"writeblob", StreamWriteBlob, -2, "xx"},
    {"writen", StreamWriteN, 3, "xnn"},
    {"seek", StreamSeek, -2, "xnn"},
    {"tell", StreamTell, 1, "x"},
    {"len", StreamLen, 1, "x"},
    {"eos", StreamEos, 1, "x"},
    {"flush", StreamFlush, 1, "x"},
};

// --- blob ---

Blob* SelfBlob(HSQUIRRELVM v, SQInteger* err) {
    SQUserPointer p = nullptr;
    // Only the blob tag is accepted, so these methods refuse other streams. A null pointer,
    // meaning the instance has no buffer yet, also counts as invalid.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, BlobTag())) || !p) {
        *err = sq_throwerror(v, "the blob is invalid");
        return nullptr;
    }
    // The instance holds a Stream*, so the cast goes through Stream to reach the Blob.
    return static_cast<Blob*>(static_cast<Stream*>(p));
}

#define SETUP_BLOB(v)                \
    SQInteger err_ = 0;              \
    Blob* self = SelfBlob(v, &err_); \
    if (!self) return err_

// The buffer of the blob at idx (null before its constructor has run); false when it is no blob:
// a constructor called on another class's instance must not replace that instance's native part.
bool BlobPart(HSQUIRRELVM v, SQInteger idx, Stream** part) {
    SQUserPointer p = nullptr;
    // A success that gives a null pointer still counts as a blob, one whose constructor has not
    // run yet.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, BlobTag()))) return false;
    *part = static_cast<Stream*>(p);
    return true;
}

// Gives the blob at idx the buffer b and frees the one it had: a constructor run again on a live
// blob replaces its buffer.
SQInteger AdoptBlob(HSQUIRRELVM v, SQInteger idx, Blob* b) {
    Stream* old = nullptr;
    // On failure b is deleted here, so callers never free it themselves, and the instance keeps
    // its old buffer.
    if (!BlobPart(v, idx, &old) || SQ_FAILED(sq_setinstanceup(v, idx, static_cast<Stream*>(b)))) {
        delete b;
        return sq_throwerror(v, "cannot create blob");
    }
    // The hook makes the instance free whatever buffer it holds when it is collected.
    sq_setreleasehook(v, idx, ReleaseStream);
    // The old buffer is freed only after the new one is installed. The first time, old is null.
    delete old;
    return 0;
}

// Any exception from new or from the Blob constructor becomes null, so it never reaches the VM's C
// code.
Blob* NewBlob(int32_t size) {
    try {
        return new Blob(size);
    } catch (...) {
        return nullptr;
    }
}

SQInteger BlobConstructor(HSQUIRRELVM v) {
    Stream* replaced = nullptr;  // freed by AdoptBlob once the new buffer is in place
    if (!BlobPart(v, 1, &replaced)) return sq_throwerror(v, "invalid type tag");
    SQInteger size = 0;
    // The size defaults to 0, so blob() makes an empty blob.
    if (sq_gettop(v) >= 2) sq_getinteger(v, 2, &size);
    if (size < 0) return sq_throwerror(v, "cannot create blob with negative size");
    // The size is charged before the buffer is allocated.
    if (SQ_FAILED(sqx_chargebytes(v, size))) return SQ_ERROR;
    Blob* b = NewBlob(size);
    if (!b) return sq_throwerror(v, "cannot create blob");
    return AdoptBlob(v, 1, b);
}

SQInteger BlobResize(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // charged for the whole size: growing or shrinking copies into a buffer of that size
    if (SQ_FAILED(sqx_chargebytes(v, size))) return SQ_ERROR;
    if (!self->Resize(size)) return sq_throwerror(v, "resize failed");
    return 0;
}

// The swaps walk the whole blob: paid for by its size, as a copy of it would be.
SQInteger BlobSwap2(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    if (SQ_FAILED(sqx_chargebytes(v, self->Size()))) return SQ_ERROR;
    self->Swap2();
    return 0;
}

SQInteger BlobSwap4(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    if (SQ_FAILED(sqx_chargebytes(v, self->Size()))) return SQ_ERROR;
    self->Swap4();
    return 0;
}

bool BlobIndex(HSQUIRRELVM v, Blob* self, SQInteger* idx) {
    // Integer and float indices are both accepted, and sq_getinteger converts a float. Valid
    // indices are 0..Size()-1, so on a 4-byte blob index 4 fails.
    SQObjectType t = sq_gettype(v, 2);
    if (t != OT_INTEGER && t != OT_FLOAT) return false;
    sq_getinteger(v, 2, idx);
    return *idx >= 0 && *idx < self->Size();
}

SQInteger BlobSet(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger idx = 0, val = 0;
    if (!BlobIndex(v, self, &idx)) return sq_throwerror(v, "index out of range");
    sq_getinteger(v, 3, &val);
    // Only the low 8 bits are stored, so 300 becomes 44.
    self->Data()[idx] = static_cast<uint8_t>(val);
    // Returns the value as it was passed, not the byte that was stored.
    sq_push(v, 3);
    return 1;
}

SQInteger BlobGet(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger idx = 0;
    if (!BlobIndex(v, self, &idx)) return sq_throwerror(v, "index out of range");
    sq_pushinteger(v, self->Data()[idx]);
    return 1;
}

SQInteger BlobNextI(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQObjectType t = sq_gettype(v, 2);
    // Iteration starts from null. The first index is 0, or nothing when the blob is empty, which
    // ends a foreach at once.
    if (t == OT_NULL) {
        if (self->Size() > 0) {
            sq_pushinteger(v, 0);
            return 1;
        }
        return 0;
    }
    if (t != OT_INTEGER) return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    SQInteger idx = 0;
    sq_getinteger(v, 2, &idx);
    // Example: on a 3-byte blob the index goes 0 -> 1 -> 2, and 2 returns nothing.
    if (idx >= 0 && idx + 1 < self->Size()) {
        sq_pushinteger(v, idx + 1);
        return 1;
    }
    return 0;
}

SQInteger BlobTypeOf(HSQUIRRELVM v) {
    sq_pushstring(v, "blob", -1);
    return 1;
}

// The clone made by the VM has no buffer yet: give it a copy of the original's.
SQInteger BlobCloned(HSQUIRRELVM v) {
    // Argument 2 is the original and argument 1 is the new clone.
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 2, &p, BlobTag())) || !p) return sq_throwerror(v, "cannot clone blob");
    auto* original = static_cast<Blob*>(static_cast<Stream*>(p));
    if (SQ_FAILED(sqx_chargebytes(v, original->Size()))) return SQ_ERROR;
    Blob* copy = NewBlob(original->Size());
    if (!copy) return sq_throwerror(v, "cannot clone blob");
    if (original->Size() > 0)
        std::memcpy(copy->Data(), original->Data(), static_cast<size_t>(original->Size()));
    // AdoptBlob fills the clone's empty native part with the copy.
    return AdoptBlob(v, 1, copy);
}

const Function kBlobMethods[] = {
    {"constructor", BlobConstructor, -1, "xn"},
    {"resize", BlobResize, 2, "xn"},
    {"swap2", BlobSwap2, 1, "x"},
    {"swap4", BlobSwap4, 1, "x"},
    {"_set", BlobSet, 3, "xnn"},
    {"_get", BlobGet, 2, "x."},
    {"_typeof", BlobTypeOf, 1, "x"},
    {"_nexti", BlobNextI, 2, "x."},
    {"_cloned", BlobCloned, 2, "xx"},
};

// The float's bits are reinterpreted as an integer, not converted by value; CastI2F does the
// reverse.
SQInteger CastF2I(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    SQInteger i;
    std::memcpy(&i, &f, sizeof i);
    sq_pushinteger(v, i);
    return 1;
}

SQInteger CastI2F(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    SQFloat f;
    std::memcpy(&f, &i, sizeof f);
    sq_pushfloat(v, f);
    return 1;
}

SQInteger Swap2(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The low 16 bits are swapped, and the result is sign-extended through int16_t: 0x00FF becomes
    // 0xFF00, pushed as -256.
    sq_pushinteger(v, static_cast<int16_t>(ByteSwap16(static_cast<uint16_t>(i))));
    return 1;
}

SQInteger Swap4(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The low 32 bits are swapped and zero-extended. 0x000000FF becomes 0xFF000000, which is
    // 4278190080 with a 64-bit SQInteger.
    sq_pushinteger(v, static_cast<SQInteger>(ByteSwap32(static_cast<uint32_t>(i))));
    return 1;
}

SQInteger SwapFloat(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    uint32_t u;
    // Works on the first 4 bytes of f's storage, which is the whole of a 32-bit float.
    std::memcpy(&u, &f, 4);
    u = ByteSwap32(u);
    std::memcpy(&f, &u, 4);
    sq_pushfloat(v, f);
    return 1;
}

const Function kBlobGlobals[] = {
    {"casti2f", CastI2F, 2, ".n"}, {"castf2i", CastF2I, 2, ".n"},     {"swap2", Swap2, 2, ".n"},
    {"swap4", Swap4, 2, ".n"},     {"swapfloat", SwapFloat, 2, ".n"},
};

}  // namespace

SQRESULT DeclareStreamBase(HSQUIRRELVM v) {
    // The base class is made once and kept in the registry under std_stream. A later call only
    // pops the value that was looked up.
    if (PushRegistryValue(v, "std_stream")) {
        sq_poptop(v);
        return SQ_OK;
    }
    return DeclareClass(v, -1, nullptr, "std_stream", nullptr, StreamTag(), kStreamMethods,
                        std::size(kStreamMethods));
}

SQRESULT DeclareBlobClass(HSQUIRRELVM v, bool expose) {
    if (SQ_FAILED(DeclareStreamBase(v))) return SQ_ERROR;
    // Already made (by the io library): the same class, so instanceof keeps working.
    if (PushRegistryValue(v, "std_blob")) {
        if (expose) {
            sq_pushstring(v, "blob", -1);
            sq_push(v, -2);
            sq_newslot(v, -4, SQFalse);
        }
        sq_poptop(v);
        return SQ_OK;
    }
    // Otherwise the class is created with std_stream as its base, and it is named blob in that
    // table only when expose is set.
    return DeclareClass(v, -1, expose ? "blob" : nullptr, "std_blob", "std_stream", BlobTag(), kBlobMethods,
                        std::size(kBlobMethods));
}

}  // namespace sqstd

using namespace sqstd;

extern "C" SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
    // Leaves the new blob instance on the stack. On any failure the stack goes back to its height
    // at entry and null is returned.
    if (size < 0) return nullptr;
    SQInteger top = sq_gettop(v);
    if (!PushRegistryValue(v, "std_blob")) return nullptr;
    if (SQ_FAILED(sq_createinstance(v, -1))) {
        sq_settop(v, top);
        return nullptr;
    }
    // Removes the class, so only the new instance sits above the caller's values.
    sq_remove(v, -2);
    Blob* b = NewBlob(size);
    if (!b || SQ_FAILED(sq_setinstanceup(v, -1, static_cast<Stream*>(b)))) {
        delete b;
        sq_settop(v, top);
        return nullptr;
    }
    sq_setreleasehook(v, -1, ReleaseStream);
    // For size 0 this returns a pointer to a static byte, so null still means failure alone.
    static uint8_t empty;
    return size > 0 ? b->Data() : &empty;
}

extern "C" SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
    SQUserPointer p = nullptr;
    // Fails both for a non-blob and for a blob whose constructor has not run.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, BlobTag())) || !p) return SQ_ERROR;
    *ptr = static_cast<Blob*>(static_cast<Stream*>(p))->Data();
    return SQ_OK;
}

extern "C" SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
    SQUserPointer p = nullptr;
    // -1 marks a non-blob, so it is kept apart from the 0 of an empty blob.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, BlobTag())) || !p) return -1;
    return static_cast<Blob*>(static_cast<Stream*>(p))->Size();
}

extern "C" SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
    // The class is exposed as blob in the table on top of the stack, and the global helpers are
    // then added to that same table.
    if (SQ_FAILED(DeclareBlobClass(v, true))) return SQ_ERROR;
    RegisterFunctions(v, -1, kBlobGlobals, std::size(kBlobGlobals));
    return SQ_OK;
}
