// The io library: class file over C stdio, script loading and closure writing.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "script/stdlib/os_path.h"
#include "script/stdlib/reg.h"
#include "script/stdlib/stream.h"
#include "sqstdio.h"

namespace sqstd {

namespace {

// Scripts larger than this are refused rather than read into memory.
constexpr size_t kMaxScriptSize = 256u << 20;

// Release hook set by AdoptFile: it frees the instance's stream when the instance dies.
SQInteger ReleaseStream(SQUserPointer p, SQInteger) {
    delete static_cast<Stream*>(p);
    return 1;
}

// True when the value at idx is a file: a constructor called on another class's instance must not
// replace that instance's native part.
bool IsFile(HSQUIRRELVM v, SQInteger idx) {
    SQUserPointer p = nullptr;
    return SQ_SUCCEEDED(sq_getinstanceup(v, idx, &p, FileTag()));
}

// Gives the file at idx its stream and closes and frees the one it had: a constructor run again
// on a live file replaces its stream.
SQRESULT AdoptFile(HSQUIRRELVM v, SQInteger idx, std::FILE* f, bool owns) {
    SQUserPointer old = nullptr;
    // Fails for anything that is not a file instance. old is null for a new instance, and deleting
    // null does nothing.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &old, FileTag()))) return sq_throwerror(v, "cannot create file");
    sq_setinstanceup(v, idx, static_cast<Stream*>(new FileStream(f, owns)));  // an instance: cannot fail
    sq_setreleasehook(v, idx, ReleaseStream);
    // The old stream is freed only after the new one is set, so the release hook always finds the
    // current stream.
    delete static_cast<Stream*>(old);
    return SQ_OK;
}

// file(name, mode), or file(handle, owns) from sqstd_createfile.
SQInteger FileConstructor(HSQUIRRELVM v) {
    // before the file is opened: opening for writing empties it
    if (!IsFile(v, 1)) return sq_throwerror(v, "invalid type tag");
    // Two strings: the file is opened by name and mode, and the object owns it.
    if (sq_gettype(v, 2) == OT_STRING) {
        if (sq_gettype(v, 3) != OT_STRING) return sq_throwerror(v, "wrong parameter");
        const SQChar* name = nullptr;
        const SQChar* mode = nullptr;
        sq_getstring(v, 2, &name);
        sq_getstring(v, 3, &mode);
        std::string_view n(name, static_cast<size_t>(sq_getsize(v, 2)));
        std::string_view m(mode, static_cast<size_t>(sq_getsize(v, 3)));
        std::FILE* f = OpenFile(n, m);
        if (!f) return sq_throwerror(v, "cannot open file");
        // AdoptFile did not take f, so it is closed here rather than left open.
        if (SQ_FAILED(AdoptFile(v, 1, f, true))) {
            std::fclose(f);
            return SQ_ERROR;
        }
        return 0;
    }
    // A handle: owns stays false unless argument 3 is a bool that is true.
    if (sq_gettype(v, 2) == OT_USERPOINTER) {
        SQUserPointer p = nullptr;
        SQBool owns = SQFalse;
        sq_getuserpointer(v, 2, &p);
        if (sq_gettype(v, 3) == OT_BOOL) sq_getbool(v, 3, &owns);
        return SQ_SUCCEEDED(AdoptFile(v, 1, static_cast<std::FILE*>(p), owns != SQFalse)) ? 0 : SQ_ERROR;
    }
    return sq_throwerror(v, "wrong parameter");
}

// p is null for an instance whose constructor never set a stream. Close acts on the stream, and
// the instance keeps it; the stream is freed by ReleaseStream or a later constructor.
SQInteger FileClose(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, FileTag())) || !p) return sq_throwerror(v, "invalid type tag");
    static_cast<FileStream*>(static_cast<Stream*>(p))->Close();
    return 0;
}

SQInteger FileTypeOf(HSQUIRRELVM v) {
    sq_pushstring(v, "file", -1);
    return 1;
}

SQInteger FileCloned(HSQUIRRELVM v) {
    return sq_throwerror(v, "this object cannot be cloned");
}

// The constructor takes exactly this and two arguments; close and _typeof take only a file
// instance.
const Function kFileMethods[] = {
    {"constructor", FileConstructor, 3, nullptr},
    {"close", FileClose, 1, "x"},
    {"_typeof", FileTypeOf, 1, "x"},
    {"_cloned", FileCloned, 0, nullptr},
};

// Reads an optional bool at idx, giving false when the argument is absent.
SQBool RaiseFlag(HSQUIRRELVM v, SQInteger idx) {
    SQBool b = SQFalse;
    if (sq_gettop(v) >= idx) sq_getbool(v, idx, &b);
    return b;
}

