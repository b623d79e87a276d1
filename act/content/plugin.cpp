#include "act/content/plugin.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "act/content/act_host.h"
#include "act/content/native_args.h"
#include "act/core/exact_io.h"
#include "act/core/sqrat_ex.h"
#include "framework/file_hooks.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace Act {

namespace {

// A plug-in this program loaded: the module (and, when read from memory, the memory file it was
// opened from, which stays open while the module is loaded). Releasing the last share runs
// "release_instance" when Clear did not, then unloads the module.
class LoadedPlugin final : public ScriptExtendPlugin {
public:
    ~LoadedPlugin() override { Unload(); }

    // Opens the module at path (CP932) and calls "init_instance"; false (with the reason in the
    // diagnostic log) when it cannot be loaded.
    bool Load(const std::string& path, bool memory, HSQUIRRELVM vm, ScriptAPI* api);

private:
    void* OpenFromMemory(const std::string& path);
    void Unload();

    int memoryFile_ = -1;
};

// The program's own handle, handed to every plug-in.
void* ProgramHandle() {
    static void* const handle = dlopen(nullptr, RTLD_NOW);
    return handle;
}

void* LoadedPlugin::OpenFromMemory(const std::string& path) {
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) {
        platform::log::WriteOnce("libact: plug-in " + path + " cannot be read: not in the packages");
        return nullptr;
    }
    const std::int64_t size = io->Size();
    std::string bytes;
    if (size <= 0 || size > std::numeric_limits<std::uint32_t>::max() ||
        !ReadBytes(io.get(), static_cast<std::uint32_t>(size), bytes)) {
        platform::log::Write("libact: plug-in %s cannot be read", path.c_str());
        return nullptr;
    }
    io.reset();  // the reader is done with

    const int fd = memfd_create("qavrin-plugin", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            return nullptr;
        }
        written += static_cast<std::size_t>(n);
    }
    void* module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        ::close(fd);
        return nullptr;
    }
    memoryFile_ = fd;
    return module;
}

bool LoadedPlugin::Load(const std::string& path, bool memory, HSQUIRRELVM vm, ScriptAPI* api) {
    fromMemory = memory;
    dlerror();
    if (memory) {
        module = OpenFromMemory(path);
    } else if (auto os = ZQ4::ToOsPath(path.c_str())) {
        module = dlopen(os->c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (module == nullptr) {
        const char* reason = dlerror();
        if (reason != nullptr) platform::log::Write("libact: plug-in %s: %s", path.c_str(), reason);
        return false;
    }
    auto* init = reinterpret_cast<PluginInitInstance*>(dlsym(module, "init_instance"));
    releaseInstance = reinterpret_cast<PluginReleaseInstance*>(dlsym(module, "release_instance"));
    updateFrame = reinterpret_cast<PluginUpdateFrame*>(dlsym(module, "update_frame"));
    initInstance = reinterpret_cast<void (*)()>(init);
    if (init != nullptr) {
        try {
            init(ProgramHandle(), vm, GetReaderFactory(), GetWriterFactory(), g_ActGraphics,
                 DefaultMemoryAllocatorInstance(), api);
        } catch (const std::exception& e) {
            platform::log::Write("libact: plug-in %s: init_instance threw: %s", path.c_str(), e.what());
        } catch (...) {
            platform::log::Write("libact: plug-in %s: init_instance threw", path.c_str());
        }
    }
    return true;
}

void LoadedPlugin::Unload() {
    if (module == nullptr) return;
    if (releaseInstance != nullptr) {
        auto* release = releaseInstance;
        releaseInstance = nullptr;
        try {
            release();
        } catch (...) {
            platform::log::Write("libact: a plug-in's release_instance threw");
        }
    }
    dlclose(module);
    if (memoryFile_ >= 0) ::close(memoryFile_);
    memoryFile_ = -1;
    module = nullptr;
    initInstance = nullptr;
    updateFrame = nullptr;
}

using native::ArgumentCount;
using native::StringAt;

// The plug-in's table: "instance" points at the plug-in. Left on the stack.
void PushPluginTable(HSQUIRRELVM v, HSQUIRRELVM root, ScriptExtendPlugin& plugin) {
    SqratEx::FlexibleClass<ScriptAPI::PluginHolder> holder(root, "Act::ScriptAPI::PluginHolder");
    Sqrat::Table table(v);
    table.SetInstance("instance", static_cast<ScriptAPI::PluginHolder*>(static_cast<void*>(&plugin)));
    sq_pushobject(v, table.GetObject());
    sq_weakref(v, -1);
    HSQOBJECT weak;
    sq_getstackobj(v, -1, &weak);
    plugin.scriptTable = Sqrat::Object(weak, root);
    sq_poptop(v);
}

}  // namespace

void* DefaultMemoryAllocator::Allocate(std::size_t size) {
    return std::malloc(size);
}

void* DefaultMemoryAllocator::Reallocate(void* pointer, std::size_t size) {
    return std::realloc(pointer, size);
}

void DefaultMemoryAllocator::Free(void* pointer) {
    std::free(pointer);
}

IMemoryAllocator* DefaultMemoryAllocatorInstance() {
    static DefaultMemoryAllocator instance;
    return &instance;
}

bool IsAcceptablePluginName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || name.find("..") != std::string::npos) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (platform::text::IsLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
        } else if (platform::text::IsPathSeparator(name[i])) {
            return false;
        }
    }
    return true;
}

SQInteger LoadPlugin(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, "Faild to load plugin. Invalid arguments.");
    const std::string name = StringAt(v, 2);
    const std::string failed = "Faild to load plugin. [" + name + "]";
    ScriptAPI* api = ScriptAPI::FindByEnvironment(v);
    if (api == nullptr || !api->IsRegisteredIn(v) || !IsAcceptablePluginName(name)) return sq_throwerror(v, failed.c_str());

    // A plug-in that failed goes after the lock is left (unloading may run its code).
    std::shared_ptr<LoadedPlugin> plugin;
    std::shared_ptr<LoadedPlugin> attempt;
    {
        std::lock_guard lock(api->pluginMutex);
        for (const std::string& folder : api->pluginFolders) {
            attempt = std::make_shared<LoadedPlugin>();
            if (attempt->Load(folder + "/" + name + ".so", api->loadPluginsFromMemory, api->vm, api)) {
                plugin = std::move(attempt);
                break;
            }
        }
        if (plugin) {
            PushPluginTable(v, api->vm, *plugin);
            api->plugins.push_back(plugin);
        }
    }
    attempt.reset();
    if (!plugin) return sq_throwerror(v, failed.c_str());
    return 1;
}

SQInteger ClearPlugin(HSQUIRRELVM v) {
    ScriptAPI* api = ScriptAPI::FindByEnvironment(v);
    if (api == nullptr || !api->IsRegisteredIn(v)) return sq_throwerror(v, "Faild to libact::ClearPlugin. Invalid VM.");
    api->RequestClearPlugins();
    return 0;
}

}  // namespace Act
