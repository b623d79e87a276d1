// The binder steps of the act content classes: installed before the program (or a test) makes the
// act binders, so that act files can name these classes.
#pragma once

namespace Act {

// Installs the makers of the resource reference, image, render target, IFS mesh and physics world
// steps, the player's string-layout hooks and its physics steps.
void InstallContentBinderSteps();

}  // namespace Act
