/*
 * Edits an act document's layer and resource lists in place. IDs come from a scan for the greatest
 * existing one. Layers and resources are added, inserted, swapped and removed by index. After a
 * layer removal or swap, RebuildLayerOrder rebuilds each layer's children from its parent link and
 * rewrites the list depth first, so a parent comes before its subtree. Removing a layer takes its
 * whole subtree through the recursive private helper, and removing a resource first detaches it
 * from the layers that point at it. Every method works on the ActData pointer held by the
 * controller and gives -1, false, zero or null when it is absent.
 */
#include "act/content/act_controller.h"

#include <algorithm>
#include <functional>

#include "act/content/player.h"

namespace Act {

namespace {

// Negative indices fail before the cast, so a -1 never becomes a huge size_t that could pass the
// bound.
bool InRange(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }

}  // namespace

// The result comes from a full scan of the list, and null entries and IDs of 0 or below are
// ignored. With IDs 3, 7 and 5 the result is 8; an empty list gives 1.
int ActController::NextLayerID() const {
    int greatest = 0;
    for (const auto& l : act_->layers) {
        if (l) greatest = std::max(greatest, static_cast<int>(l->layerID));
    }
    return greatest + 1;
}

// Same rule as for layers: resource IDs 1 and 4 give 5.
int ActController::NextResourceID() const {
    int greatest = 0;
    for (const auto& r : act_->resources) {
        if (r) greatest = std::max(greatest, static_cast<int>(r->resourceID));
    }
    return greatest + 1;
}

int ActController::AddLayer(const std::shared_ptr<Layer>& layer, bool first) {
    if (!layer || act_ == nullptr) return -1;
    // Any ID the layer already carried is overwritten, and the layer is claimed by this act. No
    // order rebuild follows, so the returned index is where the layer sits now.
    layer->layerID = NextLayerID();
    layer->ownerAct = act_;
    if (first) {
        act_->layers.insert(act_->layers.begin(), layer);
        return 0;
    }
    act_->layers.push_back(layer);
    return GetLayerCount() - 1;
}

int ActController::InsertLayer(int index, const std::shared_ptr<Layer>& layer) {
    if (!layer || act_ == nullptr) return -1;
    // A layer with an ID must already belong to this act; it is then treated as a move rather than
    // a new entry.
    if (layer->layerID >= 0 && layer->ownerAct != act_) return -1;
    auto& list = act_->layers;
    if (layer->layerID == -1) {
        layer->layerID = NextLayerID();
        layer->ownerAct = act_;
    } else {
        const auto it = std::find(list.begin(), list.end(), layer);
        // The old entry is erased before inserting, so the target index counts positions in the
        // list without the layer: moving the layer at 1 to 3 in a list of five erases it, leaving
        // four, and puts it at 3.
        if (it != list.end()) list.erase(it);
    }
    // A negative index clamps to 0, and an index at or past the end appends: 10 in a list of four
    // yields 4.
    const std::size_t p = static_cast<std::size_t>(std::max(index, 0));
    if (p < list.size()) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(p), layer);
        return static_cast<int>(p);
    }
    list.push_back(layer);
    return GetLayerCount() - 1;
}

void ActController::RemoveLayerTree(const std::shared_ptr<Layer>& layer) {
    // The children are copied before recursing so the loop does not walk a vector that the
    // recursive removals could change.
    const std::vector<std::weak_ptr<Layer>> children = layer->children;
    for (const auto& c : children) {
        if (std::shared_ptr<Layer> child = c.lock()) RemoveLayerTree(child);
    }
    auto& list = act_->layers;
    const auto it = std::find(list.begin(), list.end(), layer);
    // Descendants have already been removed by now. The caller's shared_ptr keeps this layer alive
    // across the erase below.
    layer->ReleaseSelfRef();
    if (it != list.end()) list.erase(it);
}

bool ActController::RemoveLayer(int index) {
    if (act_ == nullptr || !InRange(index, act_->layers.size())) return false;
    // The copied shared_ptr keeps the layer alive while its entry is erased further down.
    std::shared_ptr<Layer> layer = act_->layers[static_cast<std::size_t>(index)];
    // Removing the template layer also clears the act's template reference to -1.
    if (layer && layer->layerID == act_->templateLayerID) act_->templateLayerID = -1;
    if (layer) {
        RemoveLayerTree(layer);
    } else {
        // A null entry has no tree, so only its slot is erased.
        act_->layers.erase(act_->layers.begin() + index);
    }
    return RebuildLayerOrder();
}

