// Take files: writer -> reader round trips over the versions, links, boxes and angles, colours,
// layer matrices and sources, and a table of malformed files refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/scene/layer_kinds.h"
#include "engine/scene/take_file.h"
#include "engine/scene/tests/controller_fixture.h"
#include "framework/tests/temp_dir.h"
#include "framework/zqbm.h"
#include "platform/log/tests/log_capture.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/take_writer.h"

namespace Varnok {
namespace {

using qvtools::TakeBoxSpec;
using qvtools::TakeEntrySpec;
using qvtools::TakeFileSpec;
using qvtools::TakeKeyFrameSpec;
using qvtools::TakeLayerSpec;
using qvtools::TakeSpec;
using qvtools::TakeTextureSpec;

// Textures without a device: 64 x 32 wrappers; records which paths and image regions were asked for.
class RecordingTextures : public TakeTextureLoader {
public:
    // Records the requested path and hands back a device-less texture, so a test can check which
    // files the reader resolved without any image on disk.
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string& path, const ZQ4::Palette*) override {
        files.push_back(path);
        return Make();
    }
    // Only the image's region is kept, as x, y, width, height; the pixels are never looked at.
    std::shared_ptr<ZQ4::D3D9Texture> FromImage(const ZQ4::BitmapImage& image, const ZQ4::Palette*) override {
        images.push_back({image.x, image.y, image.width, image.height});
        return Make();
    }
    // Each call makes a new 64 x 32 texture with a null device, so every texture the reader asks
    // for comes back non-null.
    static std::shared_ptr<ZQ4::D3D9Texture> Make() { return std::make_shared<ZQ4::D3D9Texture>(nullptr, 64, 32, 64, 32); }

