// The take-file reader.
#include "engine/scene/take_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/scene/layer_kinds.h"
#include "framework/byte_source.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/image_decoder.h"
#include "framework/load_log.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/zqbm.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace Varnok {

namespace {

// A bounded little-endian cursor. A read past the end yields 0 and marks the cursor failed; the
// reader tests Failed() before it trusts what it read.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }
    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return bytes_.size() - pos_; }

    // Null (and failed) when fewer than n bytes remain.
    const std::uint8_t* Take(std::size_t n) {
        // Once failed, every later Take fails too, so a run of reads can be checked with a single
        // Failed() at its end.
        if (failed_ || n > Remaining()) {
            failed_ = true;
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::uint8_t U8() {
        const std::uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t U16() {
        const std::uint8_t* p = Take(2);
        return p ? ZQ4::LoadU16(p) : 0;
    }
    // The same two bytes reinterpreted: 0xFFFF reads as -1.
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32() {
        const std::uint8_t* p = Take(4);
        return p ? ZQ4::LoadU32(p) : 0;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Entry ids reserved for link entries and continuation takes; ReadEntry tests them before treating
// an id as a motion id.
constexpr std::uint32_t kLinkEntry = 0xFFFFFFFF;
constexpr std::uint32_t kNextTakeEntry = 0xFFFFFFFE;
constexpr std::uint8_t kNoLayerRecord = 2;
// Before version 12 each texture name sits in a fixed field of this many bytes.
constexpr std::size_t kOldNameField = 128;
// Size of each record counted by the skipped-record count in Read; their bytes are passed over
// unread.
constexpr std::size_t kSkippedRecord = 128;

// Record kinds of a layer (version 15 on).
enum RecordKind : std::uint8_t { kRecordSprite = 0, kRecordRing = 1, kRecordCylinder = 2, kRecordSkewed = 3 };

// One layer's fields as ReadRecord decodes them; blend holds the mapped blend mode rather than the
// file's code, and fields a record lacks stay 0.
struct LayerRecord {
    std::uint32_t texture;
    std::uint8_t kind;
    std::int16_t u, v, w, h;
    std::int16_t kindFields[4];  // ring: inner, outer, segments; cylinder: bottom, top, height, segments;
                                 // skewed: skew x, skew y
    std::int16_t ox, oy;
    std::uint8_t mode;
    std::int32_t blend;
    std::uint8_t colour[4];  // alpha, red, green, blue
    std::int16_t scale[2];
    std::int16_t rotation[3];
    std::uint8_t selector;
    std::uint8_t flags;
};

constexpr float kRadiansPerDegree = ZQ4::kPi / 180.0f;

// Mode 0 doubles x and y; mode 2 scales by percent (150 gives 1.5) and rotates by Euler degrees
// about the pivot (ox, oy); other modes keep the identity. Every mode then ends with the shift by
// (-ox, -oy) that puts the pivot at the origin.
ZQ4::MATRIX LayerMatrix(const LayerRecord& r) {
    const float ox = r.ox, oy = r.oy;
    ZQ4::MATRIX m = ZQ4::MATRIX::Identity();
    if (r.mode == 0) {
        m = ZQ4::MatrixScaling(2, 2, 1);
    } else if (r.mode == 2) {
        const ZQ4::QUATERNION q = ZQ4::QuaternionFromEuler(
            r.rotation[0] * kRadiansPerDegree, r.rotation[1] * kRadiansPerDegree, r.rotation[2] * kRadiansPerDegree);
        m = ZQ4::MatrixTranslation(-ox, -oy, 0) * ZQ4::MatrixScaling(r.scale[0] * 0.01f, r.scale[1] * 0.01f, 1) *
            ZQ4::MatrixRotationQuaternion(q) * ZQ4::MatrixTranslation(ox, oy, 0);
    }
    return m * ZQ4::MatrixTranslation(-ox, -oy, 0);
}

// A box from its corners, rotated by angle degrees about the key frame's origin.
KeyFrameBox MakeBox(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int16_t angle) {
    KeyFrameBox box{};
    // Corners are inclusive and the 64-bit sums cannot overflow: x0 = 0, x1 = 9 give centre 5 and
    // half extent 5.
    const float cx = static_cast<float>(std::int64_t{x0} + x1 + 1) * 0.5f;
    const float cy = static_cast<float>(std::int64_t{y0} + y1 + 1) * 0.5f;
    box.halfExtents[0] = static_cast<float>(std::int64_t{x1} - x0 + 1) * 0.5f;
    box.halfExtents[1] = static_cast<float>(std::int64_t{y1} - y0 + 1) * 0.5f;
    box.halfExtents[2] = 1.0f;
    float r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (angle != 0) {
        // The rotation matrix of the quaternion of half-angle a/2 about Z.
        const float half = angle * (ZQ4::kPi / 360.0f);
        const float z = std::sin(half), w = std::cos(half);
        // s is 2, so zz = 2 sin^2(a/2) makes 1 - zz = cos a and wz = sin a, the plain 2D rotation;
        // 90 degrees gives rows (0, -1) and (1, 0).
        const float s = 2.0f / (z * z + w * w);
        const float zz = z * z * s, wz = w * z * s;
        r[0][0] = 1 - zz;
        r[0][1] = -wz;
        r[1][0] = wz;
        r[1][1] = 1 - zz;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) box.rotation[i][j] = r[i][j];
    // The box centre is carried through the same rotation, so a rotated box turns about the key
    // frame's origin rather than its own centre.
    box.origin[0] = r[0][0] * cx + r[0][1] * cy;
    box.origin[1] = r[1][0] * cx + r[1][1] * cy;
    return box;
}

// Blend codes 0-4 of mode 2 give blend modes 1-5; any other code the alpha blend.
std::int32_t BlendFromCode(std::int32_t code) {
    // Code 2 gives blend mode 3; code -1 or 5 gives the alpha blend.
    return code >= 0 && code <= 4 ? code + 1 : ZQ4::kBlendAlpha;
}

// Walks one take file front to back with a single cursor; the texture list, the current take and
// the source switch carry across entries, so entries are only meaningful in file order.
class TakeReader {
public:
    TakeReader(std::span<const std::uint8_t> file, const std::string& path, const ZQ4::Palette* palette,
               AnimationData2D& out, TakeTextureLoader& textures)
        : in_(file), file_(file), path_(path), palette_(palette), out_(out), textures_(textures) {}

    bool Read() {
        version_ = in_.U8();
        // A file too short for its version byte, or older than the oldest readable version, fails
        // at once.
        if (in_.Failed() || version_ < kMinTakeFileVersion) return false;
        if (!ReadSources() || !ReadTextures()) return false;
        const std::uint16_t skipped = in_.U16();
        // Skipped records are passed over by size alone; a count beyond the file fails the cursor,
        // which the checks that follow catch.
        in_.Take(std::size_t{skipped} * kSkippedRecord);
        const std::uint32_t entries = in_.U32();
        for (std::uint32_t i = 0; i < entries && !in_.Failed(); ++i) {
            if (!ReadEntry()) return false;
        }
        if (in_.Failed()) return false;
        // Only a fully read file returns true; anything written to out_ before a failure is
        // dropped by LoadTakeFile, which appends only on success.
        out_.layers.shrink_to_fit();
        return true;
    }

private:
    bool ReadSources() {
        const std::uint8_t count = in_.U8();
        // Absent sources keep kNoSource, so a source's index in the file stays its index in
        // out_.sources.
        out_.sources.assign(count, kNoSource);
        referenced_.clear();
        for (std::uint8_t i = 0; i < count; ++i) {
            const std::uint8_t present = in_.U8();
            const std::uint32_t id = in_.U32();
            if (present != 0) {
                out_.sources[i] = id;
                // Ids of present sources are remembered; a take whose id is among them has its
                // layers carry source data.
                referenced_.push_back(id);
            }
        }
        // One source function per source slot; composite layers index this with selector - 2,
        // which ReadLayer bounds-checks.
        out_.sourceFunctions.assign(count, SourceFunction{});
        return !in_.Failed();
    }

    // The folder prefix of texture paths: up to the last '/', else the last '\\' that is not the
    // second byte of a double-byte character, else the whole path.
    std::string Folder() const {
        std::size_t slash = std::string::npos, backslash = std::string::npos;
        for (std::size_t i = 0; i < path_.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(path_[i]);
            // The byte after a lead byte is skipped, so a trail byte equal to a backslash is never
            // taken as a separator.
            if (platform::text::IsLeadByte(c)) {
                ++i;
            } else if (c == '/') {
                slash = i;
            } else if (c == '\\') {
                backslash = i;
            }
        }
        // A '/' anywhere wins over any backslash: for a\b/c.tak the folder is a\b.
        const std::size_t cut = slash != std::string::npos ? slash : backslash;
        return cut == std::string::npos ? path_ : path_.substr(0, cut);
    }

    bool TexturePath(std::string name, std::string& out) const {
        name.resize(std::strlen(name.c_str()));  // a name ends at its first NUL
        out = Folder() + "/" + name;
        // A path at or over the limit fails the texture and with it the whole load.
        return out.size() < kTakeTexturePathLimit;
    }

    bool ReadTextures() {
        const std::uint16_t count = in_.U16();
        // A texture that gives nothing stays null in its place, so later indices used by layer
        // records do not shift.
        textureList_.assign(count, nullptr);
        for (std::uint16_t i = 0; i < count; ++i) {
            if (!ReadTexture(textureList_[i])) return false;
        }
        return !in_.Failed();
    }

    bool ReadName(std::string& name) {
        const std::uint32_t length = in_.U32();
        // A length beyond the remaining bytes fails the Take, so a corrupt length cannot read past
        // the file.
        const std::uint8_t* p = in_.Take(length);
        if (!p) return false;
        name.assign(reinterpret_cast<const char*>(p), length);
        return true;
    }

    bool ReadTexture(std::shared_ptr<ZQ4::D3D9Texture>& texture) {
        std::string name, path;
        if (version_ < 12) {
            const std::uint8_t* p = in_.Take(kOldNameField);
            if (!p) return false;
            const char* text = reinterpret_cast<const char*>(p);
            // The name stops at the first NUL or after 127 bytes, whichever comes first.
            name.assign(text, strnlen(text, kOldNameField - 1));
            if (!TexturePath(name, path)) return false;
            texture = textures_.FromFile(path, palette_);
            if (!texture) ReportNoTexture(path);
            return true;
        }
        const std::uint8_t kind = in_.U8();
        // Kind 0 names a whole image file, kind 4 a region of one given as x, y, w, h; every other
        // kind is read as an embedded image.
        if (kind == 0 || kind == 4) {
            if (!ReadName(name)) return false;
            std::uint32_t region[4] = {};
            if (kind == 4)
                for (std::uint32_t& value : region) value = in_.U32();
            // Tested before the region is used, since a short read leaves zeros in it.
            if (in_.Failed() || !TexturePath(name, path)) return false;
            texture = kind == 0 ? textures_.FromFile(path, palette_)
                                : textures_.FromRegion(path, region[0], region[1], region[2], region[3], palette_);
            if (!texture) ReportNoTexture(path);
            return true;
        }
        // An embedded "ZQBM" image: its header says how far it reaches, so a picture that does not
        // decode only leaves its slot empty.
        const std::size_t start = in_.Position();
        const std::uint8_t* header = in_.Take(ZQ4::kZQBMHeaderSize);
        // Without the signature the image's extent is unknown, so the whole load fails.
        if (!header || std::memcmp(header, "ZQBM", 4) != 0) return false;
        const std::uint32_t packed = ZQ4::LoadU32(header + 18);
        // The header's length field gives the packed byte count; taking it moves the cursor past
        // the image whether or not the image decodes.
        if (!in_.Take(packed)) return false;
        // The decoder gets header and packed bytes as one span of the file, starting at the saved
        // position.
        ZQ4::MemorySource image(file_.subspan(start, ZQ4::kZQBMHeaderSize + packed));
        ZQ4::BitmapImage decoded;
        if (ZQ4::ReadZQBM(decoded, image)) texture = textures_.FromImage(decoded, palette_);
        if (!texture) ReportNoTexture({});
        return true;
    }

    // The load still succeeds without an image, and its layers draw nothing: the line names the
    // image and the take file that refers to it, for the game maker to fix.
    void ReportNoTexture(const std::string& image) const {
        auto utf8 = [](const std::string& cp932) { return platform::text::Cp932ToUtf8OrAsIs(cp932); };
        std::string what;
        if (image.empty()) {
            what = "an embedded image does not decode";
        } else {
            // Opening the image again tells a missing file apart from one that exists but gave no
            // texture.
            ZQ4::PackageReader probe;
            what = "image \"" + utf8(image) + "\" " +
                   (probe.Open(image.c_str()) ? "gives no texture (refused, or its region lies outside it)"
                                              : "is missing (not in the packages)");
        }
        platform::log::WriteDataMistake("take file \"%s\": %s; its layers draw nothing", utf8(path_).c_str(),
                                        what.c_str());
    }

    bool ReadEntry() {
        // The entry's first byte is not used.
        in_.U8();
        const std::uint32_t id = in_.U32();
        if (in_.Failed()) return false;
        if (id == kLinkEntry) {
            const std::uint32_t alias = in_.U32();
            const std::uint32_t target = in_.U32();
            // A link entry records an alias-to-target pair and makes no take.
            out_.links.push_back({alias, target});
            return !in_.Failed();
        }
        Actor2DTakeData* take = out_.NewTake();
        if (id == kNextTakeEntry) {
            // A continuation chains onto the preceding take; as the first entry it fails the load.
            if (current_ == nullptr) return false;
            current_->next = take;
            take->previous = current_;
            // A continuation starts with the source switch off, while a new motion id turns it on
            // only when that id is a referenced source.
            sourceSwitch_ = false;
        } else {
            out_.motions.Insert(id, take);
            sourceSwitch_ = std::find(referenced_.begin(), referenced_.end(), id) != referenced_.end();
        }
        current_ = take;
        return ReadTake(*take);
    }

    bool ReadTake(Actor2DTakeData& take) {
        take.values[0] = in_.U16();
        take.values[1] = in_.U16();
        take.loop = in_.U8();
        in_.U8();
        const std::uint32_t count = in_.U32();
        // Capped at 255 because AllocateKeyFrames takes a byte count.
        if (in_.Failed() || count > 255) return false;
        take.AllocateKeyFrames(static_cast<std::uint8_t>(count));
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!ReadKeyFrame(take, take.keyFrames[i])) return false;
        }
        return true;
    }

    bool ReadKeyFrame(Actor2DTakeData& take, KeyFrame2D& frame) {
        const std::int16_t duration = in_.I16();
        // Durations are scaled by 100 and accumulated, so frame.time marks the frame's end:
        // durations 3 then 5 give times 300 and 800.
        take.length += static_cast<std::uint32_t>(duration * 100);
        frame.time = take.length;
        const std::uint8_t slots = in_.U8();
        // types points into the file buffer and is used only within this call.
        const std::uint8_t* types = in_.Take(slots);
        in_.U8();
        if (in_.Failed()) return false;
        // Slots without a record (type 2) or of an unknown kind hold no layer and are left out.
        std::vector<IAnimationLayer*> made;
        made.reserve(slots);
        for (std::uint8_t i = 0; i < slots; ++i) {
            // Type-2 slots have no record in the file, so nothing is read for them; every other
            // slot's record is read even when its kind makes no layer.
            if (types[i] == kNoLayerRecord) continue;
            IAnimationLayer* layer = nullptr;
            if (!ReadLayer(layer)) return false;
            if (layer) made.push_back(layer);
        }
        // Only layers actually made are stored, so frame.layers can be shorter than the slot
        // count.
        Actor2DTakeData::AllocateLayers(frame, static_cast<std::uint8_t>(made.size()));
        std::copy(made.begin(), made.end(), frame.layers);

        for (std::uint16_t& value : frame.values) value = in_.U16();
        for (std::uint32_t& flag : frame.flags) flag = in_.U32();
        // Version 14 on carries three angled box lists with a declared total; older files an
        // optional unangled box, two lists and three points.
        return version_ >= 14 ? ReadBoxesAndPoints(frame) : ReadOldBoxesAndPoints(frame);
    }

    bool ReadRecord(LayerRecord& r) {
        // Resetting first leaves zeros in every field the file's version does not carry.
        r = LayerRecord{};
        r.texture = in_.U32();
        r.kind = version_ >= 15 ? in_.U8() : std::uint8_t{kRecordSprite};
        r.u = in_.I16();
        r.v = in_.I16();
        r.w = in_.I16();
        r.h = in_.I16();
        if (version_ >= 15) {
            // Rings carry 3 extra fields, cylinders 4, skewed sprites 2, plain sprites none.
            const int fields = r.kind == kRecordRing ? 3 : r.kind == kRecordCylinder ? 4 : r.kind == kRecordSkewed ? 2 : 0;
            for (int i = 0; i < fields; ++i) r.kindFields[i] = in_.I16();
        }
        r.ox = in_.I16();
        r.oy = in_.I16();
        r.mode = in_.U8();
        r.blend = ZQ4::kBlendAlpha;
        // Only mode 2 carries blend, colour, scale and rotation; other modes get the alpha blend
        // and opaque white.
        if (r.mode == 2) {
            r.blend = BlendFromCode(in_.I16());
            for (std::uint8_t& c : r.colour) c = in_.U8();
            r.scale[0] = in_.I16();
            r.scale[1] = in_.I16();
            for (std::int16_t& a : r.rotation) a = in_.I16();
        } else {
            std::fill(std::begin(r.colour), std::end(r.colour), std::uint8_t{0xFF});
        }
        r.selector = in_.U8();
        r.flags = version_ >= 16 ? in_.U8() : 0;
        return !in_.Failed();
    }

    bool ReadLayer(IAnimationLayer*& result) {
        LayerRecord r;
        if (!ReadRecord(r)) return false;
        // A texture index past the list fails the whole load.
        if (r.texture >= textureList_.size()) return false;
        // Flag bit 0 turns on source data for this layer and each later one of the same take,
        // since sourceSwitch_ stays set until the next entry.
        if (r.flags & 1) sourceSwitch_ = true;
        const std::shared_ptr<ZQ4::D3D9Texture>& texture = textureList_[r.texture];
        const bool composite = r.selector >= 2 && r.selector <= 5;
        // Selectors 2 to 5 pick source functions 0 to 3; one past the file's source count fails
        // the load.
        if (composite && std::size_t{r.selector} - 2 >= out_.sourceFunctions.size()) return false;

        IAnimationLayer* layer = nullptr;
        // Copied after the flag test so this layer follows the switch as it now stands; the
        // composite branch then sets both.
        bool withSource = sourceSwitch_;
        if (composite) {
            CompositeSpriteLayerData* data = CompositeSpriteLayerData::Create();
            layer = out_.AdoptLayer(data);
            CompositeSprite& sprite = data->Get();
            sprite.SetComposition(texture, r.u, r.v, r.w, r.h, 0, 0);
            // Selector 2 becomes composite selector 1 and source function 0.
            sprite.SetSelector(static_cast<std::uint8_t>(r.selector - 1));
            sprite.SetSourceFunction(&out_.sourceFunctions, static_cast<std::uint8_t>(r.selector - 2));
            sourceSwitch_ = true;
            withSource = true;
        } else if (r.kind == kRecordSprite) {
            SpriteLayerData* data = SpriteLayerData::Create();
            layer = out_.AdoptLayer(data);
            data->Get().SetTexture(texture, std::int32_t{r.u}, std::int32_t{r.v}, std::int32_t{r.w}, std::int32_t{r.h});
        } else if (r.kind == kRecordSkewed) {
            SpriteLayerData* data = SpriteLayerData::Create();
            layer = out_.AdoptLayer(data);
            data->Get().SetTextureSkewed(texture, r.u, r.v, r.w, r.h, r.kindFields[0], r.kindFields[1]);
        } else if (r.kind == kRecordRing) {
            RingLayerData* data = RingLayerData::Create();
            layer = out_.AdoptLayer(data);
            data->Get().Setup(texture, r.u, r.v, r.w, r.h, r.kindFields[0], r.kindFields[1], r.kindFields[2]);
        } else if (r.kind == kRecordCylinder) {
            CylinderLayerData* data = CylinderLayerData::Create();
            layer = out_.AdoptLayer(data);
            data->Get().Setup(texture, r.u, r.v, r.w, r.h, r.kindFields[0], r.kindFields[1], r.kindFields[2],
                              r.kindFields[3]);
        } else {
            // The record is already read, so the cursor stays aligned for the next slot.
            return true;  // an unknown kind makes no layer
        }

        ZQ4::Primitive& primitive = *layer->GetPrimitive();
        primitive.SetBlendMode(r.blend);
        // Resetting first makes LayerMatrix the layer's whole transform.
        primitive.ResetTransform();
        // After the transform comes the colour: the file stores alpha first, and the vector takes
        // red, green, blue, alpha, each byte scaled to 0..1.
        primitive.SetTransform(LayerMatrix(r));
        *layer->Colour() = ZQ4::VECTOR4{r.colour[1] / 255.0f, r.colour[2] / 255.0f, r.colour[3] / 255.0f,
                                        r.colour[0] / 255.0f};
        if (withSource) {
            LayerSourcePtr source(LayerSource::Create());
            source->texture = texture;
            source->u = r.u;
            source->v = r.v;
            source->width = r.w;
            source->height = r.h;
            // Ring sources keep the first two kind fields and cylinder sources the first three;
            // the other params stay as LayerSource::Create set them.
            if (r.kind == kRecordRing) {
                source->params[0] = r.kindFields[0];
                source->params[1] = r.kindFields[1];
            } else if (r.kind == kRecordCylinder) {
                for (int i = 0; i < 3; ++i) source->params[i] = r.kindFields[i];
            }
            layer->SetSource(std::move(source));
        }
        result = layer;
        return true;
    }

    // Reads one box list into boxes[first, first + count) of a run of capacity boxes.
    bool ReadBoxList(std::vector<KeyFrameBox>& boxes, bool withAngle) {
        // Appends to boxes, so successive calls build one run; each box is four 32-bit corners
        // plus, with withAngle, a 16-bit angle in degrees.
        const std::uint8_t count = in_.U8();
        for (std::uint8_t i = 0; i < count && !in_.Failed(); ++i) {
            const std::int32_t x0 = in_.I32(), y0 = in_.I32(), x1 = in_.I32(), y1 = in_.I32();
            const std::int16_t angle = withAngle ? in_.I16() : 0;
            boxes.push_back(MakeBox(x0, y0, x1, y1, angle));
        }
        return !in_.Failed();
    }

    bool StoreBoxes(KeyFrame2D& frame, const std::vector<KeyFrameBox>& boxes, std::size_t end1, std::size_t end2) {
        // The count is stored in a byte, so more than 255 boxes fail the load.
        if (boxes.size() > 255) return false;
        Actor2DTakeData::AllocateBoxes(frame, static_cast<std::uint8_t>(boxes.size()));
        std::copy(boxes.begin(), boxes.end(), frame.boxes);
        // end1 and end2 close the first and second lists; the third runs to the end of the run.
        frame.boxEnd1 = static_cast<std::uint8_t>(end1);
        frame.boxEnd2 = static_cast<std::uint8_t>(end2);
        return true;
    }

    bool ReadBoxesAndPoints(KeyFrame2D& frame) {
        const std::uint8_t declared = in_.U8();
        std::vector<KeyFrameBox> boxes;
        boxes.reserve(declared);
        if (!ReadBoxList(boxes, true)) return false;
        const std::size_t end1 = boxes.size();
        if (!ReadBoxList(boxes, true)) return false;
        const std::size_t end2 = boxes.size();
        if (!ReadBoxList(boxes, true)) return false;
        // The declared total bounds the three lists together and only reserves space, so a smaller
        // sum is accepted.
        if (boxes.size() > declared) return false;  // the lists overrun the box count
        if (!StoreBoxes(frame, boxes, end1, end2)) return false;
        const std::uint8_t points = in_.U8();
        return ReadPoints(frame, points);
    }

    bool ReadOldBoxesAndPoints(KeyFrame2D& frame) {
        std::vector<KeyFrameBox> boxes;
        // Before version 14 a flag byte says whether one unangled box forms the first list.
        if (in_.U8() != 0) {
            const std::int32_t x0 = in_.I32(), y0 = in_.I32(), x1 = in_.I32(), y1 = in_.I32();
            boxes.push_back(MakeBox(x0, y0, x1, y1, 0));
        }
        const std::size_t end1 = boxes.size();
        if (!ReadBoxList(boxes, true)) return false;
        const std::size_t end2 = boxes.size();
        if (!ReadBoxList(boxes, true)) return false;
        if (!StoreBoxes(frame, boxes, end1, end2)) return false;
        // Old versions always carry three points.
        return ReadPoints(frame, 3);
    }

    bool ReadPoints(KeyFrame2D& frame, std::uint8_t count) {
        // Checking for 8 bytes per point before allocating keeps a bad count from allocating for
        // data the file lacks.
        if (in_.Failed() || std::size_t{count} * 8 > in_.Remaining()) return false;
        Actor2DTakeData::AllocatePoints(frame, count);
        for (std::uint8_t i = 0; i < count; ++i) {
            // Each coordinate takes 4 bytes and keeps only its low 16 bits, read as signed:
            // 0x0001FFFF gives -1.
            frame.points[i].x = static_cast<std::int16_t>(in_.U32() & 0xFFFF);
            frame.points[i].y = static_cast<std::int16_t>(in_.U32() & 0xFFFF);
        }
        return !in_.Failed();
    }

    Cursor in_;
    std::span<const std::uint8_t> file_;
    const std::string& path_;
    const ZQ4::Palette* palette_;
    AnimationData2D& out_;
    TakeTextureLoader& textures_;
    std::uint8_t version_ = 0;
    std::vector<std::uint32_t> referenced_;
    std::vector<std::shared_ptr<ZQ4::D3D9Texture>> textureList_;
    Actor2DTakeData* current_ = nullptr;
    bool sourceSwitch_ = false;
};

}  // namespace

std::shared_ptr<ZQ4::D3D9Texture> TakeTextureLoader::FromFile(const std::string& path, const ZQ4::Palette* palette) {
    return ZQ4::CreateTextureFromFile(path.c_str(), palette);
}

std::shared_ptr<ZQ4::D3D9Texture> TakeTextureLoader::FromRegion(const std::string& path, std::uint32_t x,
                                                                std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                                                const ZQ4::Palette* palette) {
    ZQ4::BitmapImage image;
    if (!ZQ4::LoadImage(image, path.c_str(), palette != nullptr, ZQ4::g_PackageSet)) return nullptr;
    // A region whose corner lies outside the image gives no texture.
    if (x >= image.width || y >= image.height) return nullptr;
    image.x = x;
    image.y = y;
    // 64-bit arithmetic keeps w + 2 from wrapping; the size is then clipped to the image edge:
    // width 100, x = 90, w = 20 give min(22, 10) = 10.
    image.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{w} + 2, image.width - x));
    image.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{h} + 2, image.height - y));
    if (image.width == 0 || image.height == 0) return nullptr;
    return FromImage(image, palette);
}

