// AnimationSet3D: entries of (mesh, take) loaded on the game thread or on a job worker, and the
// script class.
#include "engine/scene/animation_set3d.h"

#include <utility>

#include "app/core/script_callback.h"
#include "app/core/system.h"
#include "app/core/update_signal.h"
#include "script/sqrat/class.h"
#include "script/sqrat/function.h"

namespace Varnok {

namespace {

AnimationSet3D::Entry LoadEntry(const char* meshPath, const char* takePath) {
    AnimationSet3D::Entry entry;
    if (meshPath != nullptr) entry.mesh = ZQ4::LoadMesh(meshPath);
    if (takePath != nullptr) entry.take = ZQ4::LoadTake(takePath);
    return entry;
}

const char* PathOf(const std::optional<std::string>& path) {
    return path ? path->c_str() : nullptr;
}

// A path counts only when it is a string.
std::optional<std::string> ScriptPath(const Sqrat::Object& value) {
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
    std::shared_ptr<ISystem> held;
    if (system == nullptr) {
        held = GetSystem();
        system = held.get();
    }
    if (!meshPath) {
        // A take alone is not loaded in the background.
        if (callback.GetType() != OT_CLOSURE) return;
        Sqrat::Object environment = system ? Sqrat::Object(system->GetScriptTable()) : Sqrat::Object();
        ScriptCallback::Invoke(Sqrat::Function(environment, callback), false);
        return;
    }
    if (system == nullptr) return;

    // The worker loads into an entry of its own; the map is written on the game thread by the
    // hand-over task the job connects before it reports (so the task runs first).
    struct Job {
        std::shared_ptr<AnimationSet3D> set;
        std::int32_t key;
        std::optional<std::string> mesh, take;
        UpdateSignal* signal;
    };
    auto job = std::make_shared<Job>(Job{shared_from_this(), key, meshPath, takePath, &system->GetUpdateSignal()});
    system->RunAsync(
        [job] {
            std::shared_ptr<AnimationSet3D> set = std::move(job->set);
            if (!set) return false;
            auto entry = std::make_shared<Entry>(LoadEntry(PathOf(job->mesh), PathOf(job->take)));
            if (!entry->mesh && !entry->take) return false;
            ConnectTask(*job->signal,
                        [set = std::move(set), key = job->key, entry] { set->Store(key, std::move(*entry)); });
            return true;
        },
        callback);
}

void RegisterAnimationSet3D(Sqrat::Table& table) {
    Sqrat::Class<AnimationSet3D, Sqrat::SharedPoolAllocator<AnimationSet3D>> set(table.GetVM(), "AnimationSet3D");
    set.Func("Clear", &AnimationSet3D::Clear)
        .Func("Load",
              [](AnimationSet3D& self, std::int32_t key, Sqrat::Object mesh, Sqrat::Object take) {
                  return self.Load(key, PathOf(ScriptPath(mesh)), PathOf(ScriptPath(take)));
              })
        .Func("LoadBackground",
              [](AnimationSet3D& self, std::int32_t key, Sqrat::Object mesh, Sqrat::Object take,
                 Sqrat::Object callback) { self.LoadBackground(key, ScriptPath(mesh), ScriptPath(take), callback); });
    table.Bind("AnimationSet3D", set);
}

}  // namespace Varnok
