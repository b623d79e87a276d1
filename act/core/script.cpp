// Act scripts: building into an environment, the callbacks, "CompileFile" and the stored form.
#include "act/core/script.h"

#include <climits>
#include <cstring>
#include <exception>

#include "act/core/exact_io.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "script/sqrat/dropped_failure.h"

namespace Act {

namespace {

constexpr const char* kCallbackNames[] = {"Init", "Update", "OnCreate", "Draw"};

// Scripts the VM can take: its compiler measures source in SQInteger (32 bits).
constexpr std::int64_t kMaxScriptBytes = INT_MAX - 1;

// Builds are counted per environment table in the VM's registry, under the table's weak
// reference: a table keeps one weak reference for its life, so a later table made at the same
// address never meets an earlier table's count, and the counts go with the VM.
constexpr char kBuildCountsKey[] = "act_build_counts";

bool IsTable(const Sqrat::Object& value) {
    return value.GetVM() != nullptr && value.GetType() == OT_TABLE;
}

// The builds into table after its first (0 after one build), or -1 when it was never built into;
// with advance, one more build is counted first.
int BuildCount(const Sqrat::Object& table, bool advance) {
    HSQUIRRELVM v = table.GetVM();
    const SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, kBuildCountsKey, -1);
    if (SQ_FAILED(sq_rawget(v, top + 1))) {
        sq_settop(v, top + 1);
        if (!advance) {
            sq_settop(v, top);
            return -1;
        }
        sq_pushstring(v, kBuildCountsKey, -1);
        sq_newtable(v);
        sq_newslot(v, top + 1, SQFalse);
        sq_pushstring(v, kBuildCountsKey, -1);
        sq_rawget(v, top + 1);
    }
    sq_pushobject(v, table.GetObject());
    sq_weakref(v, -1);
    sq_remove(v, top + 3);  // the counts at top + 2, the weak reference at top + 3
    int count = -1;
    sq_push(v, top + 3);
    if (SQ_SUCCEEDED(sq_rawget(v, top + 2))) {
        SQInteger n = 0;
        sq_getinteger(v, -1, &n);
        count = static_cast<int>(n);
    }
    if (advance) {
        sq_settop(v, top + 3);
        sq_pushinteger(v, ++count);
        sq_newslot(v, top + 2, SQFalse);
    }
    sq_settop(v, top);
    return count;
}

// "CompileFile"'s work. A failure is reported once, saying what the caller does about it
// (`dropped`: "CompileFile returns false"): a file that cannot be read or bytecode the VM refuses
// as a data mistake line, a compile or runtime error with the context line "error in the script
// file \"PATH\" (...)".
bool RunScriptFile(const char* path, const Sqrat::Object& table, const std::string& dropped) {
    if (path == nullptr || !IsTable(table)) return false;
    const std::string shown = platform::text::Cp932ToUtf8OrAsIs(path);
    const std::string tail = " (" + dropped + ")";
    std::vector<std::uint8_t> data;
    {
        FileIOPtr io(OpenFileReader(path));
        if (!io) {
            platform::log::WriteDataMistakeText("script file \"" + shown +
                                                "\" cannot be read: not in the packages" + tail);
            return false;
        }
        // A size that cannot be told (-1) cannot size the buffer: the file is refused.
        const std::int64_t size = io->Size();
        if (size < 0 || size > kMaxScriptBytes ||
            !ReadBytes(io.get(), static_cast<std::uint32_t>(size), data)) {
            platform::log::WriteDataMistakeText("script file \"" + shown + "\" cannot be read whole" + tail);
            return false;
        }
        io->Close();
    }
    HSQUIRRELVM v = table.GetVM();
    Sqrat::Script script(v);
    std::string error;
    const std::string context = "error in the script file \"" + shown + "\"";
    if (Sqrat::IsBytecode(data.data(), data.size())) {
        try {
            script.LoadBytecode(data.data(), data.size());
        } catch (const Sqrat::Exception& e) {
            platform::log::WriteDataMistakeText("script file \"" + shown +
                                                "\" is not loadable bytecode: " + e.what() + tail);
            return false;
        }
        // Bytecode that ran counts as compiled, whether or not its run raised.
        const std::uint64_t mark = Sqrat::ScriptRaiseMark();
        if (!script.Run(error, table))
            Sqrat::ReportDroppedFailure(context + " (the program goes on)", error, mark, v);
    } else {
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        if (!script.CompileString(text, error, path)) {
            Sqrat::ReportDroppedCompileFailure(context + tail, error);
            return false;
        }
        const std::uint64_t mark = Sqrat::ScriptRaiseMark();
        if (!script.Run(error, table)) {
            Sqrat::ReportDroppedFailure(context + tail, error, mark, v);
            return false;
        }
    }
    BuildCount(table, true);
    return true;
}

// The native behind "CompileFile" in environments; the binding checks the argument count.
bool CompileFileFromScript(const char* path, Sqrat::Object table) {
    return CompileFile(path, table);
}

// Whose script it is, for a context line.
std::string OwnerOf(const ScriptOrigin& origin) {
    return origin.owner.empty() ? std::string("an act") : origin.owner;
}

}  // namespace

