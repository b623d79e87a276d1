/*
 * Describes each effect kind's record as a list of named fields with a byte offset, a type and a
 * default, and uses those lists to build, check and name records. Kinds() builds the ten
 * descriptions once, on first use, from the Make functions. Each starts from the 220-byte common
 * head and adds its own fields from offset 220. FindKind and FindKindByName look the descriptions
 * up, and CreateEffectParams writes every field's default into a new record in list order, then
 * the given draw layer. CheckEffectParams returns an empty string when a record passes and a
 * message led by the kind's name otherwise, clamping some counts in place; TextureIdFromName turns
 * a texture name into the id a layer's texture field holds.
 */
#include "effects/core/effect_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "platform/text/text.h"

namespace Kv {

namespace {

// Differs from kWhite only in its top byte, which is zero.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kClearWhite = 0x00FFFFFFu;

// Fields are appended in call order, and that is the order CreateEffectParams writes defaults in,
// so of two fields on the same bytes the later one's default is written last.
void Add(std::vector<FieldDesc>& out, std::string name, std::uint16_t offset, FieldType type,
         FieldDefault value = {}) {
    out.push_back({std::move(name), offset, type, value});
}

// A default for one-value fields: scalar types write only the first member.
FieldDefault Num(double v) { return {v, 0, 0, 0}; }
// Easing fields write from and to as floats and curve and strength as single bytes: Ease(50, 200)
// gives 50.0, 200.0, 0 and 95.
FieldDefault Ease(double from, double to, double curve = 0, double strength = 95) {
    return {from, to, curve, strength};
}

// The 52-byte layer block at base.
void AddLayer(std::vector<FieldDesc>& out, int index, std::uint16_t base, float weight) {
    // The prefix makes names such as "layer2.scaleU" for index 2.
    const std::string p = "layer" + std::to_string(index) + ".";
    Add(out, p + "texture", base + 0, FieldType::U32);
    Add(out, p + "startU", base + 4, FieldType::F32);
    Add(out, p + "startV", base + 8, FieldType::F32);
    Add(out, p + "scaleU", base + 12, FieldType::F32, Num(1.0));
    Add(out, p + "scaleV", base + 16, FieldType::F32, Num(1.0));
    Add(out, p + "scrollU", base + 20, FieldType::F32);
    Add(out, p + "scrollV", base + 24, FieldType::F32);
    Add(out, p + "angle", base + 28, FieldType::S16);
    Add(out, p + "cellMode", base + 30, FieldType::U8);
    // Columns and rows default to 4; CheckEffectParams refuses a cell mode of 1 to 3 when either
    // is 0.
    Add(out, p + "columns", base + 31, FieldType::U8, Num(4));
    Add(out, p + "rows", base + 32, FieldType::U8, Num(4));
    Add(out, p + "framesPerCell", base + 33, FieldType::U8, Num(1));
    Add(out, p + "extra34", base + 34, FieldType::U16);
    Add(out, p + "value36", base + 36, FieldType::F32, Num(1.0));
    Add(out, p + "value40", base + 40, FieldType::F32, Num(1.0));
    // The weight default is the only one that differs between layers: 1.0 for the first two, 0.2
    // for the third.
    Add(out, p + "weight", base + 44, FieldType::F32, Num(weight));
    Add(out, p + "blendStart", base + 48, FieldType::U8);
    Add(out, p + "blendEnd", base + 49, FieldType::U8);
    Add(out, p + "blendCurve", base + 50, FieldType::U8);
    Add(out, p + "blendStrength", base + 51, FieldType::U8, Num(63));
}

// The head every record shares. Three 52-byte layers at 8, 60 and 112 end at 164, where the timing
// fields begin, and rotation's 12 bytes end at 220, where each kind's own fields start.
std::vector<FieldDesc> CommonFields(std::uint8_t kind, std::uint16_t size) {
    std::vector<FieldDesc> f;
    // Size and kind default to the kind's own record size and number, so a default-filled record
    // passes CheckEffectParams's kind and size test.
    Add(f, "size", 0, FieldType::U16, Num(size));
    Add(f, "kind", 2, FieldType::U8, Num(kind));
    Add(f, "flags", 4, FieldType::U32);
    AddLayer(f, 1, 8, 1.0f);
    AddLayer(f, 2, 60, 1.0f);
    AddLayer(f, 3, 112, 0.2f);
    Add(f, "startDelay", 164, FieldType::S16);
    Add(f, "fadeIn", 166, FieldType::S16, Num(20));
    Add(f, "hold", 168, FieldType::S16, Num(20));
    Add(f, "fadeOut", 170, FieldType::S16, Num(20));
    Add(f, "gravity", 172, FieldType::F32);
    Add(f, "blendMode", 176, FieldType::U8, Num(3));
    // The draw layer's default comes from the effect manager when the record is made.
    Add(f, "drawLayer", 178, FieldType::U16, Num(kDefaultDrawLayer));
    Add(f, "red", 180, FieldType::F32, Num(1.0));
    Add(f, "green", 184, FieldType::F32, Num(1.0));
    Add(f, "blue", 188, FieldType::F32, Num(1.0));
    Add(f, "colourExponent", 192, FieldType::F32, Num(1.0));
    Add(f, "position", 196, FieldType::Vec3);
    Add(f, "rotation", 208, FieldType::Vec3);
    return f;
}

// Changes the default of every field with that name; a name not yet in the list changes nothing,
// so a call must come after the field's Add.
void SetDefault(std::vector<FieldDesc>& fields, std::string_view name, FieldDefault value) {
    for (FieldDesc& f : fields)
        if (f.name == name) f.value = value;
}

// The emitter block shared by the four emitting kinds (record offsets 220 to 235).
void AddEmitterBlock(std::vector<FieldDesc>& f) {
    Add(f, "poolSize", 220, FieldType::U16);
    Add(f, "instanceDelay", 222, FieldType::S16);
    Add(f, "emissionPeriod", 224, FieldType::S16);
    Add(f, "perEmission", 226, FieldType::U8);
    Add(f, "intervalMin", 227, FieldType::U8);
    Add(f, "intervalMax", 228, FieldType::U8);
    Add(f, "sharedEmitter", 229, FieldType::U8);
    Add(f, "cameraRadius", 232, FieldType::F32);
}

KindDesc MakeShine() {
    // The record size given here is also the size default written at offset 0 and the size
    // CheckEffectParams demands.
    KindDesc k{2, "SHINE", 284, CommonFields(2, 284)};
    auto& f = k.fields;
    Add(f, "shineFlags", 220, FieldType::U32);
    Add(f, "plane", 224, FieldType::U8);
    // CheckEffectParams clamps the rim count into 2 to 32.
    Add(f, "rimCount", 225, FieldType::U8, Num(16));
    Add(f, "radiusStart", 228, FieldType::F32, Num(100));
    Add(f, "radiusEnd", 232, FieldType::F32, Num(100));
    Add(f, "sineScale", 236, FieldType::Easing, Ease(1, 1));
    Add(f, "cosineScale", 248, FieldType::Easing, Ease(1, 1));
    Add(f, "centreColourStart", 260, FieldType::Color, Num(kWhite));
    Add(f, "centreColourEnd", 264, FieldType::Color, Num(kWhite));
    Add(f, "rimColourStart", 268, FieldType::Color, Num(kClearWhite));
    Add(f, "rimColourEnd", 272, FieldType::Color, Num(kClearWhite));
    Add(f, "colourCurve", 276, FieldType::U8);
    Add(f, "colourStrength", 277, FieldType::U8, Num(95));
    Add(f, "flickerMode", 278, FieldType::U8);
    Add(f, "flickerPeriod", 279, FieldType::U8, Num(30));
    Add(f, "flickerDepth", 280, FieldType::U8, Num(100));
    return k;
}

KindDesc MakeRing() {
    KindDesc k{3, "RING", 384, CommonFields(3, 384)};
    auto& f = k.fields;
    Add(f, "ringFlags", 220, FieldType::U32);
    // CheckEffectParams caps the segment count at 65.
    Add(f, "segments", 224, FieldType::U8, Num(32));
    Add(f, "innerRadius", 228, FieldType::Easing, Ease(50, 200));
    Add(f, "outerRadius", 240, FieldType::Easing, Ease(100, 200));
    Add(f, "height", 252, FieldType::Easing, Ease(0, 0));
    Add(f, "axisOffset", 264, FieldType::Easing, Ease(0, 0));
    Add(f, "rotationStart", 276, FieldType::Vec3);
    Add(f, "rotationEnd", 288, FieldType::Vec3);
    Add(f, "rotationCurve", 300, FieldType::U8);
    Add(f, "rotationStrength", 301, FieldType::U8, Num(95));
    Add(f, "scaleX", 304, FieldType::Easing, Ease(1, 1));
    Add(f, "scaleZ", 316, FieldType::Easing, Ease(1, 1));
    Add(f, "innerColourStart", 328, FieldType::Color, Num(kClearWhite));
    Add(f, "innerColourEnd", 332, FieldType::Color, Num(kClearWhite));
    Add(f, "middleColourStart", 336, FieldType::Color, Num(kWhite));
    Add(f, "middleColourEnd", 340, FieldType::Color, Num(kWhite));
    Add(f, "outerColourStart", 344, FieldType::Color, Num(kClearWhite));
    Add(f, "outerColourEnd", 348, FieldType::Color, Num(kClearWhite));
    Add(f, "colourCurve", 352, FieldType::U8);
    Add(f, "colourStrength", 353, FieldType::U8, Num(95));
    Add(f, "arc", 354, FieldType::S16, Num(360));
    Add(f, "alphaWaves", 356, FieldType::U8);
    Add(f, "middleLine", 360, FieldType::F32, Num(0.5));
    Add(f, "waveAmplitude", 364, FieldType::Easing, Ease(0, 0));
    Add(f, "waves", 376, FieldType::U8, Num(2));
    Add(f, "wavePhaseSpeed", 380, FieldType::F32);
    return k;
}

KindDesc MakeRipple() {
    KindDesc k{7, "RIPPLE", 280, CommonFields(7, 280)};
    auto& f = k.fields;
    // The ripple's first texture defaults to id 2, the id TextureIdFromName gives "RS", and its
    // timing to no fade-in or fade-out with a hold of 60.
    SetDefault(f, "layer1.texture", Num(2));
    SetDefault(f, "fadeIn", Num(0));
    SetDefault(f, "hold", Num(60));
    SetDefault(f, "fadeOut", Num(0));
    SetDefault(f, "blendMode", Num(2));
    Add(f, "rippleFlags", 220, FieldType::U32);
    Add(f, "plane", 224, FieldType::U8);
    // A count outside 2 to 32 is refused by CheckEffectParams, not clamped as the shine's rim
    // count is.
    Add(f, "ringVertices", 225, FieldType::U8, Num(24));
    Add(f, "radiusStart", 228, FieldType::F32, Num(100));
    Add(f, "radiusEnd", 232, FieldType::F32, Num(100));
    Add(f, "centreColour", 236, FieldType::Color, Num(kWhite));
    Add(f, "ringColour", 240, FieldType::Color, Num(kWhite));
    Add(f, "aStart", 244, FieldType::F32);
    Add(f, "aEnd", 248, FieldType::F32);
    Add(f, "aMiddle", 252, FieldType::F32, Num(0.3));
    Add(f, "aCurve", 256, FieldType::U8, Num(3));
    Add(f, "aStrength", 257, FieldType::U8, Num(95));
    Add(f, "bStart", 260, FieldType::F32, Num(70));
    Add(f, "bEnd", 264, FieldType::F32, Num(70));
    Add(f, "bMiddle", 268, FieldType::F32, Num(70));
    Add(f, "bCurve", 272, FieldType::U8);
    Add(f, "bStrength", 273, FieldType::U8, Num(95));
    Add(f, "phaseSpeed", 276, FieldType::F32, Num(-0.05));
    return k;
}

KindDesc MakeBlur() {
    KindDesc k{8, "BLUR", 240, CommonFields(8, 240)};
    auto& f = k.fields;
    // Id 1 is the one TextureIdFromName gives "FB".
    SetDefault(f, "layer1.texture", Num(1));
    SetDefault(f, "blendMode", Num(2));
    Add(f, "quadColour", 220, FieldType::Color, Num(0xE0FFFFFFu));
    Add(f, "leftScale", 224, FieldType::F32, Num(1.01));
    Add(f, "topScale", 228, FieldType::F32, Num(1.01));
    Add(f, "rightScale", 232, FieldType::F32, Num(1.01));
    Add(f, "bottomScale", 236, FieldType::F32, Num(1.01));
    return k;
}

KindDesc MakeZanbbd() {
    KindDesc k{9, "ZANBBD", 256, CommonFields(9, 256)};
    auto& f = k.fields;
    Add(f, "trailFlags", 220, FieldType::U32);
    // CheckEffectParams refuses 0 here or in samples; history x samples + 1 is the trail's point
    // count.
    Add(f, "history", 224, FieldType::U8, Num(16));
    Add(f, "samples", 225, FieldType::U8, Num(1));
    Add(f, "headWidth", 228, FieldType::F32, Num(30));
    Add(f, "tailWidth", 232, FieldType::F32);
    Add(f, "centreColourHead", 236, FieldType::Color, Num(kWhite));
    Add(f, "centreColourTail", 240, FieldType::Color, Num(kWhite));
    Add(f, "edgeColourHead", 244, FieldType::Color, Num(kClearWhite));
    Add(f, "edgeColourTail", 248, FieldType::Color, Num(kClearWhite));
    Add(f, "spreadSpeed", 252, FieldType::F32);
    return k;
}

KindDesc MakeZanplu() {
    KindDesc k{10, "ZANPLU", 272, CommonFields(10, 272)};
    auto& f = k.fields;
    Add(f, "trailFlags", 220, FieldType::U32);
    Add(f, "history", 224, FieldType::U8, Num(16));
    Add(f, "samples", 225, FieldType::U8, Num(1));
    Add(f, "widthRatio", 228, FieldType::F32, Num(1.0));
    Add(f, "driftSpeed", 232, FieldType::F32);
    Add(f, "spreadSpeed", 236, FieldType::F32);
    // Eight colours at 240, 244 and so on up to 268; the first two default to kWhite, the other
    // six to kClearWhite.
    for (int i = 0; i < 8; ++i)
        Add(f, "colour" + std::to_string(i + 1), static_cast<std::uint16_t>(240 + 4 * i), FieldType::Color,
            Num(i < 2 ? kWhite : kClearWhite));
    return k;
}

// The emitter block with a kind's defaults.
void AddEmitter(std::vector<FieldDesc>& f, double pool, double period, double intervalMin, double intervalMax) {
    // The block goes in first because SetDefault only finds fields that are already in the list.
    AddEmitterBlock(f);
    SetDefault(f, "poolSize", Num(pool));
    SetDefault(f, "emissionPeriod", Num(period));
    SetDefault(f, "perEmission", Num(1));
    SetDefault(f, "intervalMin", Num(intervalMin));
    SetDefault(f, "intervalMax", Num(intervalMax));
    // The camera radius defaults to -1 for each of the four emitting kinds.
    SetDefault(f, "cameraRadius", Num(-1));
}

KindDesc MakeElect() {
    KindDesc k{5, "ELECT", 300, CommonFields(5, 300)};
    auto& f = k.fields;
    SetDefault(f, "fadeIn", Num(0));
    SetDefault(f, "hold", Num(0));
    SetDefault(f, "fadeOut", Num(0));
    // Pool 2, emission period 60 and an interval fixed at 2, since min and max match.
    AddEmitter(f, 2, 60, 2, 2);
    Add(f, "boltFadeInMin", 236, FieldType::S16);
    Add(f, "boltFadeInMax", 238, FieldType::S16);
    Add(f, "boltHoldMin", 240, FieldType::S16, Num(1));
    Add(f, "boltHoldMax", 242, FieldType::S16, Num(1));
    Add(f, "boltFadeOutMin", 244, FieldType::S16, Num(2));
    Add(f, "boltFadeOutMax", 246, FieldType::S16, Num(2));
    Add(f, "spreadRadius", 248, FieldType::F32);
    Add(f, "rotationRange", 252, FieldType::S16, Num(180));
    Add(f, "lengthMin", 256, FieldType::F32, Num(300));
    Add(f, "lengthMax", 260, FieldType::F32, Num(300));
    Add(f, "deflectionLimit", 264, FieldType::F32, Num(45));
    Add(f, "startWidthMin", 268, FieldType::F32, Num(5));
    Add(f, "startWidthMax", 272, FieldType::F32, Num(10));
    Add(f, "endWidthMin", 276, FieldType::F32);
    Add(f, "endWidthMax", 280, FieldType::F32, Num(5));
    Add(f, "coreColourStart", 284, FieldType::Color, Num(kWhite));
    Add(f, "coreColourEnd", 288, FieldType::Color, Num(kWhite));
    Add(f, "glowColourStart", 292, FieldType::Color, Num(kClearWhite));
    Add(f, "glowColourEnd", 296, FieldType::Color, Num(kClearWhite));
    return k;
}

KindDesc MakeSpiral() {
    KindDesc k{4, "SPIRAL", 344, CommonFields(4, 344)};
    auto& f = k.fields;
    AddEmitter(f, 6, 60, 10, 10);
    Add(f, "spiralFlags", 236, FieldType::U32);
    Add(f, "instanceRotationMin", 240, FieldType::Vec3);
    // Three floats of 360 each; the fourth member is not written for a Vec3.
    Add(f, "instanceRotationMax", 252, FieldType::Vec3, {360, 360, 360, 0});
    Add(f, "pointsMin", 264, FieldType::U8, Num(16));
    Add(f, "pointsMax", 265, FieldType::U8, Num(16));
    Add(f, "substeps", 266, FieldType::U8, Num(1));
    Add(f, "orientation", 267, FieldType::U8);
    Add(f, "driftMin", 268, FieldType::F32);
    Add(f, "driftMax", 272, FieldType::F32);
    Add(f, "orbitRadius", 276, FieldType::Easing, Ease(50, 200));
    Add(f, "widening", 288, FieldType::F32);
    Add(f, "startAngle", 292, FieldType::S16);
    Add(f, "angleStep", 294, FieldType::S16);
    Add(f, "angularSpeedMin", 296, FieldType::F32, Num(8));
    Add(f, "angularSpeedMax", 300, FieldType::F32, Num(8));
    Add(f, "headWidth", 304, FieldType::Easing, Ease(0, 0));
    Add(f, "tailWidth", 316, FieldType::Easing, Ease(15, 15));
    Add(f, "centreColourHead", 328, FieldType::Color, Num(kWhite));
    Add(f, "centreColourTail", 332, FieldType::Color, Num(kClearWhite));
    Add(f, "edgeColourHead", 336, FieldType::Color, Num(kClearWhite));
    Add(f, "edgeColourTail", 340, FieldType::Color, Num(kClearWhite));
    return k;
}

// Places the maximum right after the minimum: AddRange(f, "points", 252, U8, 4, 12) adds pointsMin
// at 252 with default 4 and pointsMax at 253 with default 12.
void AddRange(std::vector<FieldDesc>& f, const std::string& name, std::uint16_t offset, FieldType type,
              double min, double max) {
    Add(f, name + "Min", offset, type, Num(min));
    Add(f, name + "Max", static_cast<std::uint16_t>(offset + FieldWidth(type)), type, Num(max));
}

KindDesc MakeSpark() {
    KindDesc k{6, "SPARK", 320, CommonFields(6, 320)};
    auto& f = k.fields;
    SetDefault(f, "fadeIn", Num(0));
    SetDefault(f, "hold", Num(0));
    SetDefault(f, "fadeOut", Num(0));
    AddEmitter(f, 16, 0, 2, 4);
    // Comes after AddEmitter, so 16 replaces the block's default of 1.
    SetDefault(f, "perEmission", Num(16));
    Add(f, "sparkFlags", 236, FieldType::U32);
    AddRange(f, "sparkFadeIn", 240, FieldType::S16, 0, 0);
    AddRange(f, "sparkHold", 244, FieldType::S16, 2, 4);
    AddRange(f, "sparkFadeOut", 248, FieldType::S16, 4, 20);
    AddRange(f, "points", 252, FieldType::U8, 4, 12);
    Add(f, "startRadius", 256, FieldType::F32);
    AddRange(f, "cone", 260, FieldType::S16, 30, 75);
    AddRange(f, "speed", 264, FieldType::F32, 20, 20);
    Add(f, "acceleration", 272, FieldType::F32);
    Add(f, "riseSpeed", 276, FieldType::F32);
    Add(f, "riseMode", 280, FieldType::U8);
    Add(f, "riseChange", 284, FieldType::F32, Num(-0.1));
    AddRange(f, "headWidth", 288, FieldType::F32, 0, 0);
    AddRange(f, "tailWidth", 296, FieldType::F32, 0, 0);
    Add(f, "tailColourBirth", 304, FieldType::Color, Num(0x00FF9600u));
    Add(f, "tailColourDeath", 308, FieldType::Color, Num(0x00FF0000u));
    Add(f, "headColourBirth", 312, FieldType::Color, Num(0xFFFFFA70u));
    Add(f, "headColourDeath", 316, FieldType::Color, Num(0xFFFF0000u));
    return k;
}

KindDesc MakeParticle() {
    KindDesc k{1, "PARTICLE", 448, CommonFields(1, 448)};
    auto& f = k.fields;
    SetDefault(f, "fadeIn", Num(0));
    SetDefault(f, "hold", Num(0));
    SetDefault(f, "fadeOut", Num(0));
    AddEmitter(f, 16, 60, 4, 4);
    Add(f, "particleFlags", 236, FieldType::U32);
    Add(f, "shape", 240, FieldType::Low4);
    // Shape and direction share byte 240 as low and high nibbles; their defaults 0 and 3 make the
    // byte 0x30.
    Add(f, "direction", 240, FieldType::High4, Num(3));
    Add(f, "startOffset", 244, FieldType::F32);
    // Shape parameters (20 bytes at 248): each emitter shape reads them in its own layout.
    Add(f, "lineHalfLength", 248, FieldType::F32);
    // All the overlapping shape fields default to 0, so the order they are written in leaves the
    // same bytes.
    Add(f, "sphereRadius", 248, FieldType::F32);
    Add(f, "capsuleHalfLength", 248, FieldType::F32);
    Add(f, "capsuleRadius", 252, FieldType::F32);
    Add(f, "circleRandom", 248, FieldType::U8);
    Add(f, "circlePlane", 249, FieldType::U8);
    Add(f, "circleRadius", 252, FieldType::F32);
    Add(f, "circleAngleMin", 256, FieldType::S16);
    Add(f, "circleAngleMax", 258, FieldType::S16);
    Add(f, "circleStep", 260, FieldType::F32);
    Add(f, "circleSineScale", 264, FieldType::F32);
    Add(f, "coneRandom", 248, FieldType::U8);
    Add(f, "coneOpeningMin", 250, FieldType::S16);
    Add(f, "coneOpeningMax", 252, FieldType::S16);
    Add(f, "coneAzimuthMin", 254, FieldType::S16);
    Add(f, "coneAzimuthMax", 256, FieldType::S16);
    Add(f, "coneStep", 260, FieldType::F32);
    Add(f, "instanceDuration", 268, FieldType::U16, Num(60));
    Add(f, "instanceSpeedStart", 272, FieldType::F32);
    Add(f, "instanceSpeedEnd", 276, FieldType::F32);
    Add(f, "instanceSpeedCurve", 280, FieldType::U8);
    Add(f, "instanceSpeedStrength", 281, FieldType::U8, Num(63));
    Add(f, "unread284", 284, FieldType::F32);
    Add(f, "instanceFall", 288, FieldType::F32);
    Add(f, "instanceRotationStart", 292, FieldType::Vec3);
    Add(f, "instanceRotationEnd", 304, FieldType::Vec3);
    Add(f, "instanceRotationCurve", 316, FieldType::U8);
    Add(f, "instanceRotationStrength", 317, FieldType::U8, Num(63));
    Add(f, "rotationStartRandom", 320, FieldType::F32);
    Add(f, "rotationEndRandom", 324, FieldType::F32);
    AddRange(f, "particleFadeIn", 328, FieldType::S16, 0, 0);
    AddRange(f, "particleHold", 332, FieldType::S16, 30, 30);
    AddRange(f, "particleFadeOut", 336, FieldType::S16, 30, 30);
    // Primitive 3 and orientation 0 make byte 340 equal to 0x03; the two anchors below, 1 and 1,
    // make byte 341 equal to 0x11.
    Add(f, "primitive", 340, FieldType::Low4, Num(3));
    Add(f, "orientation", 340, FieldType::High4);
    Add(f, "anchorHorizontal", 341, FieldType::Low4, Num(1));
    Add(f, "anchorVertical", 341, FieldType::High4, Num(1));
    Add(f, "colourBirth", 344, FieldType::Color, Num(kWhite));
    Add(f, "colourDeath", 348, FieldType::Color, Num(kWhite));
    Add(f, "colourMiddle", 352, FieldType::Color, Num(kWhite));
    Add(f, "colourCurve", 356, FieldType::U8, Num(2));
    Add(f, "colourStrength", 357, FieldType::U8, Num(63));
    Add(f, "hueJitter", 360, FieldType::U8);
    Add(f, "colourCycle", 361, FieldType::U8);
    Add(f, "sizePulse", 362, FieldType::U8);
    Add(f, "sizePulsePeriod", 363, FieldType::U8, Num(10));
    Add(f, "speedBirth", 364, FieldType::F32, Num(8));
    Add(f, "speedDeath", 368, FieldType::F32);
    Add(f, "unread372", 372, FieldType::F32);
    Add(f, "speedCurve", 376, FieldType::U8, Num(2));
    Add(f, "speedStrength", 377, FieldType::U8, Num(63));
    Add(f, "speedRandom", 380, FieldType::F32);
    AddRange(f, "rise", 384, FieldType::F32, 0, 0);
    Add(f, "riseAcceleration", 392, FieldType::F32);
    Add(f, "widthBirth", 396, FieldType::F32, Num(20));
    Add(f, "widthDeath", 400, FieldType::F32, Num(2));
    Add(f, "widthMiddle", 404, FieldType::F32, Num(10));
    Add(f, "widthCurve", 408, FieldType::U8, Num(2));
    Add(f, "widthStrength", 409, FieldType::U8, Num(63));
    Add(f, "widthRandom", 412, FieldType::F32);
    Add(f, "heightBirth", 416, FieldType::F32, Num(20));
    Add(f, "heightDeath", 420, FieldType::F32, Num(2));
    Add(f, "heightMiddle", 424, FieldType::F32, Num(10));
    Add(f, "heightCurve", 428, FieldType::U8, Num(2));
    Add(f, "heightStrength", 429, FieldType::U8, Num(63));
    Add(f, "heightRandom", 432, FieldType::F32);
    Add(f, "spinBirth", 436, FieldType::S16);
    Add(f, "spinDeath", 438, FieldType::S16);
    Add(f, "spinCurve", 440, FieldType::U8);
    Add(f, "spinStrength", 441, FieldType::U8, Num(63));
    Add(f, "spinJitterBirth", 442, FieldType::S16);
    Add(f, "spinJitterDeath", 444, FieldType::S16);
    return k;
}

// s16 ranges drawn by the random integer: minimum (at off) above maximum (off + 2) is refused.
bool ReversedS16(const EffectParams& p, std::initializer_list<std::size_t> offsets) {
    // Each offset names a minimum whose maximum lies 2 bytes later: {236, 240, 244} compares 236
    // with 238, 240 with 242 and 244 with 246, as signed values.
    for (std::size_t off : offsets)
        if (p.S16(off) > p.S16(off + 2)) return true;
    return false;
}

// Built once, on the first call, in kind order 1 to 10, so kind n sits at index n - 1; FindKind
// depends on that order.
const std::array<KindDesc, kEffectKindCount>& Kinds() {
    static const std::array<KindDesc, kEffectKindCount> kinds = {
        MakeParticle(),
        MakeShine(),
        MakeRing(),
        MakeSpiral(),
        MakeElect(),
        MakeSpark(),
        MakeRipple(),
        MakeBlur(),
        MakeZanbbd(),
        MakeZanplu(),
    };
    return kinds;
}

std::string Rule(const KindDesc* k, std::string_view text) {
    // Gives messages such as "RING: unknown kind", with "?" in place of the name when no kind was
    // found.
    return std::string(k ? k->name : "?") + ": " + std::string(text);
}

}  // namespace

// The bytes a field covers; the nibble types count their whole byte.
std::size_t FieldWidth(FieldType type) {
    switch (type) {
        case FieldType::U8:
        case FieldType::Low4:
        case FieldType::High4: return 1;
        case FieldType::U16:
        case FieldType::S16: return 2;
        case FieldType::U32:
        case FieldType::F32:
        case FieldType::Color: return 4;
        case FieldType::Vec3:
        case FieldType::Easing: return 12;
    }
    // Reached only for a value outside the listed types, which gets width 0.
    return 0;
}

// Linear search for the first field with that exact name; null when none has it.
const FieldDesc* KindDesc::Find(std::string_view fieldName) const {
    for (const FieldDesc& f : fields)
        if (f.name == fieldName) return &f;
    return nullptr;
}

const KindDesc* FindKind(int kind) {
    if (kind < 1 || kind > kEffectKindCount) return nullptr;
    // The index kind - 1 relies on the order Kinds() builds the table in.
    return &Kinds()[static_cast<std::size_t>(kind - 1)];
}

const KindDesc* FindKindByName(std::string_view name) {
    // Exact, case-sensitive comparison against names such as "SHINE".
    for (const KindDesc& k : Kinds())
        if (name == k.name) return &k;
    return nullptr;
}

// Writes only the field's own bytes. The nibble types read the byte back and keep its other half,
// so High4 3 over 0x05 gives 0x35, and a nibble value is masked to 4 bits, so 17 is written as 1.
void WriteFieldDefault(EffectParams& params, const FieldDesc& field) {
    const FieldDefault& v = field.value;
    const std::size_t o = field.offset;
    switch (field.type) {
        case FieldType::U8: params.SetU8(o, static_cast<std::uint8_t>(v.a)); break;
        case FieldType::Low4:
            params.SetU8(o, static_cast<std::uint8_t>((params.U8(o) & 0xF0u) | (static_cast<unsigned>(v.a) & 15u)));
            break;
        case FieldType::High4:
            params.SetU8(o, static_cast<std::uint8_t>((params.U8(o) & 0x0Fu) | (static_cast<unsigned>(v.a) & 15u) << 4));
            break;
        case FieldType::U16: params.SetU16(o, static_cast<std::uint16_t>(v.a)); break;
        case FieldType::S16: params.SetS16(o, static_cast<std::int16_t>(v.a)); break;
        case FieldType::U32:
        case FieldType::Color: params.SetU32(o, static_cast<std::uint32_t>(v.a)); break;
        case FieldType::F32: params.SetF32(o, static_cast<float>(v.a)); break;
        case FieldType::Vec3:
            params.SetF32(o, static_cast<float>(v.a));
            params.SetF32(o + 4, static_cast<float>(v.b));
            params.SetF32(o + 8, static_cast<float>(v.c));
            break;
        case FieldType::Easing:
            params.SetF32(o, static_cast<float>(v.a));
            params.SetF32(o + 4, static_cast<float>(v.b));
            // Curve and strength take bytes 8 and 9 of the 12; bytes 10 and 11 are not written.
            params.SetU8(o + 8, static_cast<std::uint8_t>(v.c));
            params.SetU8(o + 9, static_cast<std::uint8_t>(v.d));
            break;
    }
}

EffectParams CreateEffectParams(int kind, std::uint16_t drawLayer) {
    const KindDesc* k = FindKind(kind);
    // An unknown kind gives a default-constructed record.
    if (!k) return {};
    EffectParams params(k->recordSize);
    for (const FieldDesc& f : k->fields) WriteFieldDefault(params, f);
    // Written after all defaults, so the caller's layer replaces the drawLayer field's default at
    // 178.
    params.SetU16(178, drawLayer);
    return params;
}

// Every range drawn by the random integer is refused reversed: the draw takes (max - min) as an
// unsigned count, so min > max gives values far outside the range. The draws are the emission
// interval (227, 228) of the four emitters; the durations of particles (328-338), bolts (236-246)
// and sparks (240-250); the trail points of spirals (264, 265) and sparks (252, 253). The cell
// draw [0, columns x rows - 1] is kept in range by the cell rule and the hue jitter [-J, J] by J
// being unsigned; the bolt branch points are drawn from constants.
std::string CheckEffectParams(EffectParams& p) {
    const KindDesc* k = FindKind(p.Kind());
    // The size is compared too, so a record of a known kind but the wrong length gets the same
    // message.
    if (!k || p.Size() != k->recordSize) return Rule(k, "unknown kind");

    // Cell animation divides by the columns and uses columns x rows - 1 as the last cell.
    for (int layer = 0; layer < 3; ++layer) {
        // Layer bases 8, 60 and 112; the cell mode sits at base + 30, columns at + 31 and rows at
        // + 32.
        const std::size_t base = 8 + 52 * static_cast<std::size_t>(layer);
        const int mode = p.U8(base + 30);
        // Modes outside 1 to 3 skip the test, so zero columns pass with mode 0.
        if (mode >= 1 && mode <= 3 && (p.U8(base + 31) == 0 || p.U8(base + 32) == 0))
            return Rule(k, "layer" + std::to_string(layer + 1) + " cell mode " + std::to_string(mode) +
                               " with 0 columns or rows");
    }

    switch (static_cast<EffectKind>(k->kind)) {
        case EffectKind::Particle:
        case EffectKind::Spiral:
        case EffectKind::Elect:
        case EffectKind::Spark:
            // The emission interval is drawn from [min, max].
            if (p.U8(227) > p.U8(228)) return Rule(k, "emission interval minimum above maximum");
            // Fade-in, hold and fade-out of the primitives are drawn from [min, max].
            if (k->kind == 5 && ReversedS16(p, {236, 240, 244}))
                return Rule(k, "bolt duration minimum above maximum");
            if (k->kind == 6 && ReversedS16(p, {240, 244, 248}))
                return Rule(k, "spark duration minimum above maximum");
            if (k->kind == 1 && ReversedS16(p, {328, 332, 336}))
                return Rule(k, "particle duration minimum above maximum");
            if (k->kind == 1) {
                // The shared index lists hold 5120 particles and the vertex budget is 16-bit.
                const std::uint32_t pool = p.U16(220), type = p.U8(340) & 15u, orientation = p.U8(340) >> 4;
                if (type > 3) return Rule(k, "primitive type above 3");
                if (orientation > 3) return Rule(k, "orientation above 3");
                // Pools above 5120 are refused, since the shared lists hold no more.
                if (pool > 5120 || (type + 1) * pool > 65535) return Rule(k, "pool size above the vertex budget");
                const std::uint32_t shape = p.U8(240) & 15u;
                if (shape > 5) return Rule(k, "emitter shape above 5");
                // The circle plane at 249 is tested only for shape 2.
                if (shape == 2 && p.U8(249) > 5) return Rule(k, "circle plane above 5");
                // Direction types above 9 (high 4 bits of 240) load: the geometry warns and uses
                // (1, 0, 0) at each birth, and the point shape's inward and outward types fall back
                // to the instance's Z axis.
            }
            if (k->kind == 6) {
                // The count is the pool size at 220.
                const std::uint32_t minPoints = p.U8(252), maxPoints = p.U8(253), count = p.U16(220);
                // Both point tests come before the budget, so maxPoints - 1 below is at least 1.
                if (minPoints > maxPoints) return Rule(k, "trail points minimum above maximum");
                if (maxPoints < 2) return Rule(k, "trail points maximum below 2");
                // The first layer's texture picks the drawing path, and the textured paths write
                // two vertices per point: size the budgets as ribbons then.
                const bool wide = std::fabs(p.F32(292)) + std::fabs(p.F32(300)) >= 0.00001f;
                const bool textured = p.U32(8) != 0;
                const bool ribbon = wide || textured;
                // Products of 64 bits cannot overflow here; 12 points and a pool of 16 as ribbons
                // give 12 x 16 x 2 = 384 vertices and 11 x 16 x 2 x 3 = 1056 indices.
                const std::uint64_t vertices = std::uint64_t{maxPoints} * count * (ribbon ? 2 : 1);
                const std::uint64_t indices = std::uint64_t{maxPoints - 1} * count * 2 * (ribbon ? 3 : 1);
                if (vertices > 65535 || indices > 65535) return Rule(k, "spark budgets above 65535");
            }
            if (k->kind == 4) {
                // Trail point counts are drawn from [min, max]; the maximum sizes each primitive's
                // arrays, and the ribbon capacities are kept in 16 bits.
                const std::uint32_t minPoints = p.U8(264), maxPoints = p.U8(265), pool = p.U16(220);
                if (minPoints > maxPoints) return Rule(k, "trail points minimum above maximum");
                // With the minimum at most the maximum, this also makes maxPoints - 1 at least 1.
                if (minPoints < 2) return Rule(k, "fewer than 2 trail points");
                // The defaults, 16 points and a pool of 6, give 3 x 16 x 6 = 288 and 12 x 15 x 6 =
                // 1080.
                if (3 * maxPoints * pool > 65535 || 12 * (maxPoints - 1) * pool > 65535)
                    return Rule(k, "trail capacities above 65535");
            }
            break;
        case EffectKind::Shine: {
            // The index table covers 2 to 32 rim vertices.
            const std::uint8_t rim = p.U8(225);
            // Clamped in place rather than refused, 0 to 2 and 40 to 32, which is why the record
            // is taken non-const.
            p.SetU8(225, std::clamp<std::uint8_t>(rim, 2, 32));
            break;
        }
        case EffectKind::Ring:
            // The index table covers 65 segments.
            if (p.U8(224) > 65) p.SetU8(224, 65);
            break;
        case EffectKind::Ripple:
            // Refused rather than clamped, unlike the shine's rim count.
            if (p.U8(225) < 2 || p.U8(225) > 32) return Rule(k, "ring vertex count outside 2 to 32");
            if (p.U8(224) > 6) return Rule(k, "plane mode above 6");
            break;
        case EffectKind::Zanbbd: {
            const std::uint32_t history = p.U8(224), samples = p.U8(225);
            if (history == 0 || samples == 0) return Rule(k, "history or samples 0");
            // Point count, vertex budget and index count must fit the 16-bit index list.
            const std::uint32_t points = history * samples + 1;
            // Bit 2 (value 4) of the trail flags adds 17 vertices and 45 indices: 17 points with
            // the cap need 68 vertices and 237 indices.
            const bool cap = (p.U32(220) & 4u) != 0;
            const std::uint32_t vertices = 3 * points + (cap ? 17 : 0);
            const std::uint32_t indices = 12 * (points - 1) + (cap ? 45 : 0);
            if (vertices > 65535 || indices > 65535) return Rule(k, "point-trail counts above 65535");
            break;
        }
        case EffectKind::Zanplu:
            // No rule: the history and sample counts only size the trail lines, and nothing adds
            // lines to a line trail, so no count of this record sizes an array or divides.
        case EffectKind::Blur: break;
    }
    // An empty string means the record passed.
    return {};
}

std::uint32_t TextureIdFromName(std::string_view name) {
    // An empty name gives 0.
    if (name.empty()) return 0;
    // "FB" and "RS" get the fixed ids 1 and 2, the texture defaults of the blur and ripple
    // records.
    if (name == "FB") return 1;
    if (name == "RS") return 2;
    // Every other name is hashed: from a fixed seed, each byte multiplies the value and is then
    // XORed in, with 32-bit wrap-around.
    std::uint32_t h = 0x811C9DC5u;
    // Every byte is mapped, trail bytes of double-byte characters included, and only a-z change,
    // so an id does not depend on the process's locale.
    for (char c : name) {
        h *= 16777619u;
        // The fixed ids compare exactly, so "fb" is hashed rather than given 1, while the hash
        // ignores a-z case: "abc" and "ABC" get the same id.
        h ^= static_cast<std::uint8_t>(platform::text::AsciiToUpper(c));
    }
    return h;
}

}  // namespace Kv
