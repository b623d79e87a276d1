// A plug-in for the plug-in tests. At init_instance it reads its tag (root "pluginTag") and log file
// (root "pluginLog"), registers the script function "PluginFrames_<tag>", writes root
// "pluginFile" through the writer factory and fills a rectangle through the graphics back end.
// Every call appends a line to the log, so the tests see the calls after the module is gone.
// update_frame calls "libact.ClearPlugin" when root "pluginClearOnUpdate" is its tag.
#include <dlfcn.h>
#include <squirrel.h>

#include <cstdio>
#include <memory>
#include <string>

#include "act/content/graphics.h"
#include "act/content/plugin.h"

namespace {

HSQUIRRELVM g_vm = nullptr;
std::string g_tag;
std::string g_log;
int g_frames = 0;

std::string RootString(const char* name) {
    const SQInteger top = sq_gettop(g_vm);
    std::string out;
    sq_pushroottable(g_vm);
    sq_pushstring(g_vm, name, -1);
    const SQChar* text = nullptr;
    if (SQ_SUCCEEDED(sq_get(g_vm, -2)) && SQ_SUCCEEDED(sq_getstring(g_vm, -1, &text))) out = text;
    sq_settop(g_vm, top);
    return out;
}

void Log(const std::string& line) {
    if (FILE* f = std::fopen(g_log.c_str(), "a")) {
        std::fprintf(f, "%s %s\n", line.c_str(), g_tag.c_str());
        std::fclose(f);
    }
}

SQInteger Frames(HSQUIRRELVM v) {
    sq_pushinteger(v, g_frames);
    return 1;
}

// libact.ClearPlugin() with "libact" as this.
void CallClearPlugin() {
    const SQInteger top = sq_gettop(g_vm);
    sq_pushroottable(g_vm);
    sq_pushstring(g_vm, "libact", -1);
    if (SQ_SUCCEEDED(sq_get(g_vm, -2))) {
        sq_pushstring(g_vm, "ClearPlugin", -1);
        if (SQ_SUCCEEDED(sq_get(g_vm, -2))) {
            sq_push(g_vm, -2);
            sq_call(g_vm, 1, SQFalse, SQTrue);
        }
    }
    sq_settop(g_vm, top);
}

}  // namespace

extern "C" int init_instance(void* program, HSQUIRRELVM vm, Act::FileIOFactory reader, Act::FileIOFactory writer,
                             Act::IGraphics* graphics, Act::IMemoryAllocator* allocator, Act::IScriptAPI* api) {
    g_vm = vm;
    g_tag = RootString("pluginTag");
    g_log = RootString("pluginLog");
    Log(std::string("init") + (dlsym(program, "sq_open") != nullptr && api != nullptr ? " program" : " no-program"));

    const std::string function = "PluginFrames_" + g_tag;
    sq_pushroottable(vm);
    sq_pushstring(vm, function.c_str(), -1);
    sq_newclosure(vm, &Frames, 0);
    sq_newslot(vm, -3, SQFalse);
    sq_poptop(vm);

    const std::string file = RootString("pluginFile");
    if (!file.empty() && writer) {
        std::unique_ptr<Act::IFileIO> out(writer(file.c_str()));
        const std::string text = "written by " + g_tag;
        if (out) out->Write(text.data(), static_cast<std::uint32_t>(text.size()));
    }
    if (auto* shape = dynamic_cast<Act::IGraphicsShape*>(graphics)) shape->FillRect(1, 2, 3, 4, 0xFF00FF00u);
    // Memory through the program's allocator.
    if (void* block = allocator->Allocate(16)) allocator->Free(allocator->Reallocate(block, 32));
    (void)reader;
    return 1;
}

extern "C" void update_frame() {
    ++g_frames;
    Log("update");
    if (RootString("pluginClearOnUpdate") == g_tag) CallClearPlugin();
}

extern "C" void release_instance() {
    Log("release");
}
