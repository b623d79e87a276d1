// The graphics manager and its draw list; see graphics.h.
#include "effects/graphics/graphics.h"

#include <cmath>
#include <cstring>

#include "effects/core/logger.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/shaders.h"
#include "effects/values/matrix.h"
#include "effects/values/vec3.h"

namespace Kv {

namespace {

using Bramix::ElementDescription;
using Bramix::kAppend;
using Bramix::kEndDescription;

// Byte sizes of buffers 0 to 4, each a 64-byte matrix plus one 16-byte register per constant
// SetupConstants writes. The rotated and tinted programs use c4 (80), power and masked use c4 and
// c5 (96), and the flow programs use c4 to c6 (112).
constexpr std::uint32_t kBufferSizes[kGraphicsBufferCount] = {80, 80, 96, 96, 112};

constexpr ElementDescription Element(std::uint32_t semantic, std::uint32_t format) {
    // Slot 0 with an appended offset, so each element follows the previous one in the vertex.
    return {semantic, 0, format, 0, kAppend};
}
constexpr ElementDescription kPosition3 = Element(Bramix::kSemanticPosition, Bramix::kFloat3);
constexpr ElementDescription kPosition4 = Element(Bramix::kSemanticPosition, Bramix::kFloat4);
constexpr ElementDescription kColor = Element(Bramix::kSemanticColor, Bramix::kColorBytes);
constexpr ElementDescription kPair = Element(Bramix::kSemanticTexCoord, Bramix::kFloat2);
constexpr ElementDescription kTriple = Element(Bramix::kSemanticTexCoord, Bramix::kFloat3);

// Format sets 0 to 5, each one run ending with the end description.
constexpr ElementDescription kFormatSets[kGraphicsFormatSetCount][7] = {
    {kPosition3, kPair, kPair, kEndDescription},                             // 28 bytes
    {kPosition3, kColor, kPair, kPair, kEndDescription},                     // 32: program 8
    {kPosition3, kColor, kPair, kPair, kPair, kEndDescription},              // 40: program 9, trails
    {kPosition4, kColor, kPair, kPair, kEndDescription},                     // 36
    {kPosition4, kColor, kPair, kPair, kPair, kEndDescription},              // 44: effect manager, ring
    {kPosition3, kColor, kPair, kTriple, kPair, kEndDescription},            // 44: program 10, spiral
};

void SetRegister(float* registers, int r, float x, float y, float z, float w) {
    // Register r is four floats at float index 4r, so c4 begins at float 16, just after the matrix
    // in c0 to c3.
    float* p = registers + 4 * r;
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = w;
}

}  // namespace

// --- draw list ------------------------------------------------------------------------------

cDrawList::cDrawList() : entries_(std::make_unique<Entry[]>(kCapacity)) {}

bool cDrawList::add(std::uint16_t layer, std::uint32_t cameraMask, DrawFunction function, void* object) {
    // A full list logs an error and drops the entry, returning false.
    if (count_ == capacity_) {
        if (sLogger* log = sLogger::Instance()) log->Error("cDrawList::add: Overflow");
        return false;
    }
    // The key is the count plus the capacity times the layer, so keys rise with the layer first
    // and then with the order of adding. With capacity C, entry 5 added on layer 2 gets 5 + 2C.
    entries_[count_] = {count_ + std::uint32_t{capacity_} * layer, cameraMask, function, object};
    ++count_;
    return true;
}

void AddToDrawList(std::uint8_t /*pass*/, std::uint16_t layer, std::uint32_t cameraMask, DrawFunction function,
                   void* object) {
    // The pass argument is ignored, and without a graphics manager the entry is dropped.
    if (sGraphics* g = sGraphics::Instance()) g->drawList.add(layer, cameraMask, function, object);
}

// --- manager --------------------------------------------------------------------------------

sGraphics::sGraphics() : drawHook(&AddToDrawList) {
    instance_ = this;
    for (int i = 0; i < kGraphicsFormatSetCount; ++i)
        formatSets_[static_cast<std::size_t>(i)] = Bramix::CreateInputLayoutData(kFormatSets[i], 1);
    const auto empty = std::make_shared<Bramix::CShader>();
    // Every slot starts as one shared empty shader, so slots before kProgramRotated keep it.
    // Program() serves the untextured and textured programs from the global programs instead.
    programs_.fill(empty);
    for (int p = kProgramRotated; p < kGraphicsProgramCount; ++p) {
        std::shared_ptr<Bramix::CInputLayoutData> set;
        // Only the masked, flow and flow-vertex-mask programs get an input layout. The rest are
        // created with a null set.
        if (p == kProgramMasked) set = formatSets_[1];
        if (p == kProgramFlow) set = formatSets_[2];
        if (p == kProgramFlowVertexMask) set = formatSets_[5];
        programs_[static_cast<std::size_t>(p)] = Bramix::CreateShader(*GraphicsProgramContainer(p), set);
    }
    for (int i = 0; i < kGraphicsBufferCount; ++i)
        buffers_[static_cast<std::size_t>(i)] = Bramix::CreateConstantBuffer(kBufferSizes[i]);
    // Empty textures used by SetupMultiTexture as fallbacks when no override is set.
    for (auto& t : defaultTextures_) t = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
}

sGraphics::~sGraphics() {
    // The instance is cleared before its resources are released.
    instance_ = nullptr;
    for (auto& t : defaultTextures_) t.reset();
    for (auto& s : formatSets_) s.reset();
    for (auto& b : buffers_) b.reset();
    for (auto& p : programs_) p.reset();
}

const Bramix::CShader* sGraphics::Program(int program) const {
    if (program == kProgramUntextured || program == kProgramTextured) return Bramix::GlobalProgram(program).get();
    // Any program number out of range gives null.
    if (program < 0 || program >= kGraphicsProgramCount) return nullptr;
    return programs_[static_cast<std::size_t>(program)].get();
}

int sGraphics::SetupSingleTexture(int blendMode, const Bramix::CFileTexture* texture, const EftDrawParams& params) {
    // The exponent counts as neutral within kZero of 1, but white needs all three colours to be
    // exactly 1.
    const bool neutralExponent = std::fabs(params.exponent - 1.0f) < kZero;
    const bool white = params.red == 1.0f && params.green == 1.0f && params.blue == 1.0f;
    int program;
    if (texture) {
        // Order of choice: a non-neutral exponent picks the power program over tint, and tint over
        // rotation. For example, a texture with exponent 1 and red 0.5 picks
        // kProgramTintedTextured.
        if (!neutralExponent) {
            program = kProgramPowerTextured;
        } else if (!white) {
            program = kProgramTintedTextured;
        } else {
            // Rotation is chosen only for a white, neutral, textured draw whose angle1 is not
            // within kZero of 0. Untextured draws have no rotated program.
            program = std::fabs(params.angle1) < kZero ? kProgramTextured : kProgramRotated;
        }
    } else {
        program = !neutralExponent ? kProgramPower : white ? kProgramUntextured : kProgramTinted;
    }
    Bramix::ApplyShader(Program(program), blendMode);
    // The single texture goes to slot 1. The returned program is the one SetupConstants needs.
    if (texture) Bramix::BindFileTexture(texture, 1);
    return program;
}

int sGraphics::SetupMultiTexture(int blendMode, const Bramix::CFileTexture* t1, const Bramix::CFileTexture* t2,
                                 const Bramix::CFileTexture* t3, int program) {
    Bramix::ApplyShader(Program(program), blendMode);
    // The first two textures share one fallback and the third has its own. An override wins over
    // the built-in default.
    const Bramix::CFileTexture* fallback12 = overrideA ? overrideA : defaultTextures_[0].get();
    const Bramix::CFileTexture* fallback3 = overrideB ? overrideB : defaultTextures_[1].get();
    if (!t1) t1 = fallback12;
    if (!t2) t2 = fallback12;
    if (!t3) t3 = fallback3;
    // The flow programs use slots 3 to 5 and the masked program uses slots 2 and 3; other programs
    // bind none here.
    if (program == kProgramFlow || program == kProgramFlowVertexMask) {
        Bramix::BindFileTexture(t1, 3);
        Bramix::BindFileTexture(t2, 4);
        Bramix::BindFileTexture(t3, 5);
    } else if (program == kProgramMasked) {
        Bramix::BindFileTexture(t1, 2);
        Bramix::BindFileTexture(t2, 3);
    }
    return program;
}

void sGraphics::SetupConstants(int program, bool screen, const EftDrawParams& params) {
    Bramix::CConstantBuffer* buffer = nullptr;
    switch (program) {
        case kProgramUntextured:
        case kProgramTextured:
            buffer = Bramix::GlobalConstantBuffer().get();
            break;
        case kProgramRotated:
            buffer = buffers_[0].get();
            break;
        case kProgramTinted:
        case kProgramTintedTextured:
            buffer = buffers_[1].get();
            break;
        case kProgramPower:
        case kProgramPowerTextured:
            buffer = buffers_[2].get();
            break;
        case kProgramMasked:
            buffer = buffers_[3].get();
            break;
        case kProgramFlow:
        case kProgramFlowVertexMask:
            buffer = buffers_[4].get();
            break;
        default:  // program 3 has no constants
            return;
    }
    // A buffer that is null skips both the register writes and the upload.
    if (!buffer) return;
    sCamera* cameras = sCamera::Instance();
    // With screen set, the fixed screen matrix is used; otherwise the current camera's
    // view-projection, or the identity when there is no camera or no manager.
    const ZQ4::MATRIX m = cameras ? cameras->GetMatrix(screen) : ZQ4::MATRIX::Identity();
    float* r = buffer->Registers();
    // The 16 matrix floats fill c0 to c3.
    std::memcpy(r, &m.m[0][0], sizeof m.m);
    const float a1 = params.angle1 * kCameraDegreesToRadians;
    const float a2 = params.angle2 * kCameraDegreesToRadians;
    const float a3 = params.angle3 * kCameraDegreesToRadians;
    switch (program) {
        case kProgramUntextured:
        case kProgramTextured:
            SetRegister(r, 4, 1, 1, 1, 1);
            break;
        case kProgramRotated:
            r[16] = a1;  // c4.x; y, z, w keep what they held
            break;
        case kProgramTinted:
        case kProgramTintedTextured:
            SetRegister(r, 4, params.red, params.green, params.blue, a1);
            break;
        case kProgramPower:
        case kProgramPowerTextured:
            SetRegister(r, 4, params.red, params.green, params.blue, params.exponent);
            r[20] = a1;  // c5.x
            break;
        case kProgramMasked:
            SetRegister(r, 4, params.red, params.green, params.blue, params.exponent);
            // c5 holds the blend, angle1 and angle2 in x to z; its w keeps what it held.
            r[20] = params.secondLayerBlend;
            r[21] = a1;
            r[22] = a2;
            break;
        default:  // 9, 10
            SetRegister(r, 4, params.red, params.green, params.blue, params.exponent);
            // c5 holds the second-layer blend, third-layer weight, angle1 and angle2; c6.x holds
            // angle3.
            SetRegister(r, 5, params.secondLayerBlend, params.thirdLayerWeight, a1, a2);
            r[24] = a3;  // c6.x
            break;
    }
    // The upload comes last, after every register for this program has been written.
    Bramix::UploadConstants(*buffer);
}

// --- module --------------------------------------------------------------------------------

void CreateGraphicsManagers() {
    // Each constructor records itself as the instance, so the returned pointers need not be kept.
    new sGraphics();
    new sCamera();
}

void DestroyGraphicsManagers() {
    // The managers are deleted in the reverse order of their creation.
    delete sCamera::Instance();
    delete sGraphics::Instance();
}

}  // namespace Kv