    // Paths in the order FromFile was called; tests read index 0 as the first texture the file
    // names.
    std::vector<std::string> files;
    // One entry per FromImage call, for embedded images and for regions cut from a sheet alike.
    std::vector<std::array<std::uint32_t, 4>> images;
};

// A sprite on the given texture index with rect {8, 4, 16, 8} and its anchor at (3, 5); the
// transform checks below rely on that anchor.
TakeLayerSpec Sprite(std::uint32_t texture = 0) {
    TakeLayerSpec l;
    l.texture = texture;
    l.rect = {8, 4, 16, 8};
    l.ox = 3;
    l.oy = 5;
    return l;
}

// Durations read back times 100 as running end times, so key frames of 3 then 2 get times 300 and
// 500.
TakeKeyFrameSpec Frame(std::int16_t duration, std::vector<TakeLayerSpec> layers = {Sprite()}) {
    TakeKeyFrameSpec k;
    k.duration = duration;
    k.layers = std::move(layers);
    return k;
}

// A motion entry whose take is entered in the set's motion table under id.
TakeEntrySpec Motion(std::uint32_t id, std::vector<TakeKeyFrameSpec> frames = {Frame(1)}) {
    TakeEntrySpec e;
    e.id = id;
    e.take.keyFrames = std::move(frames);
    return e;
}

// A kNext entry: its take is chained after the take read just before it, through next and
// previous.
TakeEntrySpec Next(std::vector<TakeKeyFrameSpec> frames = {Frame(1)}) {
    TakeEntrySpec e = Motion(0, std::move(frames));
    e.kind = TakeEntrySpec::kNext;
    return e;
}

// A link entry that makes alias find whatever target finds when the link is read; MotionsAndLinks
// covers how the order matters.
TakeEntrySpec Link(std::uint32_t alias, std::uint32_t target) {
    TakeEntrySpec e;
    e.kind = TakeEntrySpec::kLink;
    e.alias = alias;
    e.target = target;
    return e;
}

// Every file names chara.png; version 16 is the default, so layer flags are written.
TakeFileSpec File(std::vector<TakeEntrySpec> entries, std::uint8_t version = 16) {
    return testing::TakeFile(std::move(entries), "chara.png", version);
}

// Writes spec to bytes and reads them into a fresh set, appending into out only on success, so a
// refused file leaves out exactly as it was. The take path makes texture names resolve under
// data/anime/.
bool Read(const TakeFileSpec& spec, AnimationData2D& out, RecordingTextures* textures = nullptr) {
    RecordingTextures fallback;
    const qvtools::Bytes bytes = qvtools::WriteTakeFile(spec);
    AnimationData2D read;
    // Without a caller's loader, the local one records requests no one looks at.
    if (!ReadTakeFile(bytes, "data/anime/take.bin", nullptr, read, textures ? textures : &fallback)) return false;
    out.Append(read);
    return true;
}

// Versions 9 through 17: 9 must be refused, and the rest read back, with fields that exist only
// from 12, 15 or 16 checked against the version.
TEST(Take2DFileTest, VersionMatrix) {
    for (int version = 9; version <= 17; ++version) {
        SCOPED_TRACE(version);
        TakeFileSpec spec = File({}, static_cast<std::uint8_t>(version));
        // The first source refers to motion 5; the second, marked false, reads back as kNoSource.
        spec.sources = {{true, 5}, {false, 77}};
        spec.skipped = 2;
        // Texture records by kind, and embedded images, are only written from version 12.
        if (version >= 12) {
            TakeTextureSpec region;
            region.kind = 4;
            region.name = "sheet.png";
            region.region = {1, 2, 3, 4};
            TakeTextureSpec embedded;
            embedded.kind = 1;
            const std::uint8_t pixels[4 * 4 * 2] = {};
            embedded.embedded = qvtools::WriteZQBM(16, 4, 4, 4, pixels);
            spec.textures.push_back(region);
            spec.textures.push_back(embedded);
        }
        TakeLayerSpec ring = Sprite();
        // Kind 1 reads back as kRingLayer from version 15 on.
        ring.kind = 1;
        ring.kindFields = {10, 20, 8};
        TakeKeyFrameSpec first = Frame(3, {Sprite(), ring});
        // List 0 gets one box and list 1 one box turned 90 degrees; boxEnd1 and boxEnd2 then read
        // back as 1 and 2, the ends of the two lists in one box array.
        first.boxes[0] = {{0, 0, 9, 19, 0}};
        first.boxes[1] = {{0, 0, 1, 1, 90}};
        first.points = {{1, 2}, {3, 4}, {5, 6}};
        // Slot 23 and both flag words check that the key frame's value and flag arrays survive at
        // full width.
        first.values[23] = 0xBEEF;
        first.flags = {0x12345678, 0x9ABCDEF0};
        TakeLayerSpec flagged = Sprite();
        flagged.flags = 1;
        // Motion 5 has two key frames; the kNext entry chains a second take after it, with one
        // flagged layer.
        spec.entries = {Motion(5, {first, Frame(2)}), Next({Frame(4, {Sprite(), flagged})})};

        RecordingTextures textures;
        AnimationData2D data;
        // Read appends nothing on failure, so the empty checks confirm that a refused version
        // leaves no takes, layers or sources behind.
        if (version < 10) {
            EXPECT_FALSE(Read(spec, data, &textures));
            EXPECT_TRUE(data.takes.empty() && data.layers.empty() && data.sources.empty());
            continue;
        }
        ASSERT_TRUE(Read(spec, data, &textures));
        EXPECT_EQ(data.sources, (std::vector<std::uint32_t>{5, kNoSource}));
        EXPECT_EQ(data.sourceFunctions.size(), 2u);
        ASSERT_EQ(data.takes.size(), 2u);
        Actor2DTakeData& take = *data.takes[0];
        // The motion table entry and the take list point at the same take.
        EXPECT_EQ(data.motions.Find(5), &take);
        EXPECT_EQ(take.next, data.takes[1].get());
        EXPECT_EQ(data.takes[1]->previous, &take);
        // Length is the last key frame's time: (3 + 2) x 100 = 500.
        EXPECT_EQ(take.length, 500u);
        ASSERT_EQ(take.keyFrameCount, 2);
        EXPECT_EQ(take.keyFrames[0].time, 300u);
        EXPECT_EQ(take.keyFrames[1].time, 500u);
        const KeyFrame2D& k = take.keyFrames[0];
        EXPECT_EQ(k.values[23], 0xBEEF);
        EXPECT_EQ(k.flags[1], 0x9ABCDEF0u);
        ASSERT_EQ(k.layerCount, 2);
        // Before 15 every record is a sprite, and the ring's kind fields are not in the file.
        EXPECT_EQ(k.layers[1]->Kind(), version >= 15 ? kRingLayer : kSpriteLayer);
        // Boxes: the old format has a single box in list 1 and no angles there; three points.
        EXPECT_EQ(k.boxEnd1, 1);
        EXPECT_EQ(k.boxEnd2, 2);
        EXPECT_EQ(k.boxCount, 2);
        // Box corners 0..9 and 0..19 are inclusive, so the centre is (0 + 9 + 1) / 2 = 5 and (0 +
        // 19 + 1) / 2 = 10.
        EXPECT_FLOAT_EQ(k.boxes[0].origin[0], 5);
        EXPECT_FLOAT_EQ(k.boxes[0].origin[1], 10);
        EXPECT_EQ(k.pointCount, 3);
        EXPECT_EQ(k.points[2].x, 5);
        EXPECT_EQ(k.points[2].y, 6);
        // The motion is a referenced source: its first take's layers keep their sources; in the
        // next take only from the flagged layer on, and flags exist from 16.
        EXPECT_NE(k.layers[0]->GetSource(), nullptr);
        const KeyFrame2D& next = data.takes[1]->keyFrames[0];
        EXPECT_EQ(next.layers[0]->GetSource(), nullptr);
        EXPECT_EQ(next.layers[1]->GetSource() != nullptr, version >= 16);
        // Textures: old versions name a 128-byte field; 12 on, by name, by region and embedded.
        EXPECT_EQ(textures.files.front(), "data/anime/chara.png");
        EXPECT_EQ(textures.images.size(), version >= 12 ? 1u : 0u) << "the embedded image";
        // Five layers in all: two in the first key frame, one in the second, and two in the next
        // take's key frame.
        EXPECT_EQ(data.layers.size(), 5u);
    }
}

// Three motion entries with id 2 used twice, then six links whose order decides what each resolves
// to.
TEST(Take2DFileTest, MotionsAndLinks) {
    TakeFileSpec spec = File({Motion(1), Motion(2), Motion(2), Link(10, 1), Link(11, 10), Link(12, 99), Link(21, 20),
                              Link(20, 1), Link(1, 2)});
    AnimationData2D data;
    ASSERT_TRUE(Read(spec, data));
    ASSERT_EQ(data.takes.size(), 3u) << "a motion id used twice keeps both takes";
    // takes[0] is motion 1's take, and takes[2] is the second take of id 2.
    Actor2DTakeData* one = data.takes[0].get();
    Actor2DTakeData* two = data.takes[2].get();
    // Links resolve from the last one read: 1 -> 2 first, so 10 -> 1 and 20 -> 1 already see 2's take.
    EXPECT_EQ(data.motions.Find(2), two) << "the later take of id 2";
    EXPECT_EQ(data.motions.Find(1), two) << "a link to an existing id replaces the alias's entry";
    EXPECT_EQ(data.motions.Find(10), two);
    EXPECT_EQ(data.motions.Find(20), two);
    EXPECT_EQ(data.motions.Find(21), two) << "its link came before the one making its target";
    EXPECT_EQ(data.motions.Find(11), nullptr) << "its link came after the one making its target";
    EXPECT_EQ(data.motions.Find(12), nullptr) << "a link to a missing id adds nothing";
    // Motion 1's own take stays in the list even though id 1 now finds the other take.
    EXPECT_NE(one, two);

    // A later file resolves its links against what the set already holds.
    ASSERT_TRUE(Read(File({Link(30, 10)}), data));
    // Id 10 was bound to take two by the first file, so the new link follows it there.
    EXPECT_EQ(data.motions.Find(30), two);
    EXPECT_TRUE(data.sources.empty()) << "each file replaces the source list";
}

// Three boxes in list 2 only, so both list ends stay at 0; the point checks that only 16 bits of
// each coordinate are kept.
TEST(Take2DFileTest, BoxesAndAngles) {
    TakeKeyFrameSpec frame = Frame(1);
    frame.boxes[2] = {{0, 0, 9, 19, 0}, {0, 0, 9, 19, 90}, {-3, 4, 2, 4, 0}};
    frame.points = {{70000, -70000}};
    AnimationData2D data;
    ASSERT_TRUE(Read(File({Motion(1, {frame})}), data));
    const KeyFrame2D& k = data.takes[0]->keyFrames[0];
    ASSERT_EQ(k.boxCount, 3);
    EXPECT_EQ(k.boxEnd1, 0);
    EXPECT_EQ(k.boxEnd2, 0);
    const KeyFrameBox& plain = k.boxes[0];
    EXPECT_FLOAT_EQ(plain.origin[0], 5);
    EXPECT_FLOAT_EQ(plain.origin[1], 10);
    // Half extents are (9 - 0 + 1) / 2 = 5 and (19 - 0 + 1) / 2 = 10, and the depth is 1.
    EXPECT_FLOAT_EQ(plain.halfExtents[0], 5);
    EXPECT_FLOAT_EQ(plain.halfExtents[1], 10);
    EXPECT_FLOAT_EQ(plain.halfExtents[2], 1);
    EXPECT_FLOAT_EQ(plain.rotation[0][0], 1);
    EXPECT_FLOAT_EQ(plain.rotation[0][1], 0);
    // 90 degrees turn the whole box about the key frame's origin.
    const KeyFrameBox& turned = k.boxes[1];
    // The centre (5, 10) turned a quarter becomes (-10, 5).
    EXPECT_NEAR(turned.origin[0], -10, 1e-5);
    EXPECT_NEAR(turned.origin[1], 5, 1e-5);
    EXPECT_NEAR(turned.rotation[0][0], 0, 1e-6);
    EXPECT_NEAR(turned.rotation[0][1], -1, 1e-6);
    EXPECT_NEAR(turned.rotation[1][0], 1, 1e-6);
    EXPECT_FLOAT_EQ(turned.halfExtents[0], 5) << "half extents unchanged";
    EXPECT_FLOAT_EQ(turned.halfExtents[1], 10);
    // Corners -3..2 and 4..4 give centre x (-3 + 2 + 1) / 2 = 0 and half height (4 - 4 + 1) / 2 =
    // 0.5, so a box one row high still has half a unit.
    EXPECT_FLOAT_EQ(k.boxes[2].origin[0], 0);
    EXPECT_FLOAT_EQ(k.boxes[2].halfExtents[1], 0.5f);
    ASSERT_EQ(k.pointCount, 1);
    EXPECT_EQ(k.points[0].x, static_cast<std::int16_t>(70000 & 0xFFFF)) << "the low 16 bits";
    EXPECT_EQ(k.points[0].y, static_cast<std::int16_t>(-70000 & 0xFFFF));
}

// Eight layer slots mixing colour modes, blend codes, scale and rotation, unusual kinds and an
// empty slot.
TEST(Take2DFileTest, LayerColoursBlendsAndMatrices) {
    TakeLayerSpec full = Sprite();
    full.mode = 2;
    // Bytes in the order a, r, g, b: 0x80 alpha, full red, no green, 0x40 blue.
    full.argb = {0x80, 0xFF, 0x00, 0x40};
    full.blend = 3;
    // Scales are in hundredths: 200 is 2 and 50 is 0.5, as the full layer's transform check shows.
    full.scaleX = 200;
    full.scaleY = 50;
    full.rotation = {0, 0, 90};
    TakeLayerSpec plain = Sprite();
    plain.mode = 1;
    TakeLayerSpec doubled = Sprite();
    doubled.mode = 0;
    // Same as full, but with blend code 7, outside the known codes.
    TakeLayerSpec odd = full;
    odd.blend = 7;
    TakeLayerSpec skewed = Sprite();
    // Kind 3 has no layer kind of its own: it reads back as a sprite with shifted vertices.
    skewed.kind = 3;
    skewed.kindFields = {4, 2};
    TakeLayerSpec cylinder = Sprite();
    cylinder.kind = 2;
    cylinder.kindFields = {3, 5, 7, 4};
    TakeLayerSpec unknown = Sprite();
    unknown.kind = 9;
    TakeLayerSpec none;
    none.type = 2;
    AnimationData2D data;
    ASSERT_TRUE(Read(File({Motion(1, {Frame(1, {full, plain, none, doubled, odd, unknown, skewed, cylinder})})}), data));
    const KeyFrame2D& k = data.takes[0]->keyFrames[0];
    ASSERT_EQ(k.layerCount, 6) << "slots without a record or of an unknown kind are left out";

    // Each channel is divided by 255: 0x40 / 255 = 0.2509804 and 0x80 / 255 = 0.5019608.
    const ZQ4::VECTOR4& c = *k.layers[0]->Colour();
    EXPECT_FLOAT_EQ(c.x, 1.0f);
    EXPECT_FLOAT_EQ(c.y, 0.0f);
    EXPECT_NEAR(c.z, 0.2509804f, 1e-6);
    EXPECT_NEAR(c.w, 0.5019608f, 1e-6);
    // Blend code 3 reads back as mode 4; the default code and any code outside 0 to 4 read back as
    // 1.
    EXPECT_EQ(k.layers[0]->GetPrimitive()->GetBlendMode(), 4) << "blend code 3";
    EXPECT_EQ(k.layers[3]->GetPrimitive()->GetBlendMode(), 1) << "a code outside 0-4";
    EXPECT_EQ(k.layers[1]->GetPrimitive()->GetBlendMode(), 1);
    EXPECT_FLOAT_EQ(k.layers[1]->Colour()->w, 1.0f) << "white unless the mode is full";

    // Maps a point through the layer primitive's transform, with z = 0.
    auto transformed = [&](int layer, float x, float y) {
        return ZQ4::Vec3TransformCoord({x, y, 0}, *k.layers[layer]->GetPrimitive()->GetTransform());
    };
    // Plain: only moved by the anchor (3, 5). Doubled: scaled by 2, then moved.
    ZQ4::VECTOR3 p = transformed(1, 10, 10);
    EXPECT_FLOAT_EQ(p.x, 7);
    EXPECT_FLOAT_EQ(p.y, 5);
    // 2 x 10 - 3 = 17 and 2 x 10 - 5 = 15.
    p = transformed(2, 10, 10);
    EXPECT_FLOAT_EQ(p.x, 17);
    EXPECT_FLOAT_EQ(p.y, 15);
    // Full: the anchor to the origin, then scaled (2, 0.5) and turned a quarter about it.
    p = transformed(0, 4, 5);  // one unit right of the anchor
    // (1, 0) is scaled to (2, 0), then turned a quarter to (0, 2).
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.y, 2, 1e-5);
    // Index 4 is the skewed layer, because dropping none and unknown shifted the later slots down.
    EXPECT_EQ(k.layers[4]->Kind(), kSpriteLayer);
    auto& skewedSprite = static_cast<SpriteLayerData*>(k.layers[4])->Get();
    EXPECT_FLOAT_EQ(skewedSprite.GetVertices()[0].x, -2);
    EXPECT_EQ(k.layers[5]->Kind(), kCylinderLayer);
}

