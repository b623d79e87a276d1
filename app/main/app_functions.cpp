/*
 * Binds the application functions into the game VM's root table as lambdas that capture ctx, so
 * each call reads the context's fields at that moment. A function whose service is absent (mode
 * controller, title setter, clock, display list or device) does nothing or returns false.
 */
#include "app/main/app_functions.h"

#include <algorithm>

#include "platform/text/text.h"
#include "script/sqrat/table.h"

namespace qavrin {

void RegisterAppFunctions(HSQUIRRELVM v, AppFunctionContext* ctx) {
    Sqrat::RootTable root(v);
    root.Func("ExitGame", [ctx]() { ctx->state->quitRequested = true; });
    root.Func("SetWindowMode", [ctx](int width, int height, bool fullScreen, bool vsync, bool halfRate) {
        if (ctx->modes) ctx->modes->SetWindowMode(width, height, fullScreen, vsync, halfRate);
    });
    root.Func("SetWindowText", [ctx](std::string text) {
        if (!ctx->setTitle) return;
        // Scripts speak code page 932; the window wants UTF-8.
        auto utf8 = platform::text::Cp932ToUtf8(text);
        // A text that does not convert is passed on unchanged.
        ctx->setTitle(utf8 ? *utf8 : text);
    });
    root.Func("GetFPS", [ctx]() { return ctx->state->fps; });
    root.Func("GetCount", [ctx]() { return ctx->state->updateCount; });
    root.Func("Sleep", [ctx](int ms) {
        // A negative wait would never end.
        if (ctx->clock) ctx->clock->SleepForMs(static_cast<std::uint32_t>(std::max(ms, 0)));
    });
    root.Func("SkipRender", [ctx]() { ctx->state->skipRender = true; });
    // Appends a [width, height] array for each mode whose width matches, and does not clear the
    // list first. For 1920 with modes 1920x1080 and 1920x1200, two pairs are added.
    root.Func("GetResolution", [ctx](int width, Sqrat::Object list) {
        if (list.GetType() != OT_ARRAY || !ctx->displayModes) return;
        Sqrat::Array array(list);
        for (const auto& mode : ctx->displayModes()) {
            if (mode.width != width) continue;
            Sqrat::Array pair(list.GetVM(), 0);
            pair.Append(mode.width);
            pair.Append(mode.height);
            array.Append(pair);
        }
    });
    root.Func("IsFullScreen", [ctx]() { return ctx->device != nullptr && !ctx->device->IsWindowed(); });
    // Nothing changes it afterwards.
    root.SetValue("isActiveWindow", false);
}

}  // namespace qavrin
