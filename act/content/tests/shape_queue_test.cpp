// The draw queue on the recording device: commands and their clamps, commits that rebase texture
// indices, sprites built from blits and transforms, frames drawn once, and the script natives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "act/content/ifs_mesh_resource.h"
#include "act/content/image_resource.h"
#include "act/content/render_target.h"
#include "act/content/shape_queue.h"
#include "act/content/tests/content_fixture.h"

namespace {

using acttest::ContentTest;
using acttest::Fresh;

// Reads the recorded vertex bytes back as SpriteVertex values; bytes short of a whole vertex are
// ignored, and copying avoids assuming the byte buffer is aligned.
std::vector<Act::SpriteVertex> QuadOf(const gfx::recording::DrawRecord& d) {
    std::vector<Act::SpriteVertex> v(d.vertices.size() / sizeof(Act::SpriteVertex));
    if (!v.empty()) std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(Act::SpriteVertex));
    return v;
}

class QueueTest : public ContentTest {
protected:
    // Two images whose textures differ in size, 64×32 and 16×16, so draws and vertices can be told
    // apart by texture.
    QueueTest() {
        image_ = Fresh<Act::ImageResource>();
        image_->handle = Texture(64, 32);
        other_ = Fresh<Act::ImageResource>();
        other_->handle = Texture(16, 16);
    }
    // Commits, builds and draws the queue; the draws it made.
    std::vector<gfx::recording::DrawRecord> Frame(float x = 0, float y = 0) {
        // Commands must be committed and turned into sprites before Draw has anything to draw; the
        // recorder is cleared so only this frame's draws are returned.
        queue_.Commit();
        queue_.BuildSprites();
        rec_.recorder->Clear();
        const auto before = rec_.recorder->Draws().size();
        queue_.Draw(x, y);
        auto draws = rec_.recorder->Draws();
        return {draws.begin() + static_cast<std::ptrdiff_t>(before), draws.end()};
    }
    Act::ShapeQueue queue_;
    std::shared_ptr<Act::ImageResource> image_, other_;
};

TEST_F(QueueTest, BlitsAreQueuedWithClampedAlphaAndTheirColour) {
    struct Case {
        float alpha;
        float stored;
        std::uint32_t colour;
    } cases[] = {{1.7f, 1.0f, 0xFFFFFFFFu}, {-0.2f, 0.0f, 0x00FFFFFFu}, {0.5f, 0.5f, 0x7FFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        ASSERT_EQ(queue_.BitBlt(3, 4, 64, 32, image_.get(), 0, 0, 2, c.alpha), Act::S_OK);
        const auto pending = queue_.PendingCommands();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].alpha, c.stored);
        EXPECT_EQ(pending[0].mode, 2);
        // A plain blit carries shader -1.
        EXPECT_EQ(pending[0].shader, -1);
        const auto draws = Frame();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].fvf, Act::Sprite::kFVF);
        EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLESTRIP);
        EXPECT_EQ(draws[0].primitiveCount, 2u);
        EXPECT_EQ(draws[0].textures[0], image_->handle.Get()->Id());
        for (const auto& v : QuadOf(draws[0])) EXPECT_EQ(v.diffuse, c.colour);
    }
}