// A motion in the source list gives every layer a source; other motions get sources only from a
// composite layer on; and a next take starts without any.
TEST(Take2DFileTest, SourcesAndCompositeLayers) {
    TakeLayerSpec composite = Sprite();
    composite.selector = 3;  // source function 1
    TakeFileSpec spec = File({Motion(5, {Frame(1, {Sprite(), Sprite()})}), Motion(6, {Frame(1, {Sprite(), composite,
                                                                                                 Sprite()})}),
                              Next({Frame(1, {Sprite()})})});
    // Motion 5 is listed; the second entry is marked false.
    spec.sources = {{true, 5}, {false, 0}};
    AnimationData2D data;
    ASSERT_TRUE(Read(spec, data));
    const KeyFrame2D& listed = data.motions.Find(5)->keyFrames[0];
    EXPECT_NE(listed.layers[1]->GetSource(), nullptr) << "a listed motion: every layer";
    const KeyFrame2D& other = data.motions.Find(6)->keyFrames[0];
    EXPECT_EQ(other.layers[0]->GetSource(), nullptr);
    ASSERT_EQ(other.layers[1]->Kind(), kCompositeSpriteLayer);
    const LayerSource* source = other.layers[1]->GetSource();
    ASSERT_NE(source, nullptr) << "a composite layer always";
    // The composite's source takes its u and height from the sprite rect, 8 and 8.
    EXPECT_FLOAT_EQ(source->u, 8);
    EXPECT_FLOAT_EQ(source->height, 8);
    EXPECT_NE(source->texture, nullptr);
    EXPECT_NE(other.layers[2]->GetSource(), nullptr) << "the layers after a composite";
    EXPECT_EQ(data.motions.Find(6)->next->keyFrames[0].layers[0]->GetSource(), nullptr) << "a next take starts off";

    const CompositeSprite& sprite = static_cast<CompositeSpriteLayerData*>(other.layers[1])->Get();
    // Selector 3 in the file reads back as selector 2 with source index 1.
    EXPECT_EQ(sprite.GetSelector(), 2);
    EXPECT_EQ(sprite.GetSourceIndex(), 1);
    // Read appends into data from a temporary set, so the pointer must refer to data's list and
    // not to the temporary one.
    EXPECT_EQ(sprite.GetSourceList(), &data.sourceFunctions) << "the set's list after the append";
}

