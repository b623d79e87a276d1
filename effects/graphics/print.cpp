// The debug overlay's text and the run of its draw list; see print.h.
#include "effects/graphics/print.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "effects/core/logger.h"
#include "effects/core/timer.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/prim.h"
#include "framework/d3d9_device_context.h"

namespace Kv {

namespace {

// addText rounds each command's position up to this step: a write position of 40 becomes 48.
constexpr std::size_t kCommandStep = 16;  // commands start at 16-byte aligned positions
// Global format 12: position (three floats), colour and one texture coordinate pair, 24 bytes.
constexpr std::uint32_t kTextFormat = 12;

// Matches global format 12 field for field; the size check below holds it to 24 bytes.
struct TextVertex {
    float x, y, z;
    std::uint8_t rgba[4];
    float u, v;
};
static_assert(sizeof(TextVertex) == 24);

// Bytes that can open a two-byte character; IsTrailByte gives the second bytes that complete one.
bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}
bool IsTrailByte(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}
// Bytes compared as signed: 0x80 and above are neither counted nor drawn.
bool IsGlyph(char c) {
    // Space and control bytes below 0x21 are not glyphs either; render still moves the pen for
    // them.
    return static_cast<signed char>(c) >= 0x21;
}

float TargetHeight() {
    const sGraphics* g = sGraphics::Instance();
    return static_cast<float>(g && g->targetHeight ? g->targetHeight : sGraphics::kTargetHeight);
}

}  // namespace

void AdvanceCursor(const char* text, std::size_t length, sPrint::Layout& layout) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Stops at length or the first zero byte, whichever comes first.
    for (std::size_t i = 0; i < length && p[i] != 0;) {
        const unsigned char c = p[i];
        if (c == '\n') {
            // "AB\nC" from 0,0 ends at 8,16: two single bytes reach 16, the newline returns to
            // lineStartX 0 one line down, and C adds 8.
            layout.cursorX = layout.lineStartX;
            layout.cursorY = static_cast<std::int16_t>(layout.cursorY + 16);
            ++i;
        } else if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) {
            layout.cursorX = static_cast<std::int16_t>(layout.cursorX + 8);
            ++i;
        } else if (IsLeadByte(c) && i + 1 < length && IsTrailByte(p[i + 1])) {
            layout.cursorX = static_cast<std::int16_t>(layout.cursorX + 16);
            i += 2;
        } else {
            ++i;  // no character: skipped
        }
    }
}

// --- text command ---------------------------------------------------------------------------

void cPrintCommand::render() {
    const sPrint* prints = sPrint::Instance();
    if (!prints) return;
    const float s = static_cast<float>(kScreenHeight) / TargetHeight();
    // A screen taller than the target height selects the large font and 1.5 times the texture
    // cells.
    const bool large = s > 1.0f;
    const Bramix::CFileTexture* font = large ? prints->fontLarge : prints->fontNormal;
    // The zero-size check also guards the cell divisions below.
    if (!font || !font->texture || font->texture->GetTextureWidth() == 0 || font->texture->GetTextureHeight() == 0) {
        if (sLogger* log = sLogger::Instance()) log->Error("cPrintCommand::render: テクスチャ未設定");
        return;
    }
    // Bounded by the array, so a text without a terminator stops at its end.
    const std::size_t length = strnlen(text, sizeof text);
    const auto n = static_cast<std::uint32_t>(std::count_if(text, text + length, IsGlyph));
    // Only glyph bytes get vertices; with none, no state is set and nothing is allocated.
    if (n == 0) return;

    if (ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get(); ctx && ctx->GetCullMode() != 0) ctx->SetCullMode(0);
    sGraphics* g = sGraphics::Instance();
    const auto& layouts = Bramix::GlobalLayouts();
    if (!g || !layouts) return;
    const EftDrawParams neutral;
    const int program = g->SetupSingleTexture(2, font, neutral);
    g->SetupConstants(program, true, neutral);

    auto* v = reinterpret_cast<TextVertex*>(Bramix::AllocVertices(*layouts, kTextFormat, 4 * n));
    if (!v) return;
    const float glyph = large ? 1.5f : 1.0f;
    // A cell is 8 x 16 texels, 1.5 times that in the large font: a normal font 128 texels wide
    // gives cellU 1/16.
    const float cellU = 8.0f * glyph / font->texture->GetTextureWidth();
    const float cellV = 16.0f * glyph / font->texture->GetTextureHeight();
    const std::uint8_t rgba[4] = {colour.r(), colour.g(), colour.b(), colour.a()};
    const float left = static_cast<float>(x) * s;
    float penX = left, penY = static_cast<float>(y) * s;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\n') {
            penX = left;
            penY += 16.0f * s;
            continue;
        }
        if (IsGlyph(c)) {
            const int byte = static_cast<unsigned char>(c);
            const float u = static_cast<float>(byte % 16) * cellU;
            // The column is the byte's low four bits and rows start at 0x20: 'A' (0x41) takes
            // column 1, row 2, so u is cellU and w is 2 x cellV.
            const float w = static_cast<float>((byte / 16 - 2) % 16) * cellV;
            const float right = penX + 8.0f * s, bottom = penY + 16.0f * s;
            // Corners go top-left, top-right, bottom-right, bottom-left, matching the index
            // pattern (0,1,2) and (0,2,3) built in the constructor.
            v[0] = {penX, penY, 0, {rgba[0], rgba[1], rgba[2], rgba[3]}, u, w};
            v[1] = {right, penY, 0, {rgba[0], rgba[1], rgba[2], rgba[3]}, u + cellU, w};
            v[2] = {right, bottom, 0, {rgba[0], rgba[1], rgba[2], rgba[3]}, u + cellU, w + cellV};
            v[3] = {penX, bottom, 0, {rgba[0], rgba[1], rgba[2], rgba[3]}, u, w + cellV};
            v += 4;
        }
        // Every byte but a newline moves the pen 8 x s, so spaces and undrawn bytes leave a gap.
        penX += 8.0f * s;
    }
    Bramix::SetDrawIndices(prints->indices());
    // Six shared indices per glyph address the 4n vertices just written as quads 0 to n - 1.
    Bramix::DrawVertices(6 * n, Bramix::kDrawTriangles);
}

