// The game side of the renderer tests: a game VM with its "varnok" table, the value classes, the
// cameras and the renderer manager registered into it, and script helpers shared by the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/camera3d.h"
#include "engine/scene/renderer_manager.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::testing {

// False when the renderer would not register.
[[nodiscard]] inline bool OpenSceneGame(HSQUIRRELVM& game, std::shared_ptr<Renderer::Manager>& manager) {
    game = CreateScriptVM();
    Sqrat::Table varnok(game);
    Sqrat::RootTable(game).Bind("varnok", varnok);
    RegisterValueClasses(varnok);
    RegisterCamera2D(varnok);
    RegisterCamera3D(varnok);
    manager = std::make_shared<Renderer::Manager>();
    return manager->RegisterRenderer(varnok);
}

// The actor and animation classes, controllers included, in game's "varnok" table, in their
// registration order; ResetActorClassRegistrations undoes the installation.
inline void RegisterControllerClasses(HSQUIRRELVM game) {
    Sqrat::Table varnok(Sqrat::RootTable(game).GetSlot("varnok"));
    InstallAnimationControllers();
    RegisterActorClasses(varnok);
}

// Compiles and runs source in v (in env when given), failing the test on any error.
inline void RunScript(HSQUIRRELVM v, const std::string& source, const char* name,
                      const Sqrat::Object& env = Sqrat::Object()) {
    Sqrat::Script script(v);
    std::string error;
    ASSERT_TRUE(script.CompileString(source, error, name)) << error;
    ASSERT_TRUE(script.Run(error, env)) << error;
}

// The native object behind the root slot `name` of v.
template <class T>
T* RootInstance(HSQUIRRELVM v, const char* name) {
    Sqrat::Object o = Sqrat::RootTable(v).GetSlot(name);
    sq_pushobject(v, o.GetObject());
    T* object = Sqrat::GetInstance<T>(v, -1);
    sq_pop(v, 1);
    return object;
}

}  // namespace Varnok::testing
