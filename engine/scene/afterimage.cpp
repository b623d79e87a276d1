// The afterimage: its ring of poses, its draw and its script class.
#include "engine/scene/afterimage.h"

#include <stdexcept>

#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/command_slot.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

Afterimage::~Afterimage() {
    // The slot must never call an afterimage that is going away.
    connection_.disconnect();
    // Clearing releases each pose's shared hold on its animation set.
    poses_.clear();
}

void Afterimage::Init(const std::shared_ptr<AnimationController2D>& controller, std::int32_t count,
                      std::int32_t step) {
    // A null controller returns before the count is checked, so an oversized count is not reported
    // in that case.
    if (!controller) return;
    // Checked before any member is written, so a throwing call keeps the previous controller, step
    // and ring.
    if (static_cast<std::uint32_t>(count) > kMaxCount) throw std::length_error("circular_buffer");
    controller_ = controller;
    set_ = controller->GetAnimationSet();
    count_ = count;
    // A negative step becomes a very large unsigned value; Draw then finds n mod step equal to n
    // and draws nothing.
    step_ = static_cast<std::uint32_t>(step);
    poses_.set_capacity(static_cast<std::uint32_t>(count));
}

void Afterimage::Update() {
    // The controller is held weakly, so the afterimage never keeps it alive; the lock fails once
    // it is destroyed.
    if (const std::shared_ptr<AnimationController2D> controller = controller_.lock()) {
        // Capacity stays 0 until Init. The set's generation is stored with each pose so that Draw
        // can tell whether that set was cleared after the pose was taken.
        if (poses_.capacity() != 0)
            poses_.push_back(
                {*controller->GetWorldTransform(), controller->GetKeyFrame(), controller->GetAnimationSet(),
                 controller->GetAnimationSet() ? controller->GetAnimationSet()->Generation() : 0});
    } else if (!poses_.empty()) {
        // One pose goes per Update, so a ring of 20 poses is empty after 20 Updates without a
        // controller.
        poses_.pop_front();
    }
}

void Afterimage::ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order) {
    connection_.disconnect();
    // The destructor disconnects first of all, so the raw this never dangles.
    if (slot != nullptr) connection_ = slot->Connect(order, [this] { Draw(); });
}

void Afterimage::Draw() {
    const std::size_t n = poses_.size();
    if (step_ == 0 || n == 0) return;
    // With n = 10 and step = 3, first is 1 and poses 1, 4 and 7 are drawn; with step = 12, first
    // is 10 and the next check returns.
    const std::size_t first = n % step_;
    if (first >= n) return;
    const float perPose = 1.0f / static_cast<float>(n);
    for (std::size_t c = first; c < n; c += step_) {
        const Pose& pose = poses_[c];
        // A null key frame, or a set whose generation has moved on since the pose was taken, means
        // the stored key frame may no longer exist, so the pose is skipped.
        if (pose.keyFrame == nullptr || (pose.set && pose.set->Generation() != pose.generation)) continue;
        // Alpha grows with the index: pose 7 of 10 gets alpha x 0.7, and pose 0 gets 0.
        const ZQ4::VECTOR4 colour{red, green, blue, alpha * static_cast<float>(c) * perPose};
        for (std::uint8_t l = 0; l < pose.keyFrame->layerCount; ++l)
            if (IAnimationLayer* layer = pose.keyFrame->layers[l]) layer->Draw(pose.world, colour);
    }
}

void RegisterAfterimage(Sqrat::Table& table) {
    Sqrat::Class<Afterimage, Sqrat::SharedPoolAllocator<Afterimage>> c(table.GetVM(), "Afterimage");
    // A target that yields no 2D controller reaches Init as null, and Init then returns without
    // changing anything.
    c.Func("Init", [](Afterimage& self, Sqrat::Object target, std::int32_t count,
                      std::int32_t step) { self.Init(GetAnimationController2DOf(target), count, step); })
        .Func("Update", [](Afterimage& self) { self.Update(); })
        .Func("ConnectRenderSlot", [](Afterimage& self, Renderer::CommandSlot* slot,
                                      std::int32_t order) { self.ConnectRenderSlot(slot, order); })
        .Var("red", &Afterimage::red)
        .Var("green", &Afterimage::green)
        .Var("blue", &Afterimage::blue)
        .Var("alpha", &Afterimage::alpha);
    table.Bind("Afterimage", c);
}

}  // namespace Varnok