// The demo's readable description, through the writer, back through the reader.
TEST(Take2DFileTest, JsonDescriptionReadsBack) {
    // Motion 7 has one five-unit key frame with a scaled, coloured sprite and a cylinder record
    // given a composite index, plus a turned box in list 1 and one point.
    const char* json = R"({"sources": [7], "textures": [{"name": "a.png"}],
      "entries": [{"motion": 7, "take": {"loop": false, "values": [3, 4], "keyframes": [
        {"duration": 5, "layers": [{"rect": [0, 0, 8, 8], "anchor": [4, 4], "colour": [255, 0, 64, 128],
                                    "blend": 2, "scale": [200, 200]},
                                   {"kind": "cylinder", "cylinder": [3, 5, 7, 6], "composite": 0}],
         "boxes": [[], [[0, 0, 9, 19, 90]]], "points": [[2, 3]]}]}}]})";
    TakeFileSpec spec;
    std::string error;
    // The JSON becomes the same kind of spec the other tests build by hand, which then goes
    // through the writer and the reader.
    ASSERT_TRUE(qvtools::TakeFileFromJson(json, spec, error)) << error;
    AnimationData2D data;
    ASSERT_TRUE(Read(spec, data));
    const Actor2DTakeData& take = *data.motions.Find(7);
    EXPECT_EQ(take.loop, 0);
    EXPECT_EQ(take.values[1], 4);
    // Duration 5 gives 5 x 100 = 500.
    EXPECT_EQ(take.length, 500u);
    const KeyFrame2D& k = take.keyFrames[0];
    ASSERT_EQ(k.layerCount, 2);
    // JSON blend 2 reads back as mode 3.
    EXPECT_EQ(k.layers[0]->GetPrimitive()->GetBlendMode(), 3);
    EXPECT_NEAR(k.layers[0]->Colour()->w, 128 / 255.0f, 1e-6);
    // With a composite index, the cylinder record reads back as a composite sprite and not as a
    // cylinder.
    EXPECT_EQ(k.layers[1]->Kind(), kCompositeSpriteLayer);
    EXPECT_EQ(k.boxEnd1, 0);
    EXPECT_EQ(k.boxEnd2, 1);
    // The box 0..9 by 0..19 turned 90 degrees moves its centre from (5, 10) to (-10, 5).
    EXPECT_NEAR(k.boxes[0].origin[0], -10, 1e-5);
    EXPECT_EQ(k.points[0].y, 3);
}

