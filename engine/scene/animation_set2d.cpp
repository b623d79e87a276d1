// AnimationSet2D: loading, background loading, creation from images, the source functions and
// the script class.
#include "engine/scene/animation_set2d.h"

#include <utility>

#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/background_load.h"
#include "engine/scene/layer_kinds.h"
#include "engine/scene/take_file.h"
#include "framework/d3d9_device_context.h"
#include "script/sqrat/class.h"

namespace Varnok {

namespace {

// Binds the record's texture to stage 1 (unbinding it when empty) and writes the record's
// rectangle (0, 0, width, height) for the composition.
void BindLayerSource(const LayerSource& source, ZQ4::VECTOR4* vectors) {
    ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get();
    if (ctx && ctx->GetDevice()) {
        std::shared_ptr<gfx::BaseTexture> texture;
        if (source.texture) texture = source.texture->GetTexture();
        ctx->SetTexture(1, texture);
    }
    vectors[0] = ZQ4::VECTOR4{0.0f, 0.0f, source.width, source.height};
}

// The LayerSource of a motion's first sprite layer, or null (no take, key frame or layer, another
// kind, no record).
LayerSource* FirstSpriteSource(const Actor2DTakeData* take) {
    if (take == nullptr || take->keyFrameCount == 0) return nullptr;
    const KeyFrame2D& frame = take->keyFrames[0];
    if (frame.layerCount == 0 || frame.layers[0] == nullptr) return nullptr;
    IAnimationLayer* layer = frame.layers[0];
    return layer->Kind() == kSpriteLayer ? layer->GetSource() : nullptr;
}

}  // namespace

AnimationSet2D::~AnimationSet2D() {
    Clear();
}

bool AnimationSet2D::Load(const char* path, const char* palettePath) {
    AnimationData2D read;
    if (!LoadTakeFile(path, palettePath, read)) return false;
    Append(read);
    return true;
}

void AnimationSet2D::Append(AnimationData2D& read) {
    data_.Append(read);
    FillSourceFunctions();
}

void AnimationSet2D::FillSourceFunctions() {
    SourceFunctionList& functions = data_.sourceFunctions;
    functions.resize(data_.sources.size());
    layerBound_.assign(data_.sources.size(), false);
    for (std::size_t i = 0; i < data_.sources.size(); ++i) {
        functions[i] = SourceFunction{};
        if (data_.sources[i] == kNoSource) continue;
        if (LayerSource* source = FirstSpriteSource(data_.motions.Find(data_.sources[i]))) {
            functions[i].fill = [source](ZQ4::VECTOR4* vectors) { BindLayerSource(*source, vectors); };
            layerBound_[i] = true;
        }
    }
}

void AnimationSet2D::LoadBackground(const std::string& path, const std::string& palettePath,
                                    const Sqrat::Object& callback, ISystem* system) {
    std::shared_ptr<AnimationSet2D> self = weak_from_this().lock();
    if (!self) {  // a set nothing shares could die while the job runs
        ReportLoadNow(system, callback, false);
        return;
    }
    RunBackgroundLoad(
        system,
        [self = std::move(self), path, palettePath]() -> MergeStep {
            auto read = std::make_shared<AnimationData2D>();
            if (!LoadTakeFile(path.c_str(), palettePath.c_str(), *read)) return {};
            return [self, read] { self->Append(*read); };
        },
        callback);
}

void AnimationSet2D::Clear() {
    // The layer source functions point into the layers released here; other functions (the
    // manager's) stay.
    for (std::size_t i = 0; i < layerBound_.size() && i < data_.sourceFunctions.size(); ++i)
        if (layerBound_[i]) data_.sourceFunctions[i] = SourceFunction{};
    layerBound_.clear();
    ++generation_;
    for (AnimationController2D* player : players_) player->DropKeyFrames();
    data_.Clear();
}

void AnimationSet2D::AddPlayer(AnimationController2D* player) {
    player->playerIndex_ = players_.size();
    players_.push_back(player);
}

void AnimationSet2D::RemovePlayer(AnimationController2D* player) {
    const std::size_t i = player->playerIndex_;
    if (i >= players_.size() || players_[i] != player) return;
    players_[i] = players_.back();
    players_[i]->playerIndex_ = i;
    players_.pop_back();
}

void RegisterAnimationSet2D(Sqrat::Table& table) {
    Sqrat::Class<AnimationSet2D, Sqrat::SharedPoolAllocator<AnimationSet2D>> set(table.GetVM(), "AnimationSet2D");
    // A palette that is not a string means none.
    set.Func("Load",
             [](AnimationSet2D& self, std::string path, Sqrat::Object palette) {
                 if (palette.GetType() != OT_STRING) return self.Load(path.c_str(), nullptr);
                 return self.Load(path.c_str(), palette.Cast<std::string>().c_str());
             })
        .Func("LoadBackground",
              [](AnimationSet2D& self, std::string path, std::string palette, Sqrat::Object callback) {
                  self.LoadBackground(path, palette, callback);
              })
        .Func("Create", [](AnimationSet2D& self, const Animation2DProperty* record) {
            return record != nullptr && self.Create(*record);
        });
    table.Bind("AnimationSet2D", set);
}

}  // namespace Varnok
