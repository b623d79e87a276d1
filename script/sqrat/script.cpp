// Compiling, loading and running scripts.
#include "script/sqrat/script.h"

#include <algorithm>
#include <cstring>

namespace Sqrat {

// Reader callback for sq_readclosure, which asks for `size` bytes at a time. It copies whatever is
// left when fewer remain and returns the count copied, so the VM sees a short read as the stream
// ending.
SQInteger ReadClosureFromMemory(SQUserPointer reader, SQUserPointer dest, SQInteger size) {
    auto* r = static_cast<MemoryReader*>(reader);
    // A non-positive request, or a reader already at the end, copies nothing and returns 0; 0
    // bytes is how the VM learns the stream has ended.
    if (size <= 0 || r->pos >= r->size) return 0;
    // For example, a request for 100 bytes with 30 left copies 30 and leaves pos equal to size.
    std::size_t n = std::min(static_cast<std::size_t>(size), r->size - r->pos);
    std::memcpy(dest, r->data + r->pos, n);
    r->pos += n;
    return static_cast<SQInteger>(n);
}

bool IsBytecode(const void* data, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    // Buffers shorter than two bytes, including empty ones, never count as bytecode, so
    // CompileBuffer compiles them as source text.
    return size >= 2 && b[0] == 0xFA && b[1] == 0xFA;
}

void Script::CompileString(std::string_view source, const std::string& name) {
    std::string error;
    if (!CompileString(source, error, name)) throw Exception(error);
}

bool Script::CompileString(std::string_view source, std::string& error, const std::string& name) {
    // The guard puts the VM stack back on both the success and the failure return.
    detail::StackGuard guard(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()), name.c_str(),
                                   SQTrue))) {
        error = detail::LastErrorText(vm_);
        return false;
    }
    // Only on success: the compiled closure on top of the stack becomes this Script's object.
    // After a failure the previous object is kept.
    TakeTop(vm_);
    return true;
}

void Script::LoadBytecode(const void* data, std::size_t size) {
    detail::StackGuard guard(vm_);
    // The reader lives on this stack frame; sq_readclosure finishes with it before the call
    // returns.
    MemoryReader reader{static_cast<const std::uint8_t*>(data), size};
    if (SQ_FAILED(sq_readclosure(vm_, ReadClosureFromMemory, &reader))) {
        throw Exception(detail::LastErrorText(vm_));
    }
    TakeTop(vm_);
}

void Script::CompileBuffer(const void* data, std::size_t size, const std::string& name) {
    // `name` is used only on the source path; loaded bytecode never sees it.
    if (IsBytecode(data, size)) {
        LoadBytecode(data, size);
    } else {
        CompileString(std::string_view(static_cast<const char*>(data), size), name);
    }
}

void Script::Run(const Object& env) {
    std::string error;
    if (!Run(error, env)) throw Exception(error);
}

bool Script::Run(std::string& error, const Object& env) {
    // Reports the problem through `error` without touching the VM stack.
    if (vm_ == nullptr || IsNull()) {
        error = "no compiled script";
        return false;
    }
    detail::StackGuard guard(vm_);
    // The closure is pushed first, then the value for `this`. The 1 passed to sq_call counts only
    // that `this`, so the script gets no other arguments. SQFalse drops any return value.
    sq_pushobject(vm_, obj_);
    if (env.IsNull()) {
        sq_pushroottable(vm_);
    } else {
        sq_pushobject(vm_, env.GetObject());
    }
    if (SQ_FAILED(sq_call(vm_, 1, SQFalse, SQTrue))) {
        error = detail::LastErrorText(vm_);
        return false;
    }
    return true;
}

std::vector<std::uint8_t> Script::WriteBytecode() const {
    std::vector<std::uint8_t> out;
    // Throws before anything is pushed, so a Script with no closure leaves the stack untouched.
    if (vm_ == nullptr || IsNull()) throw Exception("no compiled script");
    detail::StackGuard guard(vm_);
    sq_pushobject(vm_, obj_);
    // Writer callback: it appends each chunk the VM emits to `out` and reports the full chunk as
    // written.
    auto write = [](SQUserPointer up, SQUserPointer data, SQInteger size) -> SQInteger {
        auto* o = static_cast<std::vector<std::uint8_t>*>(up);
        const auto* b = static_cast<const std::uint8_t*>(data);
        o->insert(o->end(), b, b + size);
        return size;
    };
    if (SQ_FAILED(sq_writeclosure(vm_, write, &out))) throw Exception(detail::LastErrorText(vm_));
    return out;
}

}  // namespace Sqrat