Script::Script() : data_(1, 0) {}

Script::~Script() = default;

void Script::RegisterProperties(TMemBinder<Script>& table) {
    table.AddProperty("filePath", &Script::filePath_);
    table.AddProperty("compiled", &Script::compiled_);
}

// ---- stored form ----

bool Script::Serialize(IFileIO* writer) {
    Binder<Script>* binder = Binder<Script>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    // Stored as not compiled: bytecode loads back by its tag.
    const bool compiled = compiled_;
    compiled_ = false;
    const bool blockOk = binder->Table().WriteBlock(this, writer);
    compiled_ = compiled;
    if (!blockOk) return false;
    const auto length = static_cast<std::uint32_t>(data_.size());
    return WriteU32(writer, length) && WriteExact(writer, data_.data(), length);
}

bool Script::Deserialize(IFileIO* reader, int version) {
    Binder<Script>* binder = Binder<Script>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    std::uint32_t length;
    if (!ReadU32(reader, length) || length > static_cast<std::uint32_t>(INT_MAX)) return false;
    std::vector<std::uint8_t> data;
    if (!ReadBytes(reader, length, data)) return false;
    data_ = std::move(data);
    return true;
}

bool Script::QueryType(const std::type_info& type, void** out) {
    return AnswerQueryType(this, type, out);
}

IPropertyBinder* Script::GetBinder() {
    return Binder<Script>::Current();
}

// ---- text and data ----

HRESULT Script::GetText(std::string& out) const {
    if (compiled_) {
        out = kCompiledText;
        return E_FAIL;
    }
    out.clear();
    if (data_.empty()) return S_OK;  // stored with length 0
    const auto* text = reinterpret_cast<const char*>(data_.data());
    out.assign(text, strnlen(text, data_.size()));
    return S_OK;
}

HRESULT Script::SetText(const char* bytes, std::size_t count) {
    if (bytes == nullptr && count != 0) return E_INVALIDARG;
    if (count >= static_cast<std::size_t>(INT_MAX)) return E_INVALIDARG;
    filePath_.clear();
    data_.assign(count + 1, 0);
    if (count != 0) std::memcpy(data_.data(), bytes, count);
    return S_OK;
}

HRESULT Script::CopyData(void* buffer, std::size_t capacity) const {
    if (buffer == nullptr || capacity < data_.size()) return E_FAIL;
    if (!data_.empty()) std::memcpy(buffer, data_.data(), data_.size());
    return S_OK;
}

void Script::Assign(const Script& other) {
    if (&other == this) return;
    filePath_ = other.filePath_;
    compiled_ = other.compiled_;
    data_ = other.data_;
}

// ---- building and callbacks ----