// Every prefix of a valid file, and each bad value the reader must refuse.
TEST(Take2DFileTest, MalformedFilesAreRefused) {
    // A good file using every optional part: a ring, an angled box, a point, a source, a next
    // take, a link and an embedded texture.
    TakeLayerSpec ring = Sprite();
    ring.kind = 1;
    ring.kindFields = {1, 2, 3};
    TakeKeyFrameSpec frame = Frame(2, {Sprite(), ring});
    frame.boxes[1] = {{0, 0, 4, 4, 30}};
    frame.points = {{1, 1}};
    TakeFileSpec good = File({Motion(1, {frame}), Next(), Link(2, 1)});
    good.sources = {{true, 1}};
    TakeTextureSpec embedded;
    // This is textures[1]; the cases below edit textures[0]'s name and textures[1]'s bytes.
    embedded.kind = 7;
    const std::uint8_t pixels[4] = {};
    embedded.embedded = qvtools::WriteZQBM(8, 2, 2, 2, pixels);
    good.textures.push_back(embedded);
    const qvtools::Bytes bytes = qvtools::WriteTakeFile(good);
    {
        AnimationData2D data;
        RecordingTextures textures;
        ASSERT_TRUE(ReadTakeFile(bytes, "take.bin", nullptr, data, &textures));
    }
    // Each strict prefix, from empty to one byte short, must be refused.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        AnimationData2D data;
        RecordingTextures textures;
        EXPECT_FALSE(ReadTakeFile(std::span(bytes.data(), n), "take.bin", nullptr, data, &textures))
            << "cut at " << n;
    }

    // Each case edits its own copy of the good spec in one place.
    struct Case {
        const char* what;
        std::function<void(TakeFileSpec&)> edit;
    } cases[] = {
        {"version 9", [](TakeFileSpec& f) { f.version = 9; }},
        {"texture index beyond the list", [](TakeFileSpec& f) { f.entries[0].take.keyFrames[0].layers[0].texture = 2; }},
        {"composite source beyond the source list",
         [](TakeFileSpec& f) { f.entries[0].take.keyFrames[0].layers[0].selector = 3; }},
        {"key frame count above 255", [](TakeFileSpec& f) { f.entries[0].take.declaredKeyFrameCount = 256; }},
        {"next take before any take", [](TakeFileSpec& f) { std::swap(f.entries[0], f.entries[1]); }},
        {"box lists beyond the box count", [](TakeFileSpec& f) { f.entries[0].take.keyFrames[0].declaredBoxCount = 0; }},
        {"texture name that does not fit", [](TakeFileSpec& f) { f.textures[0].name = std::string(300, 'a'); }},
        {"embedded image without its magic", [](TakeFileSpec& f) { f.textures[1].embedded[0] = 'X'; }},
        {"embedded image longer than the file",
         [](TakeFileSpec& f) { f.textures[1].embedded[21] = 0x7F; }},
    };
    for (const Case& c : cases) {
        TakeFileSpec spec = good;
        c.edit(spec);
        AnimationData2D data;
        RecordingTextures textures;
        EXPECT_FALSE(ReadTakeFile(qvtools::WriteTakeFile(spec), "take.bin", nullptr, data, &textures)) << c.what;
    }

    // Not malformed: an old name field without its NUL is read to 127 characters, and an
    // embedded image that does not decode leaves its texture empty.
    TakeFileSpec old = good;
    old.version = 11;
    old.textures.resize(1);
    // 128 characters fill the whole field and leave no room for a NUL, so the name is read to 127.
    old.textures[0].name = std::string(128, 'n');
    for (auto& e : old.entries)
        for (auto& k : e.take.keyFrames) {
            k.layers.resize(1);
            k.boxes[1].clear();
        }
    RecordingTextures textures;
    AnimationData2D data;
    ASSERT_TRUE(ReadTakeFile(qvtools::WriteTakeFile(old), "take.bin", nullptr, data, &textures));
    EXPECT_EQ(textures.files.at(0), "take.bin/" + std::string(127, 'n')) << "no folder: the whole path";
    // A backslash folder; 0x5C as the second byte of a double-byte character separates nothing.
    RecordingTextures sjis;
    AnimationData2D again;
    ASSERT_TRUE(ReadTakeFile(qvtools::WriteTakeFile(old), "anime\\\x95\\take.bin", nullptr, again, &sjis));
    // The folder part ends at the last backslash that separates, and it comes back with a forward
    // slash.
    EXPECT_EQ(sjis.files.at(0), "anime/" + std::string(127, 'n'));

    TakeFileSpec broken = good;
    broken.textures[1].embedded.back() ^= 0xFF;  // the zlib check fails
    RecordingTextures none;
    AnimationData2D still;
    ASSERT_TRUE(ReadTakeFile(qvtools::WriteTakeFile(broken), "take.bin", nullptr, still, &none));
    // The read still succeeds, but no FromImage call is made for the image that fails its check.
    EXPECT_TRUE(none.images.empty());
}

