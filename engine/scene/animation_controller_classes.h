// The script classes of the animation controllers in the engine's script table:
// "AnimationControllerTrail", "AnimationControllerTrim" and "AnimationControllerDynamic" (one
// class under two names), "AnimationControllerStencil", "AnimationController2D" and
// "AnimationController3D". Each is a class of its own (none extends another in scripts); each 2D
// class first registers the entries every 2D controller shares ("Init" ... "keyFrame"), then its
// own. The 3D class has no "Init" and no "frame_total"; it adds the mesh and take entries.
//
// Instances share ownership of their controller (Sqrat::SharedPoolAllocator).
//
// Threads: game thread only.
#pragma once

#include <memory>

#include <squirrel.h>

#include "framework/maths.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class AnimationControllerBase;
class AnimationController2D;

// In the fixed order of the actor registration: trail, trim and dynamic, stencil, 2D.
void RegisterAnimationControllerClasses(Sqrat::Table& table);
// Puts the controller registrations, and those of the aura and the afterimage that follow
// controllers, at their steps of RegisterActorClasses; the program calls it at start-up.
void InstallAnimationControllers();

void RegisterAnimationControllerTrail(Sqrat::Table& table);
void RegisterAnimationControllerDynamic(Sqrat::Table& table);
void RegisterAnimationControllerStencil(Sqrat::Table& table);
void RegisterAnimationController2D(Sqrat::Table& table);
void RegisterAnimationController3D(Sqrat::Table& table);

// Whether the value at idx is an instance of this VM's "AnimationController2D" (only that class:
// the other controller classes do not extend it in scripts).
bool IsAnimationController2DInstance(HSQUIRRELVM v, SQInteger idx);
// The controller a script value stands for: an "AnimationController2D" instance's own controller
// or an "Actor2D" instance's controller (of any kind); empty for anything else.
std::shared_ptr<AnimationControllerBase> GetAnimationControllerOf(HSQUIRRELVM v, SQInteger idx);
std::shared_ptr<AnimationControllerBase> GetAnimationControllerOf(const Sqrat::Object& value);
// The same, kept only when it is a 2D controller (what the aura and the afterimage follow: they
// draw its current key frame).
std::shared_ptr<AnimationController2D> GetAnimationController2DOf(const Sqrat::Object& value);
// The controller behind an instance of any of the 2D controller classes; empty for anything else.
std::shared_ptr<AnimationController2D> Get2DControllerInstance(HSQUIRRELVM v, SQInteger idx);
// The matrix of a "Matrix" or "D3DMatrix" instance at idx; raises the binding type error for
// anything else.
ZQ4::MATRIX& MatrixArgument(HSQUIRRELVM v, SQInteger idx);

}  // namespace Varnok
