// Act::ActController: the manager of one act document. It assigns layer and resource IDs,
// inserts, moves, swaps and removes layers and resources in the act's two lists, keeps the layer
// list in tree order (every parent before its descendants, siblings in their order), and creates
// the act's player.
//
// IDs: a new layer's layerID is one more than the greatest in the act (1 for an act without
// one); resources likewise. IDs are never reused while greater ones exist, never renumbered.
//
// Threads: the game thread; callers serialise access (the player locks around layer changes).
#pragma once

#include <squirrel.h>

#include <memory>

#include "act/content/act_data.h"

namespace Act {

class Player;

class ActController {
public:
    // Manages act without owning it.
    explicit ActController(ActData* act) : act_(act) {}
    // Keeps the act alive as long as the controller.
    ActController(ActData* act, std::shared_ptr<ActData> owner) : act_(act), owner_(std::move(owner)) {}
    virtual ~ActController() = default;
    ActController(const ActController&) = delete;
    ActController& operator=(const ActController&) = delete;

    ActData* GetAct() const { return act_; }

    // A new player over this controller. With a VM and the act's "autostart" set, it gets its
    // environment as the root-table slot named after the act and starts at time 0 (results not
    // checked).
    std::unique_ptr<Player> CreatePlayer(HSQUIRRELVM vm);

    // The new layer's index (0 with first, else the last), or -1 for null.
    int AddLayer(const std::shared_ptr<Layer>& layer, bool first);
    // -1 for null or a layer of another act. A layer with layerID -1 is new (it gets an ID); one
    // already in the list is moved. Inserted at max(index, 0), or appended past the end.
    int InsertLayer(int index, const std::shared_ptr<Layer>& layer);
    // Removes the layer and its descendants (their self references are dropped), then rebuilds
    // the order. False for an index outside the list.
    bool RemoveLayer(int index);
    // False for an index outside the list, equal indices, or when one layer is the other's ancestor.
    bool SwapLayers(int index, int other);
    // Children lists from the live parent links, then the list in tree order. True.
    bool RebuildLayerOrder();
    Layer* GetLayer(int index) const;
    int GetLayerCount() const;

    // The new resource's index, or -1 for null.
    int AddResource(const std::shared_ptr<Resource>& resource);
    // Layers that show the resource lose it; its self reference is dropped. False outside the list.
    bool RemoveResource(int index);
    bool RemoveResourceByID(int resourceID);
    std::shared_ptr<Resource> GetResource(int index) const;
    int GetResourceCount() const;

    int NextLayerID() const;
    int NextResourceID() const;

private:
    void RemoveLayerTree(const std::shared_ptr<Layer>& layer);

    ActData* act_;
    std::shared_ptr<ActData> owner_;
};

}  // namespace Act
