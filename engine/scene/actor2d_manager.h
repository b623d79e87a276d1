// Varnok::Actor2DManager (script class "Actor2DManager"): the scripts' factory of actors. It owns
// one 2D and one 3D animation set, optionally a group that every new actor joins, and the global
// animations (one 2D controller per source list entry of the 2D set).
//
// An actor is created as an "Actor2D" instance, joins the group, gets a controller of its kind
// playing the manager's set (the trail, stencil and dynamic kinds also as a script instance in
// its member "anime") and is initialised.
//
// Threads: game thread only.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class Actor2DGroup;
class AnimationController2D;
class AnimationSet2D;
class AnimationSet3D;

enum class ActorKind { Controller2D, Trail, Stencil, Dynamic, Controller3D };

class Actor2DManager : public std::enable_shared_from_this<Actor2DManager> {
public:
    Actor2DManager();
    virtual ~Actor2DManager();
    Actor2DManager(const Actor2DManager&) = delete;
    Actor2DManager& operator=(const Actor2DManager&) = delete;

    void SetGroup(std::shared_ptr<Actor2DGroup> group) { group_ = std::move(group); }
    const std::shared_ptr<Actor2DGroup>& GetGroup() const { return group_; }
    const std::shared_ptr<AnimationSet2D>& GetSet2D() const { return set2d_; }
    const std::shared_ptr<AnimationSet3D>& GetSet3D() const { return set3d_; }

    // Updates every global animation.
    void Update();
    // Loads the 2D set's take file and rebuilds the global animations; false (nothing changed)
    // when the set does not load.
    bool LoadAnimationData(const char* path, const char* palettePath);
    // The global animation at index; empty outside the list or for an empty entry.
    std::shared_ptr<AnimationController2D> GetGlobalAnimation(std::int32_t index) const;
    std::size_t GlobalAnimationCount() const { return globals_.size(); }

    // The new actor's instance (a script error, raised as Sqrat::Exception, leaves it half made:
    // the init function failed).
    Sqrat::Object CreateActor(HSQUIRRELVM v, ActorKind kind, float x, float y, float direction,
                              const Sqrat::Object& init, const Sqrat::Object& initArgument);
    // An actor without Init fitted with a new 2D controller on the 2D set, "anime" holding it.
    Sqrat::Object CreateAnimationController2D(HSQUIRRELVM v);

private:
    Sqrat::Object NewActor(HSQUIRRELVM v, std::shared_ptr<class Actor2D>& actor);

    std::shared_ptr<Actor2DGroup> group_;
    std::shared_ptr<AnimationSet2D> set2d_;
    std::shared_ptr<AnimationSet3D> set3d_;
    std::vector<std::shared_ptr<AnimationController2D>> globals_;
};

void RegisterActor2DManager(Sqrat::Table& table);

}  // namespace Varnok
