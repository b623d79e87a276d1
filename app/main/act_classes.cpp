/*
 * Installs the program's render layout step and the content library's steps, then registers the
 * act binders and unregisters them when the object goes away.
 */
#include "app/main/act_classes.h"

#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "app/main/varnok_render_layout.h"

namespace qavrin {

void InstallActClassSteps() {
    Act::SetBinderStep<VQ617::VarnokRenderLayout>(Act::BinderStep::VarnokRenderLayout);
    Act::InstallContentBinderSteps();
}

ActClassRegistrations::ActClassRegistrations() {
    InstallActClassSteps();
    Act::RegisterActBinders();
}

ActClassRegistrations::~ActClassRegistrations() {
    Act::UnregisterActBinders();
}

}  // namespace qavrin
