// Varnok::AnimationSet2D, the script class "AnimationSet2D": the 2D animation data the 2D
// controllers play (motions, takes, key frames, layers, the source list and its functions).
//
//   Load            a take file, read on the game thread
//   LoadBackground  a take file read into a private collection on a job worker; the game thread
//                   appends it in the next update step, then the script callback gets the result
//   Create          one motion of one take from a strip of equal cells in an image, or from the
//                   images of a directory
//
// A background load never touches the set until the game thread appends its result, so the set
// stays usable (and drawable) while it loads.
//
// Threads: game thread, except that the set may be released on a job worker when a background
// load held the last reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/animation_data.h"
#include "engine/scene/animation2d_property.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class AnimationController2D;
class ISystem;

class AnimationSet2D : public std::enable_shared_from_this<AnimationSet2D> {
public:
    AnimationSet2D() = default;
    ~AnimationSet2D();
    AnimationSet2D(const AnimationSet2D&) = delete;
    AnimationSet2D& operator=(const AnimationSet2D&) = delete;

    // Appends the take file at path (through the package set); palettePath null: no palette.
    // False, with the set unchanged, when the file does not open, its version is below 10 or it
    // is malformed. Refills the source functions from the new source list.
    bool Load(const char* path, const char* palettePath);
    // Reads the file on one of system's job workers (the process's engine object when null) and
    // appends it on the game thread; then callback (a script closure) gets the result as a bool.
    // The job keeps the set alive until it has ended. Without an engine object the callback gets
    // false at once.
    void LoadBackground(const std::string& path, const std::string& palettePath, const Sqrat::Object& callback,
                        ISystem* system = nullptr);
    // Adds one motion of one take built from the record; the directory form when the texture name
    // names a directory. False, with the set unchanged, when the record does not describe one.
    bool Create(const Animation2DProperty& property);
    bool CreateFromDirectory(const Animation2DProperty& property);
    // Releases the layers, takes and motions; the source list and functions stay. The controllers
    // playing the set drop their take and key frame (they show nothing until a new SetMotion).
    void Clear();
    // Advances with every Clear: a key frame pointer taken under another generation is gone.
    std::uint64_t Generation() const { return generation_; }
    // The controllers playing this set (their constructors and Init register them).
    void AddPlayer(AnimationController2D* player);
    void RemovePlayer(AnimationController2D* player);

    // The first take of a motion; null when the id is absent.
    Actor2DTakeData* FindMotion(std::uint32_t id) const { return data_.motions.Find(id); }
    const AnimationData2D& Data() const { return data_; }
    AnimationData2D& Data() { return data_; }
    // One per source list entry. Composite layers refer to this list by index; it stays put.
    SourceFunctionList& SourceFunctions() { return data_.sourceFunctions; }
    const std::vector<std::uint32_t>& Sources() const { return data_.sources; }

    // Appends a collection read elsewhere (a background load) and refills the source functions.
    void Append(AnimationData2D& read);

private:
    void FillSourceFunctions();

    AnimationData2D data_;
    // Which source functions point into this set's layers (Clear resets those).
    std::vector<bool> layerBound_;
    std::vector<AnimationController2D*> players_;
    std::uint64_t generation_ = 0;
};

// The script class "AnimationSet2D" in table (after "Animation2DProperty").
void RegisterAnimationSet2D(Sqrat::Table& table);

}  // namespace Varnok
