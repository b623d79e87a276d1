/*
 * Gives each content class its binder step through SetBinderStep, one call per type, each with the
 * BinderStep enumerator of the same name. The string layout's hooks are installed as part of the
 * same pass. A class that is missing from this list gets no step from here.
 */
#include "act/content/content_binders.h"

#include "act/content/act_data.h"
#include "act/content/act_file_resource.h"
#include "act/content/act_layout.h"
#include "act/content/bitmap_font_resource.h"
#include "act/content/ifs_mesh_layout.h"
#include "act/content/ifs_mesh_resource.h"
#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/render_target.h"
#include "act/content/reserved_layout.h"
#include "act/content/resource_info.h"
#include "act/content/sprite_layout.h"
#include "act/content/string_layout.h"
#include "act/content/tile_resource.h"
#include "act/core/binder_registrations.h"

namespace Act {

void InstallContentBinderSteps() {
    SetBinderStep<Layer>(BinderStep::Layer);
    SetBinderStep<ActData>(BinderStep::ActData);
    SetBinderStep<TimeLine>(BinderStep::TimeLine);
    SetBinderStep<KeyFrame>(BinderStep::KeyFrame);
    SetBinderStep<ReservedLayout>(BinderStep::ReservedLayout);
    SetBinderStep<SpriteLayout>(BinderStep::SpriteLayout);
    SetBinderStep<StringLayout>(BinderStep::StringLayout);
    // The hooks go in right after StringLayout's step is set and before the resource types are
    // set.
    InstallStringLayoutHooks();
    SetBinderStep<IFSResourceInfo>(BinderStep::IFSResourceInfo);
    SetBinderStep<TextureResourceInfo>(BinderStep::TextureResourceInfo);
    SetBinderStep<IFSMeshResource>(BinderStep::IFSMeshResource);
    SetBinderStep<ImageResource>(BinderStep::ImageResource);
    // BitmapFontResource gets its own step although it is also an ImageResource, so its binder
    // block is separate from the image's.
    SetBinderStep<BitmapFontResource>(BinderStep::BitmapFontResource);
    SetBinderStep<RenderTarget>(BinderStep::RenderTarget);
    SetBinderStep<ActFileResourceInfo>(BinderStep::ActFileResourceInfo);
    SetBinderStep<ActFileResource>(BinderStep::ActFileResource);
    SetBinderStep<ActLayout>(BinderStep::ActLayout);
    SetBinderStep<TileResource>(BinderStep::TileResource);
    SetBinderStep<Map2DLayout>(BinderStep::Map2DLayout);
    // IFSMeshLayout is set last; the calls run in this fixed order.
    SetBinderStep<IFSMeshLayout>(BinderStep::IFSMeshLayout);
}

}  // namespace Act