std::shared_ptr<ZQ4::D3D9Texture> TakeTextureLoader::FromImage(const ZQ4::BitmapImage& image,
                                                               const ZQ4::Palette* palette) {
    return ZQ4::CreateTextureFromImage(image, palette);
}

bool ReadTakeFile(std::span<const std::uint8_t> file, const std::string& path, const ZQ4::Palette* palette,
                  AnimationData2D& out, TakeTextureLoader* textures) {
    // Used when the caller passes no loader; it lives as long as the reader.
    TakeTextureLoader fallback;
    TakeReader reader(file, path, palette, out, textures ? *textures : fallback);
    return reader.Read();
}

bool LoadTakeFile(const char* path, const char* palettePath, AnimationData2D& set, TakeTextureLoader* textures) {
    if (path == nullptr) return false;
    ZQ4::PackageReader reader;
    if (!reader.Open(path)) {
        ZQ4::LogMissingFile("take file", path, ZQ4::g_PackageSet);
        return false;
    }
    // The whole file is read into memory, and a short read fails the load.
    std::vector<std::uint8_t> bytes(reader.GetSize());
    if (!bytes.empty() && (!reader.Read(bytes.data(), static_cast<unsigned>(bytes.size())) ||
                           reader.GetReadCount() != bytes.size())) {
        ZQ4::ReportUnloadedFile("take file", path);
        return false;
    }
    reader.Close();

    ZQ4::Palette palette;
    palette.form = 16;
    // With no palette path, or one that fails to load, textures are made without a palette.
    const bool hasPalette = palettePath != nullptr && ZQ4::LoadPalette(palette, palettePath, ZQ4::g_PackageSet);
    AnimationData2D read;
    // Parsing into a fresh set and appending only on success leaves set untouched when the file is
    // bad.
    if (!ReadTakeFile(bytes, path, hasPalette ? &palette : nullptr, read, textures)) {
        ZQ4::ReportUnloadedFile("take file", path);
        return false;
    }
    set.Append(read);
    return true;
}

}  // namespace Varnok