TEST_F(QueueTest, BlitsOfResourcesWithoutTextureOrOfOtherKinds) {
    auto empty = Fresh<Act::ImageResource>();
    auto target = Fresh<Act::RenderTarget>();
    auto mesh = Fresh<Act::IFSMeshResource>();
    // A resource with no texture, or a render target with no buffer yet, is accepted but queues
    // nothing; a mesh or a null resource fails.
    EXPECT_EQ(queue_.BitBlt(0, 0, 4, 4, empty.get(), 0, 0, 1, 1.0f), Act::S_OK);
    EXPECT_EQ(queue_.StretchBlt(0, 0, 4, 4, target.get(), 0, 0, 4, 4), Act::S_OK);
    EXPECT_TRUE(queue_.PendingCommands().empty());
    EXPECT_EQ(queue_.BitBlt(0, 0, 4, 4, mesh.get(), 0, 0, 1, 1.0f), Act::E_FAIL);
    EXPECT_EQ(queue_.BitBltPS(0, 0, 4, 4, nullptr, 0, 0, 3), Act::E_FAIL);
    target->CreateBuffer(8, 8, 21);
    queue_.SetBlend(Act::ShapeQueue::BLEND_ADD, 0.25f);
    // StretchBlt uses the blend and alpha set on the queue; BitBltPS uses BLEND_ALPHA, the shader
    // given, and texture index 1, the queue's second texture.
    EXPECT_EQ(queue_.StretchBlt(0, 0, 4, 4, target.get(), 0, 0, 8, 8), Act::S_OK);
    EXPECT_EQ(queue_.BitBltPS(0, 0, 4, 4, target.get(), 0, 0, 3), Act::S_OK);
    const auto pending = queue_.PendingCommands();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].mode, Act::ShapeQueue::BLEND_ADD);  // the queue's blend and alpha
    EXPECT_EQ(pending[0].alpha, 0.25f);
    EXPECT_EQ(pending[1].mode, Act::ShapeQueue::BLEND_ALPHA);
    EXPECT_EQ(pending[1].shader, 3);
    EXPECT_EQ(pending[1].texture, 1);
}

TEST_F(QueueTest, ZeroSourceSizeAndTransformsBeforeAnyBlit) {
    // A transform with no blit before it changes nothing.
    queue_.BlitTranslate(10, 10);
    queue_.BlitRotate(45, 0, 0);
    // Source width 0: factor 1 across (no division by zero), the height still stretched.
    queue_.StretchBlt(20, 10, 100, 64, image_.get(), 0, 0, 0, 32);
    const auto draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    const auto quad = QuadOf(draws[0]);
    ASSERT_EQ(quad.size(), 4u);
    for (const auto& v : quad) EXPECT_EQ(v.x, 19.5f);
    EXPECT_EQ(quad[0].y, 9.5f);
    EXPECT_EQ(quad[3].y, 73.5f);
}

