// Sqrat::Script and Sqrat::VKLocalScript: one compiled closure of a VM, from source text or from
// bytecode (a stream starting with 0xFA 0xFA), run with a table as `this`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/sqrat/object.h"
#include "script/sqrat/runtime.h"

namespace Sqrat {

// Bytecode read from memory: copies min(requested, left) bytes and advances; at the end it gives 0
// bytes, which the VM reports as an I/O error.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};
SQInteger ReadClosureFromMemory(SQUserPointer reader, SQUserPointer dest, SQInteger size);

// True when the buffer is compiled bytecode (starts with 0xFA 0xFA).
bool IsBytecode(const void* data, std::size_t size);

class Script : public Object {
public:
    explicit Script(HSQUIRRELVM v = DefaultVM::Get()) { vm_ = RootVM(v); }

    // Compiles source text; throws Sqrat::Exception with the compiler's message.
    void CompileString(std::string_view source, const std::string& name = "unnamedbuffer");
    bool CompileString(std::string_view source, std::string& error,
                       const std::string& name = "unnamedbuffer");
    // Loads bytecode (0xFA 0xFA ...); throws on a stream the VM refuses.
    void LoadBytecode(const void* data, std::size_t size);
    // Bytecode when the buffer starts with 0xFA 0xFA, source otherwise.
    void CompileBuffer(const void* data, std::size_t size, const std::string& name);
    // Runs the closure once with env as this (the root table when env is null); throws on error.
    void Run(const Object& env = Object());
    bool Run(std::string& error, const Object& env = Object());
    // The compiled closure as bytecode.
    std::vector<std::uint8_t> WriteBytecode() const;
};

// The engine's compiled-script holder: a Script with no state of its own.
class VKLocalScript : public Script {
public:
    using Script::Script;
    ~VKLocalScript() override = default;
};

}  // namespace Sqrat
