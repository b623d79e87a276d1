// The seam between the engine object and the renderer manager of the engine scene, which lives in
// a higher layer: the program installs a factory at start-up, and System::CreateRenderer calls it.
// Without one the engine object gets a renderer that draws nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/sqrat/table.h"

namespace Varnok {

class System;

// What the engine object asks of the renderer manager. Called on the game thread with the engine
// object's render lock held; nothing inside may enter the engine object's render entry points.
class IRendererManager {
public:
    virtual ~IRendererManager() = default;
    // One frame: the pre-render callables, then the script render function.
    virtual void Render() = 0;
    // The named function of the renderer's VM (act layouts that draw engine scenes).
    virtual void CallRenderFunction(const std::string& name) = 0;
    // Runs at the start of every Render, before the render function.
    virtual void ConnectPreRender(std::function<void()> callable) = 0;
};

// Makes the renderer manager, which registers into table; the bool is CreateRenderer's result.
using RendererFactory =
    std::function<bool(System& system, Sqrat::Table& table, std::shared_ptr<IRendererManager>& out)>;

// Start-up (before CreateRenderer); an empty factory restores the renderer that draws nothing.
void SetRendererFactory(RendererFactory factory);
RendererFactory GetRendererFactory();

// The renderer until the engine scene provides one: runs its pre-render callables and draws
// nothing.
class NullRendererManager final : public IRendererManager {
public:
    void Render() override;
    void CallRenderFunction(const std::string&) override {}
    void ConnectPreRender(std::function<void()> callable) override;

private:
    std::vector<std::function<void()>> preRender_;
};

}  // namespace Varnok