// Loads from disk: a region cut from a real BMP, then refused loads that must not touch the set,
// then a second good load that adds to it.
TEST(Take2DFileTest, LoadReadsFilesAndRefusalLeavesTheSetUnchanged) {
    qvtest::TempDir dir;
    TakeFileSpec spec = File({Motion(1)});
    TakeTextureSpec region;
    region.kind = 4;
    region.name = "sheet.bmp";
    region.region = {10, 12, 20, 1};  // clamped to the 16 x 16 image: 6 x 3 from (10, 12)
    TakeTextureSpec outside = region;
    outside.region = {16, 0, 4, 4};  // starts beyond the image: no texture
    spec.textures = {region, outside};
    // Layer 0 uses the clamped region, and layer 1 the region outside the image.
    spec.entries[0].take.keyFrames[0].layers = {Sprite(0), Sprite(1)};
    const qvtools::Bytes take = qvtools::WriteTakeFile(spec);
    dir.Write("anime/take.bin", std::string(take.begin(), take.end()));
    qvtools::BmpSpec bmp;
    bmp.width = bmp.height = 16;
    // 16 x 16 pixels at 3 bytes each, all 0x40.
    bmp.pixels.assign(16 * 16 * 3, 0x40);
    const qvtools::Bytes image = qvtools::WriteBMP(bmp);
    dir.Write("anime/sheet.bmp", std::string(image.begin(), image.end()));

    AnimationData2D set;
    RecordingTextures textures;
    ASSERT_TRUE(LoadTakeFile(dir.Path("anime/take.bin").c_str(), nullptr, set, &textures));
    ASSERT_EQ(textures.images.size(), 1u);
    // Only the clamped region reached FromImage; the outside one made no call.
    EXPECT_EQ(textures.images[0], (std::array<std::uint32_t, 4>{10, 12, 6, 3}));
    const KeyFrame2D& k = set.takes[0]->keyFrames[0];
    // Layer 1 has a texture slot, but it holds null.
    EXPECT_EQ(*static_cast<SpriteLayerData*>(k.layers[1])->Get().GetTexture(), nullptr);

    // A second, malformed file: the set keeps exactly what it had.
    qvtools::Bytes bad = take;
    // Three bytes short, a strict prefix, which the reader refuses.
    bad.resize(bad.size() - 3);
    dir.Write("anime/bad.bin", std::string(bad.begin(), bad.end()));
    // A marker value: a refused load must leave the source list alone, unlike a good load, which
    // replaces it.
    set.sources = {42};
    EXPECT_FALSE(LoadTakeFile(dir.Path("anime/bad.bin").c_str(), nullptr, set, &textures));
    EXPECT_FALSE(LoadTakeFile(dir.Path("anime/missing.bin").c_str(), nullptr, set, &textures));
    // Takes and layers are still only those of the first load.
    EXPECT_EQ(set.takes.size(), 1u);
    EXPECT_EQ(set.layers.size(), 2u);
    EXPECT_EQ(set.sources, std::vector<std::uint32_t>{42});
    ASSERT_TRUE(LoadTakeFile(dir.Path("anime/take.bin").c_str(), nullptr, set, &textures));
    EXPECT_EQ(set.takes.size(), 2u) << "a second load adds";
    // The later load's take wins id 1.
    EXPECT_EQ(set.motions.Find(1), set.takes[1].get());
}

