// The script classes of the 2D animation controllers in the engine's script table:
// "AnimationControllerTrail", "AnimationControllerTrim" and "AnimationControllerDynamic" (one
// class under two names), "AnimationControllerStencil" and "AnimationController2D". Each is a
// class of its own (none extends another in scripts); each first registers the entries every 2D
// controller shares ("Init" ... "keyFrame"), then its own.
//
// Instances share ownership of their controller (Sqrat::SharedPoolAllocator).
//
// Threads: game thread only.
#pragma once

#include <memory>

#include <squirrel.h>

#include "script/sqrat/table.h"

namespace Varnok {

class AnimationControllerBase;

// In the fixed order of the actor registration: trail, trim and dynamic, stencil, 2D.
void RegisterAnimationControllerClasses(Sqrat::Table& table);
// Puts the four registrations at their steps of RegisterActorClasses; the program calls it at
// start-up.
void InstallAnimationControllers();

void RegisterAnimationControllerTrail(Sqrat::Table& table);
void RegisterAnimationControllerDynamic(Sqrat::Table& table);
void RegisterAnimationControllerStencil(Sqrat::Table& table);
void RegisterAnimationController2D(Sqrat::Table& table);

// Whether the value at idx is an instance of this VM's "AnimationController2D" (only that class:
// the other controller classes do not extend it in scripts).
bool IsAnimationController2DInstance(HSQUIRRELVM v, SQInteger idx);
// The controller behind the value at idx: an "AnimationController2D" instance's own controller;
// empty for anything else. (Actors join here with their script class.)
std::shared_ptr<AnimationControllerBase> GetAnimationControllerOf(HSQUIRRELVM v, SQInteger idx);

}  // namespace Varnok
