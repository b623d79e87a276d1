// Varnok::AnimationSet3D, the script class "AnimationSet3D": a table from a signed key to a pair
// of a mesh and a take, which the 3D controller plays. "Load" fills an entry on the game thread;
// "LoadBackground" loads the files on a job worker and writes the entry on the game thread in the
// next update step, before the script callback runs, so the table is only ever touched there.
//
// Threads: game thread, except that the set may be released on a job worker when a background
// load held the last reference.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/mesh.h"
#include "framework/take.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class ISystem;

class AnimationSet3D : public std::enable_shared_from_this<AnimationSet3D> {
public:
    // Either half may be empty, never both.
    struct Entry {
        std::shared_ptr<ZQ4::_Mesh> mesh;
        std::shared_ptr<ZQ4::_Take> take;
    };

    AnimationSet3D() = default;
    virtual ~AnimationSet3D();
    AnimationSet3D(const AnimationSet3D&) = delete;
    AnimationSet3D& operator=(const AnimationSet3D&) = delete;

    // Loads the files given (null: none) and replaces the whole entry of key with what loaded.
    // False, with the set unchanged, when neither loads.
    bool Load(std::int32_t key, const char* meshPath, const char* takePath);
    // The same on one of system's job workers (the process's engine object when null); the
    // callback (a script closure) then gets the result as a bool. Without a mesh path the callback
    // is called at once with false and nothing loads; its environment is the engine's script
    // table, and a callback that does not take one parameter raises a script error.
    void LoadBackground(std::int32_t key, const std::optional<std::string>& meshPath,
                        const std::optional<std::string>& takePath, const Sqrat::Object& callback,
                        ISystem* system = nullptr);
    void Clear() { entries_.clear(); }
    // Replaces the whole entry of key; false, with the set unchanged, when both halves are empty.
    bool Store(std::int32_t key, Entry entry);

    // Null when key has no entry.
    const Entry* Find(std::int32_t key) const;
    const std::map<std::int32_t, Entry>& Entries() const { return entries_; }

private:
    std::map<std::int32_t, Entry> entries_;
};

// The script class "AnimationSet3D" in table.
void RegisterAnimationSet3D(Sqrat::Table& table);

}  // namespace Varnok