// --- report ---------------------------------------------------------------------------------

void cPrintReport::update() {
    const sTimer* timer = sTimer::Instance();
    // Without a timer each update counts as a 1/60 s frame.
    const float frame = timer ? timer->GetFrameSeconds() : 1.0f / 60.0f;
    for (Entry& e : entries) e.timeLeft -= frame;
    std::erase_if(entries, [](const Entry& e) { return e.timeLeft <= 0; });
}

// --- manager --------------------------------------------------------------------------------

sPrint::sPrint() : store_(std::make_unique<Block[]>(kStoreSize / sizeof(Block))) {
    for (std::size_t k = 0; k < kQuadCount; ++k) {
        // Quad k uses vertices 4k to 4k + 3: k = 1 gives 4, 5, 6, 4, 6, 7.
        const auto base = static_cast<std::uint16_t>(4 * k);
        const std::uint16_t quad[6] = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
                                       base, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3)};
        std::copy(quad, quad + 6, indices_.begin() + static_cast<std::ptrdiff_t>(6 * k));
    }
    instance_ = this;
}

sPrint::~sPrint() {
    // Cleared first, so any command rendered from here on returns at its Instance check.
    instance_ = nullptr;
    report_.update();
    clear();
    store_.reset();
}

void sPrint::print(const char* format, ...) {
    char buffer[kMaxText + 1] = {};
    va_list args;
    va_start(args, format);
    // Output past kMaxText characters is cut; the zeroed buffer keeps it terminated.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    addText(buffer, Color(0xFFFFFFFFu));
}

void sPrint::addText(const char* text, Color colour) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(Mutex());
    const std::size_t position = (writePosition_ + kCommandStep - 1) / kCommandStep * kCommandStep;
    // A text that does not fit is dropped; fullReported_ keeps that to one log line until
    // clearHeld resets it.
    if (position + sizeof(cPrintCommand) > kStoreSize) {
        if (!fullReported_) {
            if (sLogger* log = sLogger::Instance()) log->Error("sPrint::addText: text store full");
            fullReported_ = true;
        }
        return;
    }
    // Built in place in the store and never freed one by one: clearHeld only rewinds
    // writePosition_.
    auto* command = new (reinterpret_cast<unsigned char*>(store_.get()) + position) cPrintCommand();
    writePosition_ = position + sizeof(cPrintCommand);
    const std::size_t length = strnlen(text, kMaxText);
    std::memcpy(command->text, text, length);
    command->text[length] = 0;
    // Placed at the origin plus the cursor as it stood before this text; AdvanceCursor moves the
    // cursor afterwards for the next add.
    command->x = static_cast<std::int16_t>(layout_.originX + layout_.cursorX);
    command->y = static_cast<std::int16_t>(layout_.originY + layout_.cursorY);
    command->colour = colour;
    {
        // Taken after the manager's mutex, as in RunDebugDrawList.
        std::lock_guard<std::mutex> list(DebugListMutex());
        if (submit)
            submit(pass, sortOverride == 0xFFFF ? 0 : sortOverride, CurrentCameraMask(),
                   &MemberDraw<&cPrintCommand::render>::Call, command);
    }
    // Listed while the manager's mutex is still held, so a run sees both the entry and the command
    // or neither.
    commands_.push_back(command);
    AdvanceCursor(command->text, length, layout_);
}

