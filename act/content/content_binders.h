// The binder steps of the act content classes: installed before the program (or a test) makes the
// act binders, so that act files can name these classes.
#pragma once

namespace Act {

// Installs the makers of the resource reference, image, render target and IFS mesh steps, and the
// player's string-layout hooks.
void InstallContentBinderSteps();

}  // namespace Act