SQInteger LoadFile(HSQUIRRELVM v) {
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    // On failure the error was already raised by sqstd_loadfile; on success the closure it pushed
    // is the result.
    if (SQ_SUCCEEDED(sqstd_loadfile(v, name, RaiseFlag(v, 3)))) return 1;
    return SQ_ERROR;
}

SQInteger DoFile(HSQUIRRELVM v) {
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    sq_push(v, 1);  // this of the call becomes this of the script
    if (SQ_SUCCEEDED(sqstd_dofile(v, name, SQTrue, RaiseFlag(v, 3)))) return 1;
    return SQ_ERROR;
}

SQInteger WriteClosureToFile(HSQUIRRELVM v) {
    const SQChar* name = nullptr;
    sq_getstring(v, 2, &name);
    if (SQ_SUCCEEDED(sqstd_writeclosuretofile(v, name))) return 0;
    return SQ_ERROR;
}

// -2 asks for at least this and a name; ".sb" lets this be anything and takes a string name and an
// optional bool.
const Function kIoGlobals[] = {
    {"loadfile", LoadFile, -2, ".sb"},
    {"dofile", DoFile, -2, ".sb"},
    {"writeclosuretofile", WriteClosureToFile, 3, ".sc"},
};

// A cursor over a buffer: p is the next byte, and left is how many bytes remain.
struct MemoryReader {
    const uint8_t* p;
    size_t left;
};

// Copies up to size bytes and advances. Near the end it returns fewer bytes than asked, and 0 once
// the buffer is empty.
SQInteger ReadMemory(SQUserPointer up, SQUserPointer dest, SQInteger size) {
    auto* r = static_cast<MemoryReader*>(up);
    if (size <= 0) return 0;
    size_t n = std::min(static_cast<size_t>(size), r->left);
    std::memcpy(dest, r->p, n);
    r->p += n;
    r->left -= n;
    return static_cast<SQInteger>(n);
}

SQInteger WriteMemory(SQUserPointer up, SQUserPointer src, SQInteger size) {
    if (size <= 0) return 0;
    auto* out = static_cast<std::vector<char>*>(up);
    const char* p = static_cast<const char*>(src);
    out->insert(out->end(), p, p + size);
    return size;
}

}  // namespace

}  // namespace sqstd

using namespace sqstd;

extern "C" SQFILE sqstd_fopen(const SQChar* filename, const SQChar* mode) {
    if (!filename || !mode) return nullptr;
    return OpenFile(filename, mode);
}
extern "C" SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
    if (!file || size <= 0 || count <= 0) return 0;
    return static_cast<SQInteger>(std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                             static_cast<std::FILE*>(file)));
}
extern "C" SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
    if (!file || size <= 0 || count <= 0) return 0;
    return static_cast<SQInteger>(std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                              static_cast<std::FILE*>(file)));
}
extern "C" SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin) {
    if (!file) return -1;
    // The SQ origins (CUR 0, END 1, SET 2) are mapped to C's, whose values may differ; any other
    // origin returns -1 without seeking.
    int whence = origin == SQ_SEEK_SET   ? SEEK_SET
                 : origin == SQ_SEEK_CUR ? SEEK_CUR
                 : origin == SQ_SEEK_END ? SEEK_END
                                         : -1;
    if (whence < 0) return -1;
    return std::fseek(static_cast<std::FILE*>(file), offset, whence);
}
extern "C" SQInteger sqstd_ftell(SQFILE file) {
    if (!file) return -1;
    return static_cast<SQInteger>(std::ftell(static_cast<std::FILE*>(file)));
}
extern "C" SQInteger sqstd_fflush(SQFILE file) {
    return file ? std::fflush(static_cast<std::FILE*>(file)) : -1;
}
extern "C" SQInteger sqstd_fclose(SQFILE file) {
    return file ? std::fclose(static_cast<std::FILE*>(file)) : -1;
}
extern "C" SQInteger sqstd_feof(SQFILE file) {
    return file ? std::feof(static_cast<std::FILE*>(file)) : 1;
}