// An image the take file names that gives no texture: the load still succeeds, and the log names
// the image and the take file.
TEST(Take2DFileTest, AnImageThatGivesNoTextureIsNamedInTheLog) {
    qvtest::TempDir dir;
    qvtools::BmpSpec bmp;
    bmp.width = bmp.height = 16;
    bmp.pixels.assign(16 * 16 * 3, 0x40);
    const qvtools::Bytes image = qvtools::WriteBMP(bmp);
    dir.Write("anime/sheet.bmp", std::string(image.begin(), image.end()));
    // Textures of the files that are there (a device would make them the same way).
    struct FileTextures : RecordingTextures {
        // Only existing paths reach the recording loader; any other path gives null.
        std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string& path, const ZQ4::Palette* p) override {
            return std::filesystem::exists(path) ? RecordingTextures::FromFile(path, p) : nullptr;
        }
    };
    TakeTextureSpec missing;
    missing.name = "body.png";
    TakeTextureSpec present;
    present.name = "sheet.bmp";
    TakeTextureSpec outside = present;
    outside.kind = 4;
    outside.region = {16, 0, 4, 4};
    TakeTextureSpec undecodable;
    undecodable.kind = 1;
    // The magic alone, padded with zeros to the header size, so a header is present but no image
    // decodes.
    undecodable.embedded = qvtools::Bytes{'Z', 'Q', 'B', 'M'};
    undecodable.embedded.resize(ZQ4::kZQBMHeaderSize, 0);
    const struct {
        TakeTextureSpec texture;
        const char* logged;  // null: nothing
    } cases[] = {
        {missing, "image \"DIR/anime/body.png\" is missing (not in the packages); its layers draw nothing"},
        {outside, "image \"DIR/anime/sheet.bmp\" gives no texture"},
        {undecodable, "an embedded image does not decode"},
        {present, nullptr},
    };
    // The line is a mistake in the game's data: written without --log too, once however often the
    // take file is loaded.
    for (const auto& c : cases) {
        for (bool logOn : {true, false}) {
            SCOPED_TRACE(logOn ? "with the log" : "without the log");
            TakeFileSpec spec = File({Motion(1)});
            // Only this case's texture is in the file, so any log line comes from it.
            spec.textures = {c.texture};
            const qvtools::Bytes take = qvtools::WriteTakeFile(spec);
            dir.Write("anime/take.bin", std::string(take.begin(), take.end()));
            const std::string takePath = dir.Path("anime/take.bin");
            // The same single line is expected whether logOn is true or false.
            qvtest::LogCapture log(logOn);
            // Two loads into two fresh sets, yet only one line is expected.
            for (int load = 0; load < 2; ++load) {
                AnimationData2D set;
                FileTextures textures;
                ASSERT_TRUE(LoadTakeFile(takePath.c_str(), nullptr, set, &textures))
                    << "the load's result stays true";
            }
            if (c.logged == nullptr) {
                EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
                continue;
            }
            std::string expected = c.logged;
            const std::size_t at = expected.find("DIR/");
            // DIR/ in the expected text is replaced by dir.Path("").
            if (at != std::string::npos) expected.replace(at, 4, dir.Path(""));
            ASSERT_EQ(log.Lines().size(), 1u) << expected;
            // rfind at position 0 returns 0 only when the line starts with the take-file prefix.
            EXPECT_EQ(log.Lines()[0].rfind("take file \"" + takePath + "\": ", 0), 0u) << log.Lines()[0];
            EXPECT_NE(log.Lines()[0].find(expected), std::string::npos) << log.Lines()[0] << "\n" << expected;
        }
    }
}

}  // namespace
}  // namespace Varnok
