// AnimationSet3D: entries of (mesh, take) loaded on the game thread or on a job worker, and the
// script class.
#include "engine/scene/animation_set3d.h"

#include <utility>

#include "app/core/system.h"
#include "engine/scene/background_load.h"
#include "script/sqrat/class.h"

namespace Varnok {

namespace {

// Each half is loaded only when its path is given and holds whatever its loader returns, so one
// half can be empty while the other is filled.
AnimationSet3D::Entry LoadEntry(const char* meshPath, const char* takePath) {
    AnimationSet3D::Entry entry;
    if (meshPath != nullptr) entry.mesh = ZQ4::LoadMesh(meshPath);
    if (takePath != nullptr) entry.take = ZQ4::LoadTake(takePath);
    return entry;
}

// Turns the optional form into the null-means-none form that Load and LoadEntry take.
const char* PathOf(const std::optional<std::string>& path) {
    return path ? path->c_str() : nullptr;
}

// A path counts only when it is a string.
std::optional<std::string> ScriptPath(const Sqrat::Object& value) {
    // Null, a number or any other non-string means that half is not loaded.
    if (value.GetType() != OT_STRING) return std::nullopt;
    return value.Cast<std::string>();
}

}  // namespace

AnimationSet3D::~AnimationSet3D() = default;

const AnimationSet3D::Entry* AnimationSet3D::Find(std::int32_t key) const {
    auto it = entries_.find(key);
    return it != entries_.end() ? &it->second : nullptr;
}

bool AnimationSet3D::Store(std::int32_t key, Entry entry) {
    // The entry is replaced as a whole, so a half that failed this time also clears that half's
    // earlier value.
    if (!entry.mesh && !entry.take) return false;
    entries_[key] = std::move(entry);
    return true;
}

bool AnimationSet3D::Load(std::int32_t key, const char* meshPath, const char* takePath) {
    return Store(key, LoadEntry(meshPath, takePath));
}

void AnimationSet3D::LoadBackground(std::int32_t key, const std::optional<std::string>& meshPath,
                                    const std::optional<std::string>& takePath, const Sqrat::Object& callback,
                                    ISystem* system) {
    // The lock fails when the set is not owned by a shared_ptr; the job then holds self, so the
    // set outlives the job.
    std::shared_ptr<AnimationSet3D> self = weak_from_this().lock();
    // A take alone is not loaded in the background.
    if (!meshPath || !self) {
        // held keeps the engine object alive until ReportLoadNow returns.
        std::shared_ptr<ISystem> held;
        if (system == nullptr) {
            held = GetSystem();
            system = held.get();
        }
        ReportLoadNow(system, callback, false);
        return;
    }
    RunBackgroundLoad(
        system,
        [self = std::move(self), key, meshPath, takePath]() -> MergeStep {
            auto entry = std::make_shared<Entry>(LoadEntry(PathOf(meshPath), PathOf(takePath)));
            // Both halves empty gives an empty MergeStep, which RunBackgroundLoad reports as
            // false, leaving the set unchanged.
            if (!entry->mesh && !entry->take) return {};
            // Runs on the game thread, so the map is written only there.
            return [self, key, entry] { self->Store(key, std::move(*entry)); };
        },
        callback);
}

void RegisterAnimationSet3D(Sqrat::Table& table) {
    Sqrat::Class<AnimationSet3D, Sqrat::SharedPoolAllocator<AnimationSet3D>> set(table.GetVM(), "AnimationSet3D");
    set.Func("Clear", &AnimationSet3D::Clear)
        .Func("Load",
              [](AnimationSet3D& self, std::int32_t key, Sqrat::Object mesh, Sqrat::Object take) {
                  // Non-string script values become null paths, so that half is skipped.
                  return self.Load(key, PathOf(ScriptPath(mesh)), PathOf(ScriptPath(take)));
              })
        .Func("LoadBackground",
              [](AnimationSet3D& self, std::int32_t key, Sqrat::Object mesh, Sqrat::Object take,
                 Sqrat::Object callback) { self.LoadBackground(key, ScriptPath(mesh), ScriptPath(take), callback); });
    table.Bind("AnimationSet3D", set);
}

}  // namespace Varnok
