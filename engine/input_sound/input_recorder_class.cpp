// The script input recorder.
#include "engine/input_sound/input_recorder_class.h"

#include "app/core/packed_table.h"
#include "app/core/system.h"
#include "engine/input_sound/input_classes.h"
#include "framework/byte_source.h"
#include "framework/file_enumerator.h"
#include "framework/zlib_buffer.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Writes v low byte first, so 0x00000102 appends 02 01 00 00, the order of the two size fields at
// the start of a header block.
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The first buffer of the records written.
constexpr std::size_t kUserdataReserve = 0x20000;

// Null when there is no system, so a recorder made then keeps a userdata without a VM and saves an
// empty header.
HSQUIRRELVM GameVM() {
    auto system = GetSystem();
    return system ? system->GetVM() : nullptr;
}

}  // namespace

// The records are compressed into the space after an 8-byte gap, the vector is trimmed to 8 + n,
// and the gap then gets n and the record byte count. For example, 1000 record bytes that compress
// to 300 give a 308-byte block starting with 300 and 1000. A write failure or a compressor result
// of 0 gives an empty header.
std::vector<std::uint8_t> EncodeUserdataHeader(HSQUIRRELVM v, HSQOBJECT table) {
    RecordBuffer records;
    records.Reserve(kUserdataReserve);
    if (!WriteTableRecords(records, v, table)) return {};
    std::vector<std::uint8_t> header(8 + ZQ4::ZlibCompressBound(records.Size()));
    const std::size_t n =
        ZQ4::ZlibCompress(records.Data(), records.Size(), header.data() + 8, header.size() - 8);
    if (n == 0) return {};
    header.resize(8 + n);
    std::vector<std::uint8_t> sizes;
    AppendU32(sizes, static_cast<std::uint32_t>(n));
    AppendU32(sizes, static_cast<std::uint32_t>(records.Size()));
    std::copy(sizes.begin(), sizes.end(), header.begin());
    return header;
}

// VM and table type are checked before anything is inflated; ReadTableRecords does the storing
// into target.
bool DecodeUserdataHeader(const std::uint8_t* header, std::size_t size, HSQUIRRELVM v, HSQOBJECT target) {
    std::vector<std::uint8_t> records;
    if (v == nullptr || target._type != OT_TABLE || !InflateUserdataHeader(header, size, records))
        return false;
    RecordBuffer buffer(std::move(records));
    return ReadTableRecords(buffer, v, target);
}

InputRecorder::InputRecorder() {
    if (HSQUIRRELVM v = GameVM()) userdata = Sqrat::Table(v);
}

InputRecorder::~InputRecorder() {
    if (auto system = GetSystem()) system->ReleaseSqObject(userdata);
}

// The header is replaced before the base writes the file and stays replaced even when the write
// fails; without a VM or on an encode failure it becomes empty.
bool InputRecorder::Save(const std::string& path, std::uint32_t id) {
    HSQUIRRELVM v = userdata.GetVM();
    const std::vector<std::uint8_t> header =
        v != nullptr ? EncodeUserdataHeader(v, userdata.GetObject()) : std::vector<std::uint8_t>();
    SetHeader(header.data(), header.size());
    return ZQ4::InputRecorder::Save(path, id);
}

// The new table becomes the userdata only after the base load succeeded, and the decode result is
// ignored. A header that is not a block therefore leaves an empty table, Load still returns true,
// and without a game VM the old userdata stays.
bool InputRecorder::Load(const std::string& path, std::uint32_t id) {
    if (!ZQ4::InputRecorder::Load(path, id)) return false;
    if (HSQUIRRELVM v = GameVM()) {
        Sqrat::Table table(v);
        DecodeUserdataHeader(GetHeaderData(), GetHeaderSize(), v, table.GetObject());
        userdata = table;
    }
    return true;
}

// Each successful LoadHeader replaces this recorder's own header, so afterwards it holds the last
// loaded file's header.
void InputRecorder::EnumFile(const std::string& folder, const std::string* wildcard, std::uint32_t id,
                             Sqrat::Object& array) {
    HSQUIRRELVM v = array.GetVM();
    if (v == nullptr || array.GetType() != OT_ARRAY) return;
    Sqrat::Array list(array);
    // Without a wildcard, ".*" lets every name through.
    const std::string pattern = wildcard != nullptr ? ZQ4::WildcardToRegex(*wildcard) : ".*";
    ZQ4::FileEnumerator files;
    for (bool found = files.FindFirst(folder.c_str(), pattern.c_str(), nullptr); found;
         found = files.FindNext()) {
        const std::string path = files.GetPath();
        if (!LoadHeader(path, id)) continue;
        Sqrat::Table table(v);
        // The decode result is ignored, so a file whose header is not a block still adds a table
        // holding only "filename".
        DecodeUserdataHeader(GetHeaderData(), GetHeaderSize(), v, table.GetObject());
        table.SetValue("filename", path);
        list.Append(table);
    }
}

void RegisterInputRecorderClass(Sqrat::Table& table) {
    using R = InputRecorder;
    // A negative n wraps, so -1 becomes id 0xFFFFFFFF.
    auto id = [](SQInteger n) { return static_cast<std::uint32_t>(n); };
    // A negative index is out of every list.
    auto index = [](SQInteger n) { return n < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(n); };
    Sqrat::Class<R, Sqrat::SharedPoolAllocator<R>, Sqrat::Lenient> recorder(table.GetVM(), "InputRecorder");
    recorder.Func("Save", [id](R& r, std::string path, SQInteger n) { return r.Save(path, id(n)); })
        .Func("Load", [id](R& r, std::string path, SQInteger n) { return r.Load(path, id(n)); })
        .Func("SetDevice",
              [index](R& r, SQInteger i, Sqrat::Object device) {
                  // When GetInputDevice yields nothing, no device is bound and the list does not
                  // grow.
                  if (auto d = GetInputDevice(device)) r.SetDevice(index(i), d);
              })
        .Func("ResetDevice", [index](R& r, SQInteger i) { r.ResetDevice(index(i)); })
        .Func("Clear", [](R& r) { r.Clear(); })
        .Func("BeginPlay", [index](R& r, SQInteger i) { r.BeginPlay(index(i)); })
        .Func("BeginRecord", [index](R& r, SQInteger i) { r.BeginRecord(index(i)); })
        .Func("IsFinished", [index](R& r, SQInteger i) { return r.IsFinished(index(i)); })
        .Func("LoadHeader",
              [id](R& r, std::string path, SQInteger n, Sqrat::Object target) {
                  // The type is checked first, so a non-table target leaves the recorder's header
                  // as it was; after a successful load, true is returned even when the header does
                  // not decode.
                  if (target.GetType() != OT_TABLE || !r.LoadHeader(path, id(n))) return false;
                  DecodeUserdataHeader(r.GetHeaderData(), r.GetHeaderSize(), target.GetVM(),
                                       target.GetObject());
                  return true;
              })
        .Func("EnumFile",
              [id](R& r, std::string folder, Sqrat::Object pattern, SQInteger n, Sqrat::Object array) {
                  std::string wildcard;
                  // Any non-string pattern, such as null, means every file.
                  const bool some = pattern.GetType() == OT_STRING;
                  if (some) wildcard = pattern.Cast<std::string>();
                  r.EnumFile(folder, some ? &wildcard : nullptr, id(n), array);
              })
        .Prop(
            "userdata", [](R& r) { return r.userdata; },
            [](R& r, Sqrat::Object value) { r.userdata = std::move(value); });
    table.Bind("InputRecorder", recorder);
}

}  // namespace Varnok