TEST_F(QueueTest, RotatedBlitVertices) {
    queue_.BitBlt(100, 50, 64, 32, image_.get(), 0, 0, 1, 1.0f);
    // Rotates the previous blit by 90 degrees about its top-left: the 64-wide side now runs down y
    // (50 - 0.5 to 50 + 64 - 0.5 = 113.5) and the 32-high side runs left in x (100 - 0.5 to 100 -
    // 32 - 0.5 = 67.5).
    queue_.BlitRotate(90, 0, 0);
    const auto draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    const auto quad = QuadOf(draws[0]);
    ASSERT_EQ(quad.size(), 4u);
    // Turned about the top-left corner; -0.5 on x and y, z 0.5, rhw 1.
    const float expected[4][4] = {{99.5f, 49.5f, 0, 0}, {99.5f, 113.5f, 1, 0}, {67.5f, 49.5f, 0, 1},
                                  {67.5f, 113.5f, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(quad[i].x, expected[i][0], 1e-4);
        EXPECT_NEAR(quad[i].y, expected[i][1], 1e-4);
        EXPECT_EQ(quad[i].z, 0.5f);
        EXPECT_EQ(quad[i].rhw, 1.0f);
        EXPECT_EQ(quad[i].u, expected[i][2]);
        EXPECT_EQ(quad[i].v, expected[i][3]);
    }
}

TEST_F(QueueTest, BlitsOfOneTextureAndModeShareADraw) {
    // Three blits of one image in mode 1, then one in mode 2, then one of another image.
    for (int x : {0, 10, 20}) ASSERT_EQ(queue_.BitBlt(x, 0, 8, 8, image_.get(), 0, 0, 1, 1.0f), Act::S_OK);
    ASSERT_EQ(queue_.BitBlt(30, 0, 8, 8, image_.get(), 0, 0, 2, 1.0f), Act::S_OK);
    ASSERT_EQ(queue_.BitBlt(40, 0, 8, 8, other_.get(), 0, 0, 2, 1.0f), Act::S_OK);
    const auto draws = Frame();
    ASSERT_EQ(draws.size(), 3u);
    // The run: each quad's triangles in strip order, the quads in queue order.
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(draws[0].primitiveCount, 6u);
    const auto list = QuadOf(draws[0]);
    ASSERT_EQ(list.size(), 18u);
    for (int q = 0; q < 3; ++q) {
        SCOPED_TRACE(q);
        const Act::SpriteVertex* v = &list[static_cast<std::size_t>(6 * q)];
        EXPECT_EQ(v[0].x, 10.0f * q - 0.5f);
        EXPECT_EQ(v[1].x, 10.0f * q + 8 - 0.5f);
        EXPECT_EQ(v[2].y, 8 - 0.5f);
        EXPECT_EQ(v[3].x, v[2].x);
        EXPECT_EQ(v[4].x, v[1].x);
        EXPECT_EQ(v[5].x, v[1].x);
        EXPECT_EQ(v[5].y, v[2].y);
    }
    // A new blend mode ends the run; a run of one quad is the sprite's own strip.
    EXPECT_NE(draws[1].renderStates[gfx::D3DRS_DESTBLEND], draws[0].renderStates[gfx::D3DRS_DESTBLEND]);
    EXPECT_EQ(draws[1].type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(QuadOf(draws[1])[0].x, 30 - 0.5f);
    EXPECT_EQ(draws[2].textures[0], other_->handle.Get()->Id());
    // The texture is bound for the draws only.
    std::shared_ptr<gfx::BaseTexture> bound;
    // Stage 0 is unbound after drawing, so no texture stays bound past the queue's draws.
    rec_.device->GetTexture(0, &bound);
    EXPECT_FALSE(bound);
}

TEST_F(QueueTest, SecondCommitRebasesIndicesAndFramesDrawOnce) {
    queue_.BitBlt(0, 0, 64, 32, image_.get(), 0, 0, 1, 1.0f);
    queue_.Commit();
    queue_.BitBlt(5, 5, 16, 16, other_.get(), 0, 0, 2, 1.0f);
    queue_.BlitScale(2, 2, 0, 0);
    queue_.Commit();
    const auto committed = queue_.CommittedCommands();
    ASSERT_EQ(committed.size(), 3u);
    // The second commit's texture index is rebased past the one texture already committed, giving
    // 1 rather than 0.
    EXPECT_EQ(committed[0].texture, 0);
    EXPECT_EQ(committed[1].texture, 1);
    EXPECT_EQ(queue_.CommittedTextureCount(), 2u);
    EXPECT_TRUE(queue_.PendingCommands().empty());
    queue_.BuildSprites();
    // Building sprites consumes the committed commands; the scale transform counts among the
    // three.
    EXPECT_TRUE(queue_.CommittedCommands().empty());
    EXPECT_EQ(queue_.SpriteCount(), 3u);
    rec_.recorder->Clear();
    queue_.Draw(1, 2);
    const auto draws = rec_.recorder->Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].textures[0], image_->handle.Get()->Id());
    EXPECT_EQ(draws[1].textures[0], other_->handle.Get()->Id());
    // The draw offset adds 1 to x and the scale doubles the 16-wide blit from its top-left: 5 + 1
    // + 16 × 2 - 0.5 = 37.5.
    EXPECT_EQ(QuadOf(draws[1])[3].x, 5 + 1 + 32 - 0.5f);  // scaled by 2 from its top-left
    EXPECT_EQ(rec_.recorder->Count("DrawPrimitiveUP"), 2u);
    rec_.recorder->Clear();
    queue_.Draw(0, 0);  // drawn once: nothing is left
    EXPECT_EQ(rec_.recorder->Count("DrawPrimitiveUP"), 0u);
    EXPECT_EQ(queue_.SpriteCount(), 0u);

    // The textures live with the queue, not with the resource.
    queue_.BitBlt(0, 0, 16, 16, other_.get(), 0, 0, 1, 1.0f);
    std::weak_ptr<gfx::Resource> texture = other_->handle.Get();
    // The queue keeps its own reference to the texture, so releasing it on the resource does not
    // free it; only the queue's Clear does.
    other_->ReleaseTexture();
    queue_.Commit();
    EXPECT_FALSE(texture.expired());
    queue_.Clear();
    EXPECT_TRUE(texture.expired());
}

