#include "act/content/plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "act/content/act_host.h"
#include "act/content/native_args.h"
#include "act/core/exact_io.h"
#include "act/core/sqrat_ex.h"
#include "framework/file_hooks.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

// This program's own ELF header, mapped with it (the linker names it): the machine, word size and
// byte order a plug-in must be built for.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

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
    void* OpenFromFolder(const std::string& path);
    void Unload();

    int memoryFile_ = -1;
};

// The program's own handle, handed to every plug-in.
void* ProgramHandle() {
    static void* const handle = dlopen(nullptr, RTLD_NOW);
    return handle;
}

// A line about a plug-in file, written once: a game may look for an optional plug-in every step.
void LogOnce(const std::string& path, const std::string& why) {
    platform::log::WriteOnce("libact: plug-in " + path + " " + why);
}

// dlopen's reason for refusing the module it opened as `opened` (a memory file's descriptor or the
// folder file's system path), in terms of the plug-in: that name is left out.
std::string DlopenRefusal(const std::string& opened) {
    const char* text = dlerror();
    std::string why = text != nullptr ? text : "unknown reason";
    const std::string prefix = opened + ": ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    // What dlopen says of a file that is no module for this machine: not an ELF file, cut short,
    // another class or kind.
    for (const char* damaged :
         {"ELF", "file too short", "cannot read file data", "ET_DYN", "cannot dynamically load"}) {
        if (why.find(damaged) != std::string::npos)
            return "did not load: damaged, cut short or not a plug-in for this machine (" + why + ")";
    }
    return "did not load: " + why;
}

std::string MachineName(unsigned machine) {
    switch (machine) {
        case EM_386:
            return "x86";
        case EM_X86_64:
            return "x86-64";
        case EM_ARM:
            return "ARM";
        case EM_AARCH64:
            return "AArch64";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC:
            return "PowerPC";
        case EM_PPC64:
            return "PowerPC 64";
        case EM_S390:
            return "IBM Z";
        case EM_MIPS:
            return "MIPS";
        case EM_SPARCV9:
            return "SPARC V9";
        case EM_IA_64:
            return "IA-64";
        case EM_LOONGARCH:
            return "LoongArch";
        default:
            return "processor " + std::to_string(machine);
    }
}

std::string MachineText(unsigned machine, unsigned char elfClass, unsigned char byteOrder) {
    return MachineName(machine) + (elfClass == ELFCLASS64 ? ", 64-bit" : ", 32-bit") +
           (byteOrder == ELFDATA2LSB ? ", little-endian" : ", big-endian");
}

// Where `length` bytes from `offset` end, for a line about a file: the figure when it fits in
// 64 bits, else that it lies past them (a header can claim any offset and size).
std::string EndText(std::uint64_t offset, std::uint64_t length) {
    if (length > std::numeric_limits<std::uint64_t>::max() - offset) return "past 2^64 bytes";
    return "at byte " + std::to_string(offset + length);
}

