// Act::Script: the global script of an act document and the script of each layer. It holds
// Squirrel source text, compiled bytecode, or the path of a script file; when its act starts it is
// built into a script table, its environment, and afterwards its callbacks "Init", "Update",
// "OnCreate" and "Draw" are called by name.
//
// Building defines in the environment the blend constants BLEND_NORMAL 0, BLEND_ALPHA 1,
// BLEND_ADD 2, BLEND_SUB 3, BLEND_MULTI 4, BLEND_INVERT 5 and the function
// "CompileFile"(path, table), then compiles the script (bytecode when it is marked compiled or
// starts with 0xFA 0xFA; the file at filePath; else the text) and runs its top level with the
// environment as `this`.
//
// Build counter: one count per table (by the table's identity) of the builds into it and the
// successful "CompileFile"s into it. A script fetches its four callbacks again (an ordinary lookup,
// so functions found through the environment's delegates count) whenever the count moved since it
// last fetched them: a second script built into the same environment, or a file compiled into it,
// is seen by every script bound to it at its next call.
//
// Stored form (act files): the property block ("filePath", "compiled"; see mem_binder.h), u32
// length, then length bytes of data (text with its terminating zero, or bytecode). Serialize always
// stores "compiled" as false: bytecode is recognised by its 0xFA 0xFA tag when it is built.
//
// Names: Build is told where the script comes from (ScriptOrigin): its text compiles under the
// origin's source name, so the places of its errors read "SOURCE:LINE", and its reports name the
// owner in words.
//
// Errors: what the script drops is reported once (script/sqrat/dropped_failure.h) with a context
// line naming its owner: a callback's failure ("error in the callback Update of <owner> (the
// program goes on)"), text that does not compile ("error in the script of <owner> (it does not
// run)"), and, as a data mistake line, bytecode the VM refuses; a script file it names fails as in
// "CompileFile", "(the script of <owner> does not run)". A runtime error of the top level
// during Build is the one error that leaves: Build throws Sqrat::Exception; BuildReportingRaise
// reports it instead ("error in the script of <owner> (the program goes on)"), and the player
// treats it as a failed start of the act.
//
// Lifetime: a built script holds script values of its environment's VM: Reset it (or destroy it)
// before that VM is closed.
//
// Threads: game thread only (the build counter is not locked).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "act/core/binder.h"
#include "act/core/result.h"
#include "act/core/serializable.h"
#include "script/sqrat/sqrat.h"

namespace Act {

// Where a script comes from, for its error reports.
struct ScriptOrigin {
    // The name its text compiles under: "data/act/title.act/menu" (see Layer::GetScriptOrigin).
    std::string source;
    // What it belongs to, in words: "the act layer \"menu\" in data/act/title.act".
    std::string owner;
};

class Script : public BaseSerializable {
public:
    // What GetText gives for a compiled script (63 characters).
    static constexpr const char* kCompiledText =
        "/* This script is compiled. Can't read this. Don't edit this.*/";

    Script();
    ~Script() override;
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // "filePath" (string), "compiled" (bool).
    static void RegisterProperties(TMemBinder<Script>& table);

    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Builds the script into environment (a table), its text compiled under origin.source. S_OK;
    // E_FAIL for something that is not a table, a file that cannot be compiled or a compile error
    // (both reported). Throws Sqrat::Exception when the script's top level raises an error.
    HRESULT Build(const Sqrat::Object& environment, const ScriptOrigin& origin = {});
    // Build, with a raise of the script's top level reported ("error in the script of <owner>
    // (the program goes on)") instead of thrown: false then.
    bool BuildReportingRaise(const Sqrat::Object& environment, const ScriptOrigin& origin);

    // Calls the callback of that name with the environment as `this` and no arguments. E_FAIL when
    // the script was never built; S_OK otherwise, also when the environment has no such function,
    // when the function takes parameters (not called) or when the call fails (both reported).
    HRESULT CallInit();
    HRESULT CallUpdate();
    HRESULT CallOnCreate();
    HRESULT CallDraw();

    // Drops the callbacks and the environment.
    void Reset();

    // The text (up to its first zero byte) and S_OK; for a compiled script kCompiledText and E_FAIL.
    HRESULT GetText(std::string& out) const;
    // Replaces the data with count bytes and a terminating zero (length count + 1); empties
    // filePath. E_INVALIDARG for null bytes with a count.
    HRESULT SetText(const char* bytes, std::size_t count);
    int GetLength() const { return static_cast<int>(data_.size()); }
    // Copies the length bytes of data; E_FAIL for a null buffer or a capacity below the length.
    HRESULT CopyData(void* buffer, std::size_t capacity) const;
    // Copies filePath, compiled and the data (not the callbacks or the environment).
    void Assign(const Script& other);

    const std::string& GetFilePath() const { return filePath_; }
    void SetFilePath(std::string path) { filePath_ = std::move(path); }
    bool IsCompiled() const { return compiled_; }
    void SetCompiled(bool compiled) { compiled_ = compiled; }
    std::span<const std::uint8_t> GetData() const { return data_; }
    // The table the script was last built into (null before).
    const Sqrat::Object& GetEnvironment() const { return environment_; }

private:
    enum Callback { kInit, kUpdate, kOnCreate, kDraw, kCallbackCount };
    HRESULT Call(Callback which);

    std::array<Sqrat::Function, kCallbackCount> callbacks_;
    Sqrat::Object environment_;
    ScriptOrigin origin_;
    int generation_ = -1;
    std::string filePath_;
    std::vector<std::uint8_t> data_;
    bool compiled_ = false;
};

// "CompileFile": compiles the file at path (CP932, through Act::OpenFileReader) into table and runs
// it with table as `this`. Bytecode (0xFA 0xFA) is loaded through the VM's validating loader. True
// when it ran (for bytecode, also when its run raised) and the table's build count advanced; false
// for a null path, something that is not a table, a file that cannot be opened, read or sized,
// bytecode the VM refuses, or a compile or runtime error of text. Each failure but the first two
// is reported once, as the program's own "CompileFile" does: a file that cannot be read and
// refused bytecode as a data mistake line ("script file \"PATH\" cannot be read: not in the
// packages (CompileFile returns false)"), a compile or runtime error with the context line
// "error in the script file \"PATH\" (CompileFile returns false)" (a raise of bytecode's run:
// "(the program goes on)").
bool CompileFile(const char* path, const Sqrat::Object& table);

// The build count of a table (nullopt before the first build or "CompileFile" into it).
std::optional<int> GetBuildCount(const Sqrat::Object& table);

}  // namespace Act