HRESULT Script::Build(const Sqrat::Object& environment, const ScriptOrigin& origin) {
    if (!IsTable(environment)) return E_FAIL;
    origin_ = origin;
    HSQUIRRELVM v = environment.GetVM();
    Sqrat::Table env(environment);
    env.SetValue("BLEND_NORMAL", 0)
        .SetValue("BLEND_ALPHA", 1)
        .SetValue("BLEND_ADD", 2)
        .SetValue("BLEND_SUB", 3)
        .SetValue("BLEND_MULTI", 4)
        .SetValue("BLEND_INVERT", 5)
        .Func<Sqrat::Lenient>("CompileFile", &CompileFileFromScript);

    Sqrat::Script script(v);
    const std::string owner = OwnerOf(origin);
    // Bytecode the VM refuses leaves the script empty: the build goes on and defines nothing.
    auto loadBytecode = [&] {
        try {
            script.LoadBytecode(data_.data(), data_.size());
        } catch (const Sqrat::Exception& e) {
            platform::log::WriteDataMistakeText(
                "the script of " + owner + " is not loadable bytecode: " + e.what() + " (it does not run)");
        }
    };
    if (compiled_) {
        loadBytecode();
    } else if (!filePath_.empty()) {
        if (!RunScriptFile(filePath_.c_str(), environment, "the script of " + owner + " does not run"))
            return E_FAIL;
    } else if (!data_.empty() && data_[0] != 0) {
        if (Sqrat::IsBytecode(data_.data(), data_.size())) {
            loadBytecode();
        } else {
            const auto* text = reinterpret_cast<const char*>(data_.data());
            std::string error;
            if (!script.CompileString(std::string_view(text, strnlen(text, data_.size())), error,
                                      origin.source)) {
                Sqrat::ReportDroppedCompileFailure("error in the script of " + owner + " (it does not run)",
                                                   error);
                return E_FAIL;
            }
        }
    }
    if (!script.IsNull()) script.Run(environment);  // a runtime error leaves as Sqrat::Exception

    environment_ = environment;
    generation_ = BuildCount(environment, true) - 1;
    return S_OK;
}

bool Script::BuildReportingRaise(const Sqrat::Object& environment, const ScriptOrigin& origin) {
    const std::uint64_t mark = Sqrat::ScriptRaiseMark();
    try {
        Build(environment, origin);
    } catch (const std::exception& e) {
        Sqrat::ReportDroppedFailure("error in the script of " + OwnerOf(origin) + " (the program goes on)", e.what(),
                                    mark, environment.GetVM());
        return false;
    }
    return true;
}

HRESULT Script::Call(Callback which) {
    if (environment_.IsNull()) return E_FAIL;
    const int builds = BuildCount(environment_, false);
    if (builds < 0) return E_FAIL;
    if (generation_ < builds) {
        const Sqrat::Table env(environment_);
        for (int i = 0; i < kCallbackCount; ++i) callbacks_[i] = env.GetFunction(kCallbackNames[i]);
        generation_ = builds;
    }
    const Sqrat::Function& f = callbacks_[which];
    if (f.IsNull()) return S_OK;
    const std::uint64_t mark = Sqrat::ScriptRaiseMark();
    std::string failure;
    try {
        f.Execute();
        return S_OK;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    Sqrat::ReportDroppedFailure(std::string("error in the callback ") + kCallbackNames[which] + " of " +
                                    OwnerOf(origin_) + " (the program goes on)",
                                failure, mark, environment_.GetVM());
    return S_OK;
}

HRESULT Script::CallInit() {
    return Call(kInit);
}
HRESULT Script::CallUpdate() {
    return Call(kUpdate);
}
HRESULT Script::CallOnCreate() {
    return Call(kOnCreate);
}
HRESULT Script::CallDraw() {
    return Call(kDraw);
}

void Script::Reset() {
    for (auto& f : callbacks_) f = Sqrat::Function();
    environment_.Release();
}

// ---- "CompileFile" ----

bool CompileFile(const char* path, const Sqrat::Object& table) {
    return RunScriptFile(path, table, "CompileFile returns false");
}

std::optional<int> GetBuildCount(const Sqrat::Object& table) {
    if (!IsTable(table)) return std::nullopt;
    const int builds = BuildCount(table, false);
    if (builds < 0) return std::nullopt;
    return builds;
}

}  // namespace Act