bool ActController::SwapLayers(int index, int other) {
    if (act_ == nullptr) return false;
    auto& list = act_->layers;
    if (!InRange(index, list.size()) || !InRange(other, list.size()) || index == other) return false;
    const auto& a = list[static_cast<std::size_t>(index)];
    const auto& b = list[static_cast<std::size_t>(other)];
    // Swapping a layer with its own ancestor or descendant is refused, since tree order needs the
    // parent first. Null entries skip this check. After the rebuild, the swap only changes the
    // order in which siblings or roots are met.
    if (a && b && (a->IsSelfOrAncestor(b.get()) || b->IsSelfOrAncestor(a.get()))) return false;
    std::swap(list[static_cast<std::size_t>(index)], list[static_cast<std::size_t>(other)]);
    return RebuildLayerOrder();
}

bool ActController::RebuildLayerOrder() {
    if (act_ == nullptr) return true;
    auto& list = act_->layers;
    for (const auto& l : list) {
        // Children are cleared first and then refilled in list order, so siblings keep their
        // relative list positions.
        if (l) l->children.clear();
    }
    for (const auto& l : list) {
        if (!l) continue;
        if (std::shared_ptr<Layer> p = l->parent.lock()) p->children.push_back(l->WeakReference());
    }
    std::vector<std::shared_ptr<Layer>> ordered;
    ordered.reserve(list.size());
    // A std::function is used so the lambda can call itself for each child.
    std::function<void(const std::shared_ptr<Layer>&)> append = [&](const std::shared_ptr<Layer>& l) {
        ordered.push_back(l);
        for (const auto& c : l->children) {
            if (std::shared_ptr<Layer> child = c.lock()) append(child);
        }
    };
    // Roots are layers with no live parent. Example: [C(parent A), A, B(parent A)] gives A the
    // children [C, B] and the list becomes [A, C, B]. Null entries are not carried into the new
    // list.
    for (const auto& l : list) {
        if (l && !l->parent.lock()) append(l);
    }
    list = std::move(ordered);
    return true;
}

Layer* ActController::GetLayer(int index) const {
    if (act_ == nullptr || !InRange(index, act_->layers.size())) return nullptr;
    // The raw pointer stays valid only while the list or another owner still holds the layer.
    return act_->layers[static_cast<std::size_t>(index)].get();
}

int ActController::GetLayerCount() const { return act_ != nullptr ? static_cast<int>(act_->layers.size()) : 0; }

int ActController::AddResource(const std::shared_ptr<Resource>& resource) {
    if (!resource || act_ == nullptr) return -1;
    // Any ID the resource carried is overwritten. No layer is linked to it here.
    resource->resourceID = NextResourceID();
    act_->resources.push_back(resource);
    return GetResourceCount() - 1;
}

bool ActController::RemoveResource(int index) {
    if (act_ == nullptr || !InRange(index, act_->resources.size())) return false;
    std::shared_ptr<Resource> resource = act_->resources[static_cast<std::size_t>(index)];
    for (const auto& l : act_->layers) {
        // Layers are detached by pointer identity, not by resourceID.
        if (l && resource && l->resource == resource) l->resource.reset();
    }
    if (resource) resource->Release();
    act_->resources.erase(act_->resources.begin() + index);
    return true;
}

bool ActController::RemoveResourceByID(int resourceID) {
    if (act_ == nullptr) return false;
    for (std::size_t i = 0; i < act_->resources.size(); ++i) {
        const auto& r = act_->resources[i];
        // Only the first resource with a matching ID is removed.
        if (r && r->resourceID == resourceID) return RemoveResource(static_cast<int>(i));
    }
    return false;
}

std::shared_ptr<Resource> ActController::GetResource(int index) const {
    if (act_ == nullptr || !InRange(index, act_->resources.size())) return {};
    return act_->resources[static_cast<std::size_t>(index)];
}

int ActController::GetResourceCount() const {
    return act_ != nullptr ? static_cast<int>(act_->resources.size()) : 0;
}

std::unique_ptr<Player> ActController::CreatePlayer(HSQUIRRELVM vm) {
    auto player = std::make_unique<Player>(this);
    // Without a VM, an act or autostart, the caller gets an uninitialised player and is left to
    // start it.
    if (vm != nullptr && act_ != nullptr && act_->autostart) {
        player->Initialize(vm, nullptr, false);
        player->BeginStage(0);
    }
    return player;
}

}  // namespace Act
