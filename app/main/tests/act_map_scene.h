// An act layer showing a chip map, for the Map2D tests: the act binders, the act back end over the
// test's device published as g_ActGraphics, Map2D's act layer resolver, a tile resource read from a
// chip file written by the chip writer, and the layer bound as the game's root slot "layer".
#pragma once

#include <gtest/gtest.h>
#include <squirrel.h>

#include <memory>
#include <string>
#include <vector>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/content_binders.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/tile_resource.h"
#include "act/core/binder_registrations.h"
#include "app/main/act_map2d_source.h"
#include "engine/scene/map2d.h"
#include "engine/scene/map2d_source.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/chip_writer.h"

namespace Varnok::testing {

class ActMapScene {
public:
    explicit ActMapScene(const std::shared_ptr<gfx::Device>& device) {
        Act::InstallContentBinderSteps();
        Act::RegisterActBinders();
        act = std::make_unique<Act::CActDX_ZQCommon>(device);
        previous_ = Act::g_ActGraphics;
        Act::g_ActGraphics = act.get();
        InstallActMap2DSource();
    }
    ~ActMapScene() {
        SetMap2DSourceResolver({});
        layout.reset();
        layer.reset();
        tile.reset();
        Act::g_ActGraphics = previous_;
        act.reset();
        Act::UnregisterActBinders();
        Act::ResetBinderSteps();
    }
    ActMapScene(const ActMapScene&) = delete;
    ActMapScene& operator=(const ActMapScene&) = delete;

    // The chip file of spec as the layer's tile resource, its texture 1 a w x h texture.
    void LoadTiles(const qvtools::ChipFileSpec& spec, int w, int h) {
        const std::vector<std::uint8_t> bytes = qvtools::WriteChipFile(spec);
        dir.Write("chips.2dmc", std::string(bytes.begin(), bytes.end()));
        tile = std::static_pointer_cast<Act::TileResource>((new Act::TileResource())->SelfReference());
        tile->Release();
        tile->stChipFile = "chips.2dmc";
        ASSERT_TRUE(tile->LoadChipFile(dir.Root()));
        auto texture = std::static_pointer_cast<Act::TextureResourceInfo>(tile->GetTextureInfo(1));
        ASSERT_TRUE(texture);
        texture->handle = act->CreateTexture(w, h, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
    }

    // The layer at (x, y) showing chips through a map layout (attached and arranged in advance),
    // bound as the root slot "layer" of vm.
    void MakeLayer(HSQUIRRELVM vm, std::vector<Act::Map2DLayout::_> chips, float x = 0, float y = 0) {
        layer = Act::Layer::Create();
        layer->Release();
        layer->stName = "map";
        layer->dst_x = x;
        layer->dst_y = y;
        layer->resource = tile;
        layout = std::make_shared<Act::Map2DLayout>();
        layout->chips = std::move(chips);
        auto* key = new Act::KeyFrame();
        key->layout = layout;
        layer->AddKeyFrame(key);
        ASSERT_EQ(layout->Attach(layer), Act::S_OK);
        ASSERT_EQ(layout->PreArrangement(), Act::S_OK);
        ASSERT_EQ(layer->PushInstance(vm), 1);
        sq_pushroottable(vm);
        sq_pushstring(vm, "layer", -1);
        sq_push(vm, -3);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 2);
    }

    // A placed chip.
    static Act::Map2DLayout::_ Chip(int chipID, int left, int top) {
        Act::Map2DLayout::_ c;
        c.chipID = chipID;
        c.left = left;
        c.top = top;
        return c;
    }

    qvtest::TempDir dir;
    std::unique_ptr<Act::CActDX_ZQCommon> act;
    std::shared_ptr<Act::TileResource> tile;
    std::shared_ptr<Act::Layer> layer;
    std::shared_ptr<Act::Map2DLayout> layout;

private:
    Act::IGraphics* previous_ = nullptr;
};

}  // namespace Varnok::testing
