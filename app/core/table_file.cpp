// Table files and their script functions.
#include "app/core/table_file.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/core/packed_table.h"
#include "app/core/script_args.h"
#include "framework/file_writer.h"
#include "framework/load_log.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/zlib_buffer.h"

namespace Varnok {

// Inflates a zlib stream into out, which may not grow past cap bytes; true only when the stream
// ends within that limit, otherwise out is left empty.
bool InflateGrowing(const std::uint8_t* src, std::size_t size, std::size_t cap, std::vector<std::uint8_t>& out) {
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Filling out to cap before the stream ends leaves rc at Z_OK, so the check below fails
        // and data larger than cap is rejected.
        if (out.size() == cap) break;
        const std::size_t have = out.size();
        // The buffer grows by 64 KiB until it holds 64 KiB, then doubles: 0 to 65536, then to
        // 131072, then to 262144, each step clipped to what cap still allows.
        const std::size_t grow = std::min<std::size_t>(cap - have, have < 65536 ? 65536 : have);
        out.resize(have + grow);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(grow);
        rc = inflate(&z, Z_NO_FLUSH);
        // Trims away the part of the new space inflate did not fill, so out.size() is always the
        // number of bytes produced.
        out.resize(have + grow - z.avail_out);
        // No progress with input left means the stream is cut short.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_out != 0 && z.avail_in == 0)) break;
    }
    // Runs on every path after a successful init, so zlib's state is freed even on failure.
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        out.clear();
        return false;
    }
    return true;
}

// Fills target from a table file: a 32-bit length, then that many zlib bytes of records; set
// chooses where the file is opened from.
bool LoadTable(const char* path, const Sqrat::Object& target, const ZQ4::PackageSet* set) {
    if (path == nullptr || target.GetVM() == nullptr) return false;
    if (target.GetType() != OT_TABLE && target.GetType() != OT_ARRAY) return false;
    ZQ4::PackageReader reader;
    // A file that cannot be opened is logged as missing; every later failure is logged as unloaded
    // instead.
    if (!reader.Open(path, set)) {
        ZQ4::LogMissingFile("table file", path, set);
        return false;
    }
    const bool ok = [&] {
        std::uint32_t n = 0;
        if (!reader.ReadU32(n)) return false;
        // A zero length loads nothing, leaves target as it is and counts as success.
        if (n == 0) return true;
        // The length is checked against the bytes left before the buffer is allocated, so a
        // corrupt length cannot ask for a huge allocation.
        if (n > reader.GetSize() - reader.Tell()) return false;
        std::vector<std::uint8_t> stream(n);
        if (!reader.Read(stream.data(), n) || reader.GetReadCount() != n) return false;
        reader.Close();
        std::vector<std::uint8_t> raw;
        if (!InflateGrowing(stream.data(), stream.size(), kMaxTableFileRecordBytes, raw)) return false;
        RecordBuffer records(std::move(raw));
        return ReadTableRecords(records, target.GetVM(), target.GetObject());
    }();
    if (!ok) ZQ4::LogUnloadedFile("table file", path);
    return ok;
}

bool SaveTable(const char* path, const Sqrat::Object& source) {
    if (path == nullptr) return false;
    // The old file stays as it is until the new one is whole.
    ZQ4::AtomicFileWriter writer;
    if (!writer.Open(path)) return false;
    RecordBuffer records;
    records.Reserve(1024000);
    // A source bound to no VM is saved as one null record.
    if (source.GetVM() == nullptr) {
        records.WriteU32(kRecordNull);
    } else if (!WriteTableRecords(records, source.GetVM(), source.GetObject())) {
        return false;
    }
    std::vector<std::uint8_t> stream(ZQ4::ZlibCompressBound(records.Position()));
    const std::size_t c = ZQ4::ZlibCompress(records.Data(), records.Position(), stream.data(), stream.size());
    if (c == 0) return false;
    // The compressed length is written low byte first as the four-byte prefix LoadTable reads.
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                 static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
    return writer.Write(len, 4) && writer.Write(stream.data(), static_cast<unsigned>(c)) && writer.Commit();
}

namespace {

SQInteger ScriptLoadTable(HSQUIRRELVM v) {
    const std::optional<std::string> path = PathArg(v, 2);
    // A path argument that PathArg rejects raises a script error instead of returning false.
    if (!path) return SQ_ERROR;
    sq_pushbool(v, LoadTable(path->c_str(), Sqrat::Object::FromStack(v, 3), nullptr) ? SQTrue : SQFalse);
    return 1;
}

SQInteger ScriptLoadTableEx(HSQUIRRELVM v) {
    const std::optional<std::string> path = PathArg(v, 2);
    if (!path) return SQ_ERROR;
    SQBool fromPackages = SQFalse;
    // A truthy fourth argument loads through the global package set; otherwise no package set is
    // passed.
    sq_tobool(v, 4, &fromPackages);
    const ZQ4::PackageSet* set = fromPackages ? ZQ4::g_PackageSet : nullptr;
    sq_pushbool(v, LoadTable(path->c_str(), Sqrat::Object::FromStack(v, 3), set) ? SQTrue : SQFalse);
    return 1;
}

SQInteger ScriptSaveTable(HSQUIRRELVM v) {
    const std::optional<std::string> path = PathArg(v, 2);
    if (!path) return SQ_ERROR;
    sq_pushbool(v, SaveTable(path->c_str(), Sqrat::Object::FromStack(v, 3)) ? SQTrue : SQFalse);
    return 1;
}

}  // namespace

void RegisterTableFileFunctions(Sqrat::TableBase& table) {
    // The counts include the implicit this, so LoadTable and SaveTable take two script arguments
    // and LoadTableEx three.
    table.SquirrelFunc("LoadTable", ScriptLoadTable, 3);
    table.SquirrelFunc("LoadTableEx", ScriptLoadTableEx, 4);
    table.SquirrelFunc("SaveTable", ScriptSaveTable, 3);
}

}  // namespace Varnok
