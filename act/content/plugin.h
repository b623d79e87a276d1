// Plug-ins: shared objects that scripts load with "LoadPlugin" to extend the program, and the
// interface a plug-in is written against.
//
// A plug-in is a shared object in one of the API's plug-in folders, found as folder + "/" + name +
// ".so" (names with a path separator or ".." are refused; there is no search beyond the folders).
// With the API's loadPluginsFromMemory set, the file is read through the act reader factory (so
// from the mounted packages), put into an anonymous memory file and opened from there; otherwise
// the folder's file is opened. Symbols are bound at load: a plug-in that needs a symbol the
// program does not have fails to load. The program exports its script API (squirrel.h) and the
// act library's interfaces for plug-ins.
//
// The plug-in ABI is C++: a plug-in is built with the same compiler and standard library as the
// program, against these headers. Its exports (C names, all optional):
//   int  init_instance(void* program, HSQUIRRELVM vm, Act::FileIOFactory reader,
//                      Act::FileIOFactory writer, Act::IGraphics* graphics,
//                      Act::IMemoryAllocator* allocator, Act::IScriptAPI* api)
//        once, right after loading; program is the program's dlopen(NULL) handle, vm the root VM,
//        the factories copies of the installed ones, graphics g_ActGraphics (may be null). The
//        result is ignored. A plug-in registers its script functions here.
//   void update_frame()      once per Update of the API holding the plug-in, on the game thread.
//   void release_instance()  once, by the API's Clear, or else just before the plug-in is unloaded.
// Memory that crosses between program and plug-in goes through the allocator.
//
// A plug-in stays loaded while the table "LoadPlugin" returned lives (the API's Update prunes it
// afterwards), until "ClearPlugin" and the next Update, or until the API goes.
//
// Threads: the game thread. init_instance runs under the API's plug-in lock: it must not call
// "LoadPlugin" or "ClearPlugin" of the same API.
#pragma once

#include <squirrel.h>

#include <cstddef>

#include "act/content/script_api.h"
#include "act/core/file_io.h"

namespace Act {

class IGraphics;

class IMemoryAllocator {
public:
    virtual void* Allocate(std::size_t size) = 0;
    virtual void* Reallocate(void* pointer, std::size_t size) = 0;
    virtual void Free(void* pointer) = 0;

protected:
    ~IMemoryAllocator() = default;  // never deleted through the interface
};

// The program's malloc, realloc and free.
class DefaultMemoryAllocator final : public IMemoryAllocator {
public:
    void* Allocate(std::size_t size) override;
    void* Reallocate(void* pointer, std::size_t size) override;
    void Free(void* pointer) override;
};

// The one default allocator.
IMemoryAllocator* DefaultMemoryAllocatorInstance();

// The exports' types.
using PluginInitInstance = int(void* program, HSQUIRRELVM vm, FileIOFactory reader, FileIOFactory writer,
                               IGraphics* graphics, IMemoryAllocator* allocator, IScriptAPI* api);
using PluginUpdateFrame = void();
using PluginReleaseInstance = void();

// The script type of a plug-in table's slot "instance": an instance that points at the plug-in's
// ScriptExtendPlugin without owning it. It has no constructor and no members.
class ScriptAPI::PluginHolder {};

// "LoadPlugin" (name) -> the plug-in's table, and "ClearPlugin" ().
SQInteger LoadPlugin(HSQUIRRELVM v);
SQInteger ClearPlugin(HSQUIRRELVM v);

// A plug-in name the folders may be searched for: not empty, no NUL, no '/' or '\' (stepping by
// CP932 characters) and no "..".
bool IsAcceptablePluginName(const std::string& name);

}  // namespace Act
