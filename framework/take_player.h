// ZQ4::TakePlayer: plays one motion of a set of takes with the same node tree onto player nodes,
// one per take node, and leaves in each node the matrix of the current frame (then multiplied by
// the player matrix). Skinned mesh nodes read these matrices as their bones.
//
// A motion id is take index x 65536 + motion index within that take.
//
// Threads: game thread only (the update step).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/maths.h"
#include "framework/take.h"

namespace ZQ4 {

class TakePlayerNode;

struct TakeRecord {
    std::shared_ptr<_Take> take;
    std::uint32_t firstMotion;  // motions added before this take
};

// What the nodes play: the take list, the current motion (-1: none), frame and length, and the
// nodes the motion drives.
struct TakePlaybackState {
    const std::vector<TakeRecord>* takes = nullptr;
    std::int32_t motion = -1;
    std::uint32_t frame = 0;
    std::uint32_t length = 0;
    std::vector<TakePlayerNode*> driven;
};

// A node without tracks: its matrix is its parent's, and its children compose with the parent's
// rotation and scale (its own translation is zero).
class alignas(16) TakePlayerNode {
public:
    virtual ~TakePlayerNode();
    virtual void SetPlayer(TakePlaybackState* state) { state_ = state; }
    virtual void Evaluate();
    // Curve nodes take the node's three tracks of that motion; others ignore it.
    virtual void Bind(const TakeNode* node, std::uint32_t motion);
    virtual void SetFrame(std::uint32_t frame);

    MATRIX matrix = MATRIX::Identity();
    VECTOR3 translation{0, 0, 0};
    QUATERNION rotation{0, 0, 0, 1};
    VECTOR3 scale{1, 1, 1};
    TakePlaybackState* state_ = nullptr;
    TakePlayerNode* parent = nullptr;
    std::uint32_t index = 0;
};

// The root: its matrix from its own translation, rotation and scale.
class TakePlayerRootNode final : public TakePlayerNode {
public:
    void Evaluate() override;
};

// A node with tracks: samples them at the current keys and composes with its parent.
class TakeControllerCurveNode final : public TakePlayerNode {
public:
    void Evaluate() override;
    void Bind(const TakeNode* node, std::uint32_t motion) override;
    void SetFrame(std::uint32_t frame) override;

private:
    struct Cursor {
        std::uint32_t key = 0;
        std::uint32_t lastFrame = 0;
    };
    const VectorTrack* translationTrack_ = nullptr;
    const RotationTrack* rotationTrack_ = nullptr;
    const VectorTrack* scaleTrack_ = nullptr;
    Cursor cursors_[3];
};

class TakePlayer {
public:
    TakePlayer();
    ~TakePlayer();
    TakePlayer(const TakePlayer&) = delete;
    TakePlayer& operator=(const TakePlayer&) = delete;

    // False for an empty take, and for a take whose node tree differs from the first take's.
    bool AddTake(std::shared_ptr<_Take> take);
    // Player nodes from the first take: curve nodes where it has tracks, bound to motion 0. No
    // motion is current afterwards. Nothing without a take.
    void BuildNodes();
    // Frame 0 of the motion. False (nothing changes) before BuildNodes and for an id whose take or
    // motion does not exist.
    bool StartMotion(std::uint32_t id);
    // StartMotion, then UpdateMatrices.
    bool Play(std::uint32_t id);
    // frame = (frame + n) modulo the motion's length (0 for length 0); a frame below the previous
    // one restarts each track's key search from key 0.
    void Advance(std::uint32_t frames);
    // Evaluates every node in index order (parents first), then multiplies each node matrix by the
    // player matrix.
    void UpdateMatrices();
    // Through the first take's node table; the root is never found.
    TakePlayerNode* FindNode(const std::string& name) const;

    std::uint32_t GetNodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
    TakePlayerNode* GetNode(std::uint32_t i) const { return i < nodes_.size() ? nodes_[i].get() : nullptr; }
    const std::vector<TakeRecord>& Takes() const { return takes_; }
    std::uint32_t GetTotalMotionCount() const { return totalMotions_; }
    std::int32_t GetMotion() const { return state_.motion; }
    std::uint32_t GetFrame() const { return state_.frame; }
    std::uint32_t GetLength() const { return state_.length; }

    // Every node matrix is finally multiplied by it; the owner writes it directly.
    MATRIX matrix = MATRIX::Identity();

private:
    std::vector<TakeRecord> takes_;
    std::uint32_t totalMotions_ = 0;
    std::vector<std::unique_ptr<TakePlayerNode>> nodes_;
    TakePlaybackState state_;
};

}  // namespace ZQ4