// Why the module in fd cannot be loaded, as far as its headers tell; empty when they hold.
// A module for another processor, word size or byte order is named as such (the system loader
// passes such files by as if they were not there); one whose class or byte-order byte is neither
// kind is named as damaged, not as of a class or order it does not claim. A module whose program
// headers or loaded contents reach past the end of its file (a file cut short) would be mapped with
// pages no file backs, and the loader touching them ends the program (SIGBUS): it is refused before
// dlopen. Headers of another layout are left to dlopen, which refuses them by itself.
std::string HeaderRefusal(int fd) {
    using FileHeader = ElfW(Ehdr);
    using ProgramHeader = ElfW(Phdr);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    FileHeader header{};
    const ssize_t got = ::pread(fd, &header, sizeof header, 0);

    // e_ident, e_type and e_machine lie at the same places in every class; e_machine is in the
    // file's byte order.
    if (got < static_cast<ssize_t>(offsetof(FileHeader, e_machine) + 2) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return {};
    const unsigned char elfClass = header.e_ident[EI_CLASS];
    const unsigned char byteOrder = header.e_ident[EI_DATA];
    if (elfClass != ELFCLASS32 && elfClass != ELFCLASS64)
        return "did not load: damaged (its ELF class byte is " + std::to_string(elfClass) +
               ", neither 32- nor 64-bit)";
    if (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB)
        return "did not load: damaged (its ELF byte-order byte is " + std::to_string(byteOrder) +
               ", neither little- nor big-endian)";
    const auto* m = reinterpret_cast<const unsigned char*>(&header.e_machine);
    const unsigned machine = byteOrder == ELFDATA2LSB ? m[0] | (m[1] << 8) : (m[0] << 8) | m[1];
    const FileHeader& own = __ehdr_start;
    if (elfClass != own.e_ident[EI_CLASS] || byteOrder != own.e_ident[EI_DATA] || machine != own.e_machine) {
        const std::string here = MachineText(own.e_machine, own.e_ident[EI_CLASS], own.e_ident[EI_DATA]);
        return "did not load: built for another machine: " + MachineText(machine, elfClass, byteOrder) +
               " (this one is " + here + ")";
    }

    if (got != static_cast<ssize_t>(sizeof header) || header.e_phentsize != sizeof(ProgramHeader)) return {};
    const std::string cut = "did not load: damaged or cut short (" + std::to_string(size) + " bytes, ";
    const std::uint64_t bytes = std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
    if (header.e_phoff > size || bytes > size - header.e_phoff)
        return cut + "its headers end " + EndText(header.e_phoff, bytes) + ")";
    std::vector<ProgramHeader> segments(header.e_phnum);
    if (::pread(fd, segments.data(), bytes, static_cast<off_t>(header.e_phoff)) !=
        static_cast<ssize_t>(bytes))
        return cut + "its headers cannot be read)";
    for (const ProgramHeader& segment : segments) {
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return cut + "its contents end " + EndText(segment.p_offset, segment.p_filesz) + ")";
    }
    return {};
}

void* LoadedPlugin::OpenFromMemory(const std::string& path) {
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) {
        LogOnce(path, "cannot be read: not in the packages");
        return nullptr;
    }
    const std::int64_t size = io->Size();
    if (size <= 0 || size > std::numeric_limits<std::uint32_t>::max()) {
        LogOnce(path, size <= 0 ? "did not load: an empty file" : "did not load: too large");
        return nullptr;
    }
    std::string bytes;
    if (!ReadBytes(io.get(), static_cast<std::uint32_t>(size), bytes)) {
        LogOnce(path, "cannot be read: damaged in the packages");
        return nullptr;
    }
    io.reset();  // the reader is done with

    const int fd = memfd_create("qavrin-plugin", MFD_CLOEXEC);
    if (fd < 0) {
        LogOnce(path, std::string("did not load: no memory file: ") + std::strerror(errno));
        return nullptr;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            LogOnce(path, std::string("did not load: the memory file cannot be written: ") +
                              (n < 0 ? std::strerror(errno) : "no room"));
            ::close(fd);
            return nullptr;
        }
        written += static_cast<std::size_t>(n);
    }
    if (const std::string why = HeaderRefusal(fd); !why.empty()) {
        LogOnce(path, why);
        ::close(fd);
        return nullptr;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    dlerror();
    void* module = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        LogOnce(path, DlopenRefusal(opened));
        ::close(fd);
        return nullptr;
    }
    memoryFile_ = fd;
    return module;
}

void* LoadedPlugin::OpenFromFolder(const std::string& path) {
    const auto os = ZQ4::ToOsPath(path.c_str());
    const int fd = os ? ::open(os->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        LogOnce(path, std::string("cannot be read: ") +
                          (!os || errno == ENOENT ? "no such file" : std::strerror(errno)));
        return nullptr;
    }
    const std::string why = HeaderRefusal(fd);
    ::close(fd);
    if (!why.empty()) {
        LogOnce(path, why);
        return nullptr;
    }
    dlerror();
    void* module = dlopen(os->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) LogOnce(path, DlopenRefusal(*os));
    return module;
}

bool LoadedPlugin::Load(const std::string& path, bool memory, HSQUIRRELVM vm, ScriptAPI* api) {
    fromMemory = memory;
    module = memory ? OpenFromMemory(path) : OpenFromFolder(path);
    if (module == nullptr) return false;
    auto* init = reinterpret_cast<PluginInitInstance*>(dlsym(module, "init_instance"));
    releaseInstance = reinterpret_cast<PluginReleaseInstance*>(dlsym(module, "release_instance"));
    updateFrame = reinterpret_cast<PluginUpdateFrame*>(dlsym(module, "update_frame"));
    initInstance = reinterpret_cast<void (*)()>(init);
    if (init != nullptr) {
        try {
            init(ProgramHandle(), vm, GetReaderFactory(), GetWriterFactory(), g_ActGraphics,
                 DefaultMemoryAllocatorInstance(), api);
        } catch (const std::exception& e) {
            LogOnce(path, std::string("init_instance threw: ") + e.what());
        } catch (...) {
            LogOnce(path, "init_instance threw");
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