// Makes an instance of the class kept in the registry without running the constructor, removes the
// class so the instance takes its slot, then adopts file. On success the stack grows by the file
// alone; on failure it is reset to top.
extern "C" SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own) {
    SQInteger top = sq_gettop(v);
    if (!PushRegistryValue(v, "std_file")) return sq_throwerror(v, "io library not registered");
    if (SQ_FAILED(sq_createinstance(v, -1))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_remove(v, -2);
    if (SQ_FAILED(AdoptFile(v, -1, static_cast<std::FILE*>(file), own != SQFalse))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    return SQ_OK;
}

extern "C" SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file) {
    SQUserPointer p = nullptr;
    // p is null for an instance with no stream yet.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, FileTag())) || !p) return sq_throwerror(v, "not a file");
    *file = static_cast<FileStream*>(static_cast<Stream*>(p))->Handle();
    return SQ_OK;
}

// Reads in 16 KiB chunks and checks the size before each insert, so data never passes
// kMaxScriptSize: a file of exactly 256 MiB loads, and one byte more fails.
extern "C" SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
    std::FILE* f = filename ? OpenFile(filename, "rb") : nullptr;
    if (!f) return sq_throwerror(v, "cannot open the file");
    std::vector<uint8_t> data;
    uint8_t chunk[16384];
    size_t n;
    bool too_big = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (data.size() + n > kMaxScriptSize) {
            too_big = true;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // A read error and an oversized file both report "io error", and the file has been closed
    // either way.
    if (failed || too_big) return sq_throwerror(v, "io error");
    return sqstdx_loadbuffer(v, data.data(), static_cast<SQInteger>(data.size()), filename, printerror);
}

extern "C" SQRESULT sqstdx_loadbuffer(HSQUIRRELVM v, const void* buffer, SQInteger size, const SQChar* name,
                                      SQBool printerror) {
    const auto* data = static_cast<const uint8_t*>(buffer);
    // A negative size counts as 0.
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    if (n >= 2 && data[0] == 0xFA && data[1] == 0xFA) {
        // The reader starts at the marker itself, so the closure reader sees the whole stream.
        MemoryReader r{data, n};
        return sq_readclosure(v, ReadMemory, &r);
    }
    size_t skip = 0;
    if (n >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        return sq_throwerror(v, "Unrecognozed ecoding");  // UCS-2: this build reads byte text only
    }
    // A UTF-8 mark is skipped so the compiler gets only the text after it.
    if (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) skip = 3;
    return sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data + skip), static_cast<SQInteger>(n - skip),
                            name, printerror);
}

// On entry the this table is on top. loadfile pushes the closure above it, and sq_push(-2) copies
// the table as the call's only argument. sq_call consumes that copy, leaving the table, the
// closure and, with retval, the result.
extern "C" SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
    sq_push(v, -2);
    // Only the closure is popped, so the table stays as it does on success.
    if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
        sq_poptop(v);  // the closure
        return SQ_ERROR;
    }
    sq_remove(v, retval ? -2 : -1);  // the closure
    return SQ_OK;
}

// The closure is written whole to memory first, then to a temporary file renamed over the target:
// a failed write leaves the file that was there.
extern "C" SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
    // A path that NativePath cannot convert is reported like a file that cannot be opened.
    std::optional<std::string> path = filename ? NativePath(filename) : std::nullopt;
    if (!path) return sq_throwerror(v, "cannot open the file");
    std::vector<char> bytes;
    SQRESULT r = sq_writeclosure(v, WriteMemory, &bytes);
    // A failed serialization returns before anything touches the disk.
    if (SQ_FAILED(r)) return r;
    if (!platform::fs::WriteFileAtomically(*path, bytes.data(), bytes.size())) return sq_throwerror(v, "io error");
    return r;
}

extern "C" SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
    // readblob() makes blobs, so the class must exist even without the blob library.
    if (!PushRegistryValue(v, "std_blob")) {
        if (SQ_FAILED(DeclareBlobClass(v, false))) return SQ_ERROR;
    } else {
        sq_poptop(v);
    }
    if (SQ_FAILED(DeclareClass(v, -1, "file", "std_file", "std_stream", FileTag(), kFileMethods,
                               std::size(kFileMethods)))) {
        return SQ_ERROR;
    }
    RegisterFunctions(v, -1, kIoGlobals, std::size(kIoGlobals));
    struct {
        const char* name;
        std::FILE* f;
    } standard[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
    // Each stream wraps the C handle with own false, so collecting the object never closes stdout,
    // stdin or stderr. sq_newslot at -3 puts the name and the file into the target table.
    for (auto& s : standard) {
        sq_pushstring(v, s.name, -1);
        if (SQ_FAILED(sqstd_createfile(v, s.f, SQFalse))) {
            // Only the name is left to pop, since sqstd_createfile resets its own pushes on
            // failure.
            sq_poptop(v);
            return SQ_ERROR;
        }
        sq_newslot(v, -3, SQFalse);
    }
    return SQ_OK;
}
