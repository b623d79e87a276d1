// What start-up, the loop and shutdown call of the act library and the effects library. Both are
// reached only through these interfaces; tests put recording or null ones (which do nothing) in.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/services.h"
#include "platform/gfx/device.h"
#include "script/sqrat/table.h"

namespace qavrin {

// The act library's script API object, one per process.
class IActScriptAPI {
public:
    virtual ~IActScriptAPI() = default;
    // Fills the "libact" table and keeps its VM.
    virtual void RegisterAPI(Sqrat::Table& table) = 0;
    // Update step: plug-ins' "update_frame", environments, acts.
    virtual void Update() = 0;
    // Render step, before BeginScene.
    virtual void PrepareRender() = 0;
    // Render step, after the engine's draw pass, at the letterbox offset.
    virtual void Render(float x, float y) = 0;
    // Shutdown while the VM still exists: every environment runs "clear();" and is dropped.
    virtual void Clear() = 0;
    // Shutdown after the VM is closed: forget the VM first, then release the plug-ins.
    virtual void ClearVM() = 0;
    virtual void Release() = 0;
    // Start-up, after RegisterAPI: where "LoadPlugin" looks, and whether it maps plug-ins from the
    // packages.
    virtual void AddPluginFolder(const std::string& folder) = 0;
    virtual void SetLoadPluginsFromMemory(bool fromMemory) = 0;
};

class NullActScriptAPI : public IActScriptAPI {
public:
    void RegisterAPI(Sqrat::Table&) override {}
    void Update() override {}
    void PrepareRender() override {}
    void Render(float, float) override {}
    void Clear() override {}
    void ClearVM() override {}
    void Release() override {}
    void AddPluginFolder(const std::string&) override {}
    void SetLoadPluginsFromMemory(bool) override {}
};

// The effects library's start and stop.
class IEffectModule {
public:
    virtual ~IEffectModule() = default;
    // The "effect" table inside "varnok"; hooks into the engine object.
    virtual void Init(Sqrat::Table& effectTable) = 0;
    // First step of shutdown, while the VM still exists.
    virtual void Shutdown() = 0;
};

class NullEffectModule : public IEffectModule {
public:
    void Init(Sqrat::Table&) override {}
    void Shutdown() override {}
};

// The effects library (effects/bridge).
class EffectModule : public IEffectModule {
public:
    void Init(Sqrat::Table& effectTable) override;
    void Shutdown() override;

    int processors = 0;  // the effects' job processors; 0: those of the affinity mask
};

}  // namespace qavrin