// --- script natives ------------------------------------------------------------------------

struct QueueOwner {
    // The natives find their queue through the instance passed as their first argument, so the
    // queue is wrapped in a bound class.
    Act::ShapeQueue queue;
};

Act::ShapeQueue* QueueOf(HSQUIRRELVM vm) {
    // Any first argument that is not a QueueOwner gives null, which the natives turn into the
    // invalid-arguments error.
    auto* owner = Sqrat::GetInstance<QueueOwner>(vm, 1);
    return owner != nullptr ? &owner->queue : nullptr;
}

TEST_F(QueueTest, ScriptDrawNatives) {
    Sqrat::Class<QueueOwner, Sqrat::NoConstructor<QueueOwner>> cls(vm_, "Owner");
    for (const Act::DrawNative& n : Act::DrawNatives<&QueueOf>()) cls.SquirrelFunc(n.name, n.function);
    QueueOwner owner;
    Sqrat::RootTable root(vm_);
    root.SetInstance("owner", &owner);
    ASSERT_EQ(image_->SetInTable(&root, "img"), Act::S_OK);
    // Shares the image's texture, then is released after being stored, so its script instance
    // refers to a released object.
    auto* gone = new Act::ImageResource();
    gone->handle = image_->handle;
    ASSERT_EQ(gone->NewSlotInTable(&root, "gone"), Act::S_OK);
    gone->Release();

    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"owner.BitBlt(1, 2, 64, 32, img, 0, 0, 2, 0.5)", "null"},
        {"owner.Blit(1, 2, 64, 32, img, 0, 0, 2, 0.5)", "null"},
        {"owner.BitBltPS(1, 2, 64, 32, img, 0, 0, 4)", "null"},
        {"owner.StretchBlt(1, 2, 64, 32, img, 0, 0, 32, \"x\")", "null"},
        {"owner.BlitScale(2.0, 2.0, 0, 0)", "null"},
        {"owner.BlitRotate(90, 0, 0)", "null"},
        {"owner.BlitTranslate(1, 1)", "null"},
        {"owner.SetBlend(3, 0.5)", "null"},
        {"owner.SetBltOrder(1)", "null"},
        {"owner.BitBlt(1, 2, 64, 32, img, 0, 0, 2)", "error: Invalid arguments."},
        {"owner.BlitScale(2.0)", "error: Invalid arguments."},
        {"owner.SetBlend.call({}, 1, 1.0)", "error: Invalid arguments."},
        {"owner.BitBlt(1, 2, 64, 32, 5, 0, 0, 2, 0.5)", "error: Faild to BitBlt. Invalid args."},
        {"owner.StretchBlt(1, 2, 64, 32, gone, 0, 0, 32, 32)", "error: Faild to BitBlt. Invalid args."},
        {"owner.BitBltPS(1, 2, 64, 32, owner, 0, 0, 4)", "error: Faild to BitBlt. Invalid args."},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
    const auto pending = owner.queue.PendingCommands();
    // Seven cases queue a command: BitBlt, Blit, BitBltPS, StretchBlt and the three transforms;
    // SetBlend and SetBltOrder change the queue's settings instead.
    ASSERT_EQ(pending.size(), 7u);
    EXPECT_EQ(pending[0].alpha, 0.5f);
    EXPECT_EQ(pending[2].shader, 4);
    EXPECT_EQ(pending[3].sh, 0);  // a wrong type reads as 0
    EXPECT_EQ(pending[4].kind, Act::DrawCommand::kTransform);
    EXPECT_EQ(owner.queue.blend, 3);
    EXPECT_EQ(owner.queue.alpha, 0.5f);
}

}  // namespace
