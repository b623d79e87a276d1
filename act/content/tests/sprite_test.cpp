// Sprites: the two texture set-ups and their refusals, transforms, and colour draws.
#include <gtest/gtest.h>

#include <cstring>

#include "act/content/sprite.h"
#include "act/content/tests/content_fixture.h"

namespace {

using acttest::ContentTest;

// SetTexture with a raw pointer refuses a null texture, a zero width and a negative height. Only
// the last case, with the real 32 x 16 size, succeeds.
TEST_F(ContentTest, SpriteTextureSetUps) {
    Act::TexturePtr texture = Texture(32, 16);
    Act::Sprite sprite;
    struct Case {
        bool withTexture;
        int width, height;
        bool ok;
    } cases[] = {{false, 32, 16, false}, {true, 0, 16, false}, {true, 32, -1, false}, {true, 32, 16, true}};
    for (const Case& c : cases)
        EXPECT_EQ(sprite.SetTexture(c.withTexture ? texture.Get() : nullptr, c.width, c.height, 8, 4, 16, 8, 0, 0),
                  c.ok);
    sprite.Translate(3, 0, 0);
    sprite.Scale(1, 1, 1, 5, 5, 0);  // identity: nothing pushed
    sprite.Rotate(0, 0, 0, 5, 5, 0);
    EXPECT_EQ(sprite.Transforms().size(), 1u);
    // Setting the texture again empties the transforms.
    ASSERT_TRUE(sprite.SetTexture(texture, 8, 4, 16, 8, 0, 0));  // the handle's own size
    EXPECT_TRUE(sprite.Transforms().empty());
    EXPECT_TRUE(sprite.Texture().SharesCellWith(texture));
    EXPECT_FALSE(sprite.SetTexture(Act::TexturePtr(), 0, 0, 1, 1, 0, 0));
    sprite.SetColors(1, 2, 3, 4);
    sprite.BuildVertices(10, 20, 0);
    const Act::SpriteVertex* v = sprite.Vertices();
    EXPECT_EQ(v[3].x, 10 + 16 - 0.5f);
    EXPECT_EQ(v[3].y, 20 + 8 - 0.5f);
    // The region (8, 4, 16, 8) in a 32 x 16 texture gives u = 8 / 32 = 0.25 at the left and v = (4
    // + 8) / 16 = 0.75 at the bottom.
    EXPECT_EQ(v[0].u, 0.25f);
    EXPECT_EQ(v[3].v, 0.75f);
    // SetColors gives one colour per corner, so the third vertex takes 3.
    EXPECT_EQ(v[2].diffuse, 3u);

    rec_.recorder->Clear();
    // DrawColored shifts by (1, 1) and paints all four corners in its colour for that draw only.
    // The plain Draw after it still shows the stored colours.
    sprite.DrawColored(1, 1, 0, 0x80FF0000u);
    sprite.Draw(0, 0, 0);
    const auto draws = rec_.recorder->Draws();
    ASSERT_EQ(draws.size(), 2u);
    Act::SpriteVertex drawn[4];
    std::memcpy(drawn, draws[0].vertices.data(), sizeof drawn);
    for (const auto& d : drawn) EXPECT_EQ(d.diffuse, 0x80FF0000u);
    EXPECT_EQ(drawn[0].x, v[0].x + 1);
    std::memcpy(drawn, draws[1].vertices.data(), sizeof drawn);
    EXPECT_EQ(drawn[1].diffuse, 2u);  // the sprite's own colours stay
    // The texture is bound for the draw only.
    std::shared_ptr<gfx::BaseTexture> bound;
    rec_.device->GetTexture(0, &bound);
    EXPECT_FALSE(bound);
}

}  // namespace
