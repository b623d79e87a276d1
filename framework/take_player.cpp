// The take player and its nodes; see take_player.h.
#include "framework/take_player.h"

namespace ZQ4 {

namespace {

// Rotation rows scaled by x, y and z, translation in row 4.
MATRIX Compose(const QUATERNION& rotation, const VECTOR3& scale, const VECTOR3& position) {
    // The three rotation rows are scaled by the x, y and z scale in turn, so each row of the
    // result is a rotated axis stretched by its own factor. Writing row 4 last puts the position
    // after the scaling, so the scale never changes where the node sits.
    MATRIX m = MatrixRotationQuaternion(rotation);
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m.m[row][col] *= s[row];
    m.m[3][0] = position.x;
    m.m[3][1] = position.y;
    m.m[3][2] = position.z;
    m.m[3][3] = 1.0f;
    return m;
}

// Fraction of the way from key j to key j + 1; 0 at or after the last key. The frame differences
// are unsigned and divided in floating point.
template <typename V>
float KeyFraction(const TKeyTrack<V>& track, std::uint32_t key, std::uint32_t frame) {
    // A key with no successor gives 0, and that keeps the caller's values[key + 1] read on the
    // repeated end value. For keys at frames 0, 10 and 30, frame 20 on key 1 gives (20 - 10) / (30
    // - 10) = 0.5.
    if (key + 1 >= track.keyCount) return 0.0f;
    const std::uint32_t span = track.frames[key + 1] - track.frames[key];
    return static_cast<float>(frame - track.frames[key]) / static_cast<float>(span);
}

VECTOR3 Lerp(const VECTOR3& a, const VECTOR3& b, float t) {
    return a + (b - a) * t;
}

// The key search: from key 0 when time went back, else from where it stopped.
template <typename V>
void Seek(const TKeyTrack<V>& track, std::uint32_t& key, std::uint32_t& lastFrame, std::uint32_t frame) {
    // Going back resets the cursor so the forward scan below can find the earlier key. Each call
    // otherwise moves only forward, so steady playback costs one or two comparisons per track. The
    // scan stops at key keyCount - 1, so the end marker frame is never compared.
    if (frame < lastFrame) key = 0;
    while (key + 1 < track.keyCount && frame >= track.frames[key + 1]) ++key;
    lastFrame = frame;
}

}  // namespace

TakePlayerNode::~TakePlayerNode() = default;

// With no parent, which is the root case, the node keeps its own values. Otherwise it copies the
// parent's matrix, rotation and scale, so each child composes as if it sat on the parent.
void TakePlayerNode::Evaluate() {
    if (!parent) return;
    matrix = parent->matrix;
    rotation = parent->rotation;
    scale = parent->scale;
    translation = {0, 0, 0};
}

// Plain nodes stay in the driven list, so StartMotion and Advance can call these on every node
// without checking its kind.
void TakePlayerNode::Bind(const TakeNode*, std::uint32_t) {}
void TakePlayerNode::SetFrame(std::uint32_t) {}

// The root reads no tracks, so its translation, rotation and scale keep whatever the owner wrote
// into them.
void TakePlayerRootNode::Evaluate() {
    matrix = Compose(rotation, scale, translation);
}

// The motion check runs on the translation list only; the rotation and scale lists are taken to be
// the same length. Every cursor is reset, so a new motion's search starts at key 0 whatever the
// old one reached.
void TakeControllerCurveNode::Bind(const TakeNode* node, std::uint32_t motion) {
    const bool has = node && node->channel != 0 && motion < node->translation.size();
    translationTrack_ = has ? &node->translation[motion] : nullptr;
    rotationTrack_ = has ? &node->rotation[motion] : nullptr;
    scaleTrack_ = has ? &node->scale[motion] : nullptr;
    for (Cursor& c : cursors_) c = Cursor{};
}

// The three tracks may have different key frames, so each keeps its own cursor.
void TakeControllerCurveNode::SetFrame(std::uint32_t frame) {
    if (!translationTrack_) return;
    Seek(*translationTrack_, cursors_[0].key, cursors_[0].lastFrame, frame);
    Seek(*rotationTrack_, cursors_[1].key, cursors_[1].lastFrame, frame);
    Seek(*scaleTrack_, cursors_[2].key, cursors_[2].lastFrame, frame);
}

void TakeControllerCurveNode::Evaluate() {
    // Unbound (the motion's take has no tracks here): a node without tracks.
    if (!translationTrack_ || !parent) return TakePlayerNode::Evaluate();
    // The cursors were placed by SetFrame, and the same frame is read here so that each fraction
    // refers to the cursor's key.
    const std::uint32_t frame = state_ ? state_->frame : 0;

    // A cursor never passes keyCount - 1, so tk + 1 is at most keyCount, the index of the repeated
    // end value.
    const std::uint32_t tk = cursors_[0].key, rk = cursors_[1].key, sk = cursors_[2].key;
    const VECTOR3 ownT = Lerp(translationTrack_->values[tk], translationTrack_->values[tk + 1],
                              KeyFraction(*translationTrack_, tk, frame));
    const QUATERNION ownR = QuaternionSlerp(rotationTrack_->values[rk], rotationTrack_->values[rk + 1],
                                            KeyFraction(*rotationTrack_, rk, frame));
    const VECTOR3 ownS =
        Lerp(scaleTrack_->values[sk], scaleTrack_->values[sk + 1], KeyFraction(*scaleTrack_, sk, frame));

    // Scale multiplies component by component. Rotation combines the node's own rotation with the
    // parent's. The stored translation stays local, and only the matrix gets the position carried
    // through the parent's matrix.
    const TakePlayerNode& p = *parent;
    scale = {p.scale.x * ownS.x, p.scale.y * ownS.y, p.scale.z * ownS.z};
    rotation = QuaternionMultiply(ownR, p.rotation);
    translation = ownT;
    matrix = Compose(rotation, scale, Vec3TransformCoord(ownT, p.matrix));
}

TakePlayer::TakePlayer() = default;
TakePlayer::~TakePlayer() = default;

// The first take fixes the node tree, and every later take must match it so that player node
// indices stay valid for every motion.
bool TakePlayer::AddTake(std::shared_ptr<_Take> take) {
    if (!take || take->GetNodeCount() == 0) return false;
    if (!takes_.empty() && !takes_.front().take->HasSameTree(*take)) return false;
    const std::uint32_t motions = take->GetMotionCount();
    // firstMotion records how many motions the earlier takes hold, before this take's count is
    // added.
    takes_.push_back({std::move(take), totalMotions_});
    totalMotions_ += motions;
    return true;
}

// Rebuilding drops the old nodes and resets the state, so the current motion becomes -1 until
// StartMotion.
void TakePlayer::BuildNodes() {
    if (takes_.empty()) return;
    const _Take& take = *takes_.front().take;
    nodes_.clear();
    state_ = TakePlaybackState{};
    const std::uint32_t count = take.GetNodeCount();
    nodes_.reserve(count);
    // Node 0 is always the root node. The others follow in the take's pre-order, so every parent
    // index is below its child's and is already in nodes_.
    nodes_.push_back(std::make_unique<TakePlayerRootNode>());
    for (std::uint32_t i = 1; i < count; ++i) {
        const TakeNode* source = take.GetNode(i);
        std::unique_ptr<TakePlayerNode> node;
        if (source->channel != 0) {
            node = std::make_unique<TakeControllerCurveNode>();
            node->Bind(source, 0);
        } else {
            node = std::make_unique<TakePlayerNode>();
        }
        node->index = i;
        node->parent = nodes_[source->parent->index].get();
        nodes_.push_back(std::move(node));
    }
    // Every node, plain or curve, shares the one state and is driven.
    for (auto& node : nodes_) {
        node->SetPlayer(&state_);
        state_.driven.push_back(node.get());
    }
    // This is set last; StartMotion treats a null take list as not yet built.
    state_.takes = &takes_;
}

bool TakePlayer::StartMotion(std::uint32_t id) {
    if (!state_.takes) return false;
    // For example, id 0x00010003 selects take 1, motion 3. The motion index comes only from the
    // low 16 bits.
    const std::uint32_t takeIndex = id >> 16, motion = id & 0xFFFF;
    if (takeIndex >= takes_.size() || motion >= takes_[takeIndex].take->GetMotionCount()) return false;
    const _Take& take = *takes_[takeIndex].take;
    state_.motion = static_cast<std::int32_t>(id);
    state_.frame = 0;
    state_.length = take.GetMotionLength(motion);
    // Each player node rebinds to the node of the same index in the chosen take, which matching
    // trees make possible.
    for (TakePlayerNode* node : state_.driven) {
        node->Bind(take.GetNode(node->index), motion);
        node->SetFrame(0);
    }
    return true;
}

bool TakePlayer::Play(std::uint32_t id) {
    if (!StartMotion(id)) return false;
    UpdateMatrices();
    return true;
}

void TakePlayer::Advance(std::uint32_t frames) {
    // The sum is made in 64 bits, so a large step cannot wrap before the modulo. For example,
    // frame 95, step 10 and length 100 give 5; then Seek sees 5 below 95 and restarts from key 0.
    const std::uint64_t next = std::uint64_t{state_.frame} + frames;
    state_.frame = state_.length == 0 ? 0 : static_cast<std::uint32_t>(next % state_.length);
    for (TakePlayerNode* node : state_.driven) node->SetFrame(state_.frame);
}

void TakePlayer::UpdateMatrices() {
    // The player matrix is applied only after all nodes are evaluated. Children read their
    // parent's matrix while evaluating, so multiplying earlier would apply it twice down the tree.
    for (auto& node : nodes_) node->Evaluate();
    for (auto& node : nodes_) node->matrix *= matrix;
}

TakePlayerNode* TakePlayer::FindNode(const std::string& name) const {
    if (takes_.empty()) return nullptr;
    const auto& table = takes_.front().take->NodeTable();
    const auto it = table.find(name);
    // Index 0 is refused even if the table holds it, so the root is never returned.
    if (it == table.end() || it->second == 0) return nullptr;
    return GetNode(it->second);
}

}  // namespace ZQ4
