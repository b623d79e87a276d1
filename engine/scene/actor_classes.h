// RegisterActorClasses: the actor and animation script classes, registered in their fixed order
// by the engine object's class registration (its actor step).
//
// Each class (or pair of classes) is one step. A step's function is its default below, or what
// its owner installed with SetActorClassRegistration; a step without one registers nothing.
// Steps with defaults: Animation2D ("Animation2DProperty", "AnimationSet2D") and
// AnimationSet3D. The others are installed by the libraries that build those classes.
//
// Threads: install at start-up before the engine object registers; RegisterActorClasses on the
// thread that owns the VM.
#pragma once

#include "app/core/registration_hooks.h"
#include "script/sqrat/table.h"

namespace Varnok {

enum class ActorClassStep {
    ControllerTrail,             // "AnimationControllerTrail"
    ControllerTrimDynamic,       // "AnimationControllerTrim", "AnimationControllerDynamic"
    ControllerStencil,           // "AnimationControllerStencil"
    Controller2D,                // "AnimationController2D"
    Animation2D,                 // "Animation2DProperty", "AnimationSet2D"
    Controller3D,                // "AnimationController3D"
    AnimationSet3D,              // "AnimationSet3D"
    Actor2D,                     // "Actor2D"
    Actor2DGroup,                // "Actor2DGroup"
    Actor2DManager,              // "Actor2DManager"
    Actor2DProcGroup,            // "Actor2DProcGroup"
    Afterimage,                  // "Afterimage"
    Aura,                        // "Aura"
    Sensor,                      // "Sensor"
    kCount
};

// Any thread, before the engine object registers. An empty function leaves the step empty;
// ResetActorClassRegistrations puts the defaults back.
void SetActorClassRegistration(ActorClassStep step, RegistrationFunction f);
void ResetActorClassRegistrations();

// Runs the steps in order with the engine's script table.
void RegisterActorClasses(Sqrat::Table& table);

// Puts RegisterActorClasses at the actor step of the engine object's class registration; the
// program calls it at start-up.
void InstallActorClasses();

}  // namespace Varnok