void sPrint::locate(std::int16_t x, std::int16_t y) {
    std::lock_guard<std::mutex> lock(Mutex());
    // One level only: a second locate before restoreLocate overwrites the first saved layout.
    saved_ = layout_;
    layout_.originX = x;
    layout_.originY = y;
    layout_.cursorX = layout_.cursorY = layout_.lineStartX = 0;
}

void sPrint::restoreLocate() {
    std::lock_guard<std::mutex> lock(Mutex());
    layout_ = saved_;
}

sPrint::Layout sPrint::layout() {
    std::lock_guard<std::mutex> lock(Mutex());
    return layout_;
}

void sPrint::clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    clearHeld();
}

void sPrint::clearHeld() {
    commands_.clear();  // the commands are trivially destructible
    writePosition_ = 0;
    // Reset so the next full store logs again.
    fullReported_ = false;
}

std::size_t sPrint::commandCount() {
    std::lock_guard<std::mutex> lock(Mutex());
    return commands_.size();
}

const cPrintCommand* sPrint::command(std::size_t i) {
    std::lock_guard<std::mutex> lock(Mutex());
    // Null past the end rather than out of range.
    return i < commands_.size() ? commands_[i] : nullptr;
}

// --- overlay --------------------------------------------------------------------------------

void RunDebugDrawList() {
    sGraphics* g = sGraphics::Instance();
    if (!g) return;
    // The managers stay locked from taking the list to emptying them, so no add falls between
    // (its object would go while its entry stayed listed).
    sPrim* prims = sPrim::Instance();
    sPrint* prints = sPrint::Instance();
    std::unique_lock<std::mutex> primLock, printLock;
    // Locks go prim, then print, then the list mutex, the same order each add takes them.
    if (prims) primLock = std::unique_lock<std::mutex>(prims->Mutex());
    if (prints) printLock = std::unique_lock<std::mutex>(prints->Mutex());
    std::vector<cDrawList::Entry> entries;
    {
        std::lock_guard<std::mutex> list(DebugListMutex());
        // Entries are copied out and the list emptied under its mutex, so the drawing below runs
        // without it.
        for (std::uint16_t i = 0; i < g->drawList.count(); ++i) entries.push_back(g->drawList.entry(i));
        g->drawList.clear();
    }
    // Higher sort groups are backgrounds (a panel's rectangle is group 1, its text group 0): they
    // draw first, each group in the order of its adds.
    const std::uint32_t capacity = g->drawList.capacity();
    // The group is key / capacity. With capacity 2048, a rectangle added while the list held 2
    // entries has key 2050 (group 1) and text added next has key 3 (group 0), so the rectangle
    // draws first.
    std::sort(entries.begin(), entries.end(), [capacity](const cDrawList::Entry& a, const cDrawList::Entry& b) {
        const std::uint32_t groupA = a.key / capacity, groupB = b.key / capacity;
        return groupA != groupB ? groupA > groupB : a.key < b.key;
    });
    // The overlay's blend modes 0 and 2 need blending on; the rest of the state is the caller's.
    if (!entries.empty())
        if (ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get()) ctx->SetAlphaBlendEnable(true);
    for (const cDrawList::Entry& e : entries)
        if (e.function) e.function(e.object);
    // Freed only after every entry has run, since the entries point at primitives in prims_ and
    // commands in the text store.
    if (prims) prims->clearHeld();
    if (prints) prints->clearHeld();
}

void CreateDebugOverlay() {
    // Each constructor publishes its own instance.
    new sPrint();
    new sPrim();
}

void DestroyDebugOverlay() {
    // Reverse order of creation.
    delete sPrim::Instance();
    delete sPrint::Instance();
}

}  // namespace Kv
