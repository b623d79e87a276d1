#include "act/content/content_binders.h"

#include "act/content/bitmap_font_resource.h"
#include "act/content/ifs_mesh_resource.h"
#include "act/content/image_resource.h"
#include "act/content/render_target.h"
#include "act/content/resource_info.h"
#include "act/core/binder_registrations.h"

namespace Act {

void InstallContentBinderSteps() {
    SetBinderStep<IFSResourceInfo>(BinderStep::IFSResourceInfo);
    SetBinderStep<TextureResourceInfo>(BinderStep::TextureResourceInfo);
    SetBinderStep<IFSMeshResource>(BinderStep::IFSMeshResource);
    SetBinderStep<ImageResource>(BinderStep::ImageResource);
    SetBinderStep<BitmapFontResource>(BinderStep::BitmapFontResource);
    SetBinderStep<RenderTarget>(BinderStep::RenderTarget);
}

}  // namespace Act
