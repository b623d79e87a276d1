// Collision box records: their pool, their shape sizes and their placement.
#include "engine/scene/actor_collision_data.h"

#include <boost/pool/pool.hpp>

#include <cmath>
#include <mutex>
#include <new>

#include "engine/scene/world2d.h"

namespace Varnok {

namespace {

constexpr std::size_t kBoxAlignment = 16;

constexpr std::size_t RoundUp(std::size_t n) {
    return (n + kBoxAlignment - 1) & ~(kBoxAlignment - 1);
}

// Pool blocks aligned for Bullet's 16-byte aligned members; chunks of a multiple of 16 bytes then
// stay aligned inside them.
struct AlignedBlocks {
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    static char* malloc(size_type bytes) {
        return static_cast<char*>(::operator new (bytes, std::align_val_t{kBoxAlignment}, std::nothrow));
    }
    static void free(char* block) { ::operator delete (block, std::align_val_t{kBoxAlignment}); }
};

// One pool per chunk size (a record with its shared-pointer control block). Never destroyed:
// records held by objects that die late (static test fixtures, leaked script objects) still
// have somewhere to go back to.
template <std::size_t Size>
class BoxPool {
public:
    static BoxPool& Instance() {
        static BoxPool* const pool = new BoxPool;
        return *pool;
    }
    void* Allocate() {
        void* p;
        {
            std::lock_guard lock(mutex_);
            p = pool_.malloc();
        }
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    void Free(void* p) {
        std::lock_guard lock(mutex_);
        pool_.free(p);
    }

private:
    BoxPool() : pool_(Size, 32) {}

    std::mutex mutex_;
    boost::pool<AlignedBlocks> pool_;
};

template <class T>
struct BoxAllocator {
    using value_type = T;
    static_assert(alignof(T) <= kBoxAlignment);

    BoxAllocator() = default;
    template <class U>
    BoxAllocator(const BoxAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n != 1) throw std::bad_alloc();
        return static_cast<T*>(BoxPool<RoundUp(sizeof(T))>::Instance().Allocate());
    }
    void deallocate(T* p, std::size_t) noexcept { BoxPool<RoundUp(sizeof(T))>::Instance().Free(p); }

    template <class U>
    bool operator==(const BoxAllocator<U>&) const noexcept {
        return true;
    }
};

// Extent without the margin; never negative (NaN counts as 0).
float Dimension(float halfExtent, float margin) {
    const float d = std::fabs(halfExtent) - margin;
    return d > 0.0f ? d : 0.0f;
}

}  // namespace

std::shared_ptr<ActorCollisionData> ActorCollisionData::Create(const void* owner, std::uint16_t index,
                                                               std::uint16_t kind,
                                                               const ZQ4::MATRIX* transform) {
    return std::allocate_shared<ActorCollisionData>(BoxAllocator<ActorCollisionData>(), owner, index, kind,
                                                    transform);
}

ActorCollisionData::ActorCollisionData(const void* owner, std::uint16_t index, std::uint16_t kind,
                                       const ZQ4::MATRIX* transform)
    : owner(owner), index(index), kind(kind), transform(transform), shape_(btVector3(1, 1, 1)) {
    shape_.setMargin(kMargin);
    object_.setCollisionShape(&shape_);
    object_.setUserPointer(this);
}

ActorCollisionData::~ActorCollisionData() {
    if (world_ != nullptr) world_->Remove(*this);
}

void ActorCollisionData::SetHalfExtents(float x, float y, float z) {
    const float m = shape_.getMargin();
    const btVector3 core(Dimension(x, m), Dimension(y, m), Dimension(z, m));
    // The box-pair algorithm reads the corner list the shape builds only when it is made, so the
    // shape is made again at the new outer size (the object keeps pointing at the same member).
    shape_ = btBox2dShape(core + btVector3(m, m, m));
    shape_.setMargin(m);
    shape_.setImplicitShapeDimensions(core);
}

void ActorCollisionData::Place() {
    if (transform == nullptr) return;
    const auto& m = transform->m;
    btMatrix3x3 basis;
    btVector3 origin;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            basis[i][j] =
                m[i][0] * localBasis[0][j] + m[i][1] * localBasis[1][j] + m[i][2] * localBasis[2][j];
        origin[i] = m[3][i] + m[i][0] * localOrigin[0] + m[i][1] * localOrigin[1] + m[i][2] * localOrigin[2];
    }
    object_.setWorldTransform(btTransform(basis, origin));
}

}  // namespace Varnok
