/*
 * Backs a layer layout that draws a textured triangle mesh built by scripts. Scripts size the
 * lists through Resize and write single elements through member tables, whose delegates carry
 * native _get and _set closures; each closure finds its list from a captured number and the layout
 * from the delegate's "layout" slot. Update expands positions, corners, texture coordinates and
 * colours into a fresh shared vertex array, and Draw hands that array to the 3D device, offset by
 * the layer's world position. The owner layer is held weakly. BindScript must follow Attach, since
 * it writes pointers to this layout's fields into the owner's alias arrays.
 */
#include "act/content/ifs_mesh_layout.h"

#include <algorithm>

#include "act/content/act_host.h"
#include "act/content/image_resource.h"
#include "act/content/layer.h"
#include "act/content/layout_draw_states.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

namespace {

// The seven mesh lists as the layout instance's members, in binding order.
enum MeshList : SQInteger { kX, kY, kZ, kU, kV, kDiffuse, kIndex, kListCount };
// Indexed by MeshList; BindScript uses each name as the instance member that holds that list's
// table, and RegisterScriptClass declares the same names.
constexpr const char* kListNames[kListCount] = {"x", "y", "z", "u", "v", "diffuse", "index"};

// The layout behind a member table: its "layout" slot comes from the table's delegate. Null when
// the layout is gone.
IFSMeshLayout* TableLayout(HSQUIRRELVM v) {
    // Stack slot 1 is the member table the metamethod was called on; that table holds no "layout"
    // slot itself, so sq_get falls through to its delegate, which BindScript gave one.
    sq_pushstring(v, "layout", -1);
    if (SQ_FAILED(sq_get(v, 1))) return nullptr;
    IFSMeshLayout* layout = Sqrat::GetInstance<IFSMeshLayout>(v, -1);
    sq_pop(v, 1);
    return layout;
}

// The element index at idx; anything but a number reads as 0.
SQInteger IndexAt(HSQUIRRELVM v, SQInteger idx) {
    SQInteger i = 0;
    SQFloat f = 0;
    // Floats are truncated toward zero, so 2.9 reads as 2 and -0.5 as 0.
    if (sq_gettype(v, idx) == OT_FLOAT && SQ_SUCCEEDED(sq_getfloat(v, idx, &f))) return static_cast<SQInteger>(f);
    if (SQ_FAILED(sq_getinteger(v, idx, &i))) return 0;
    return i;
}

SQInteger ListOf(HSQUIRRELVM v) {
    SQInteger list = 0;
    // A native closure's free variables are pushed after its arguments, so the list number
    // captured by NewSlotClosure is the top slot for _get (two arguments) and _set (three) alike.
    sq_getinteger(v, sq_gettop(v), &list);  // the closure's free variable
    return list;
}

bool InPositions(const IFSMeshLayout& m, SQInteger i) {
    // Both the count and the vector length bound i, so a positionCount larger than the vector
    // still never indexes past it.
    return i >= 0 && i < m.positionCount && static_cast<std::size_t>(i) < m.positions.size();
}
bool InCorners(const IFSMeshLayout& m, SQInteger i) {
    // One corner index serves u, v, diffuse and index, so it must fit indexCount and all three
    // per-corner vectors.
    return i >= 0 && i < m.indexCount && static_cast<std::size_t>(i) < m.indices.size() &&
           static_cast<std::size_t>(i) < m.texCoords.size() && static_cast<std::size_t>(i) < m.colours.size();
}

// _get(i) of a member table: element i of its list, 0 outside the valid indices.
SQInteger MeshGet(HSQUIRRELVM v) {
    const SQInteger list = ListOf(v);
    const SQInteger i = IndexAt(v, 2);
    const IFSMeshLayout* m = TableLayout(v);
    // Diffuse and index are integer lists and come back as script integers; x, y, z, u and v are
    // pushed as floats.
    if (list == kDiffuse || list == kIndex) {
        SQInteger value = 0;
        if (m != nullptr && InCorners(*m, i)) {
            const auto at = static_cast<std::size_t>(i);
            value = list == kDiffuse ? static_cast<SQInteger>(m->colours[at]) : m->indices[at];
        }
        sq_pushinteger(v, value);
        return 1;
    }
    float value = 0.0f;
    // kX, kY and kZ are 0 to 2, so list <= kZ selects the position lists; an out-of-range index
    // leaves 0.0.
    if (m != nullptr && list <= kZ && InPositions(*m, i)) {
        const auto& p = m->positions[static_cast<std::size_t>(i)];
        value = list == kX ? p.x : list == kY ? p.y : p.z;
    } else if (m != nullptr && (list == kU || list == kV) && InCorners(*m, i)) {
        const auto& t = m->texCoords[static_cast<std::size_t>(i)];
        value = list == kU ? t.u : t.v;
    }
    sq_pushfloat(v, value);
    return 1;
}

// _set(i, value): writes element i; outside the valid indices nothing happens.
SQInteger MeshSet(HSQUIRRELVM v) {
    const SQInteger list = ListOf(v);
    const SQInteger i = IndexAt(v, 2);
    IFSMeshLayout* m = TableLayout(v);
    if (m == nullptr) return 0;
    SQFloat f = 0;
    SQInteger n = 0;
    // The value is read both ways so each list takes its own kind: 2.9 gives f = 2.9 and n = 2,
    // and 5 gives n = 5 and f = 5.0; a value sq_getinteger refuses leaves both at 0, and that 0 is
    // what gets written.
    if (sq_gettype(v, 3) == OT_FLOAT) {
        sq_getfloat(v, 3, &f);
        n = static_cast<SQInteger>(f);
    } else if (SQ_SUCCEEDED(sq_getinteger(v, 3, &n))) {
        f = static_cast<SQFloat>(n);
    }
    const auto at = static_cast<std::size_t>(i);
    // An out-of-range index returns before anything is written, and at is only used once the range
    // check has passed.
    if (list <= kZ) {
        if (!InPositions(*m, i)) return 0;
        auto& p = m->positions[at];
        (list == kX ? p.x : list == kY ? p.y : p.z) = static_cast<float>(f);
    } else if (InCorners(*m, i)) {
        if (list == kU) m->texCoords[at].u = static_cast<float>(f);
        if (list == kV) m->texCoords[at].v = static_cast<float>(f);
        // The conversion to 32 bits wraps, so -1 written to diffuse stores 0xFFFFFFFF.
        if (list == kDiffuse) m->colours[at] = static_cast<std::uint32_t>(n);
        if (list == kIndex) m->indices[at] = static_cast<std::int32_t>(n);
    }
    return 0;
}

// Expects the target table on top of the stack; once the key and the closure are pushed, it sits
// at -3. The integer pushed before sq_newclosure becomes the closure's single free variable, which
// ListOf reads back.
void NewSlotClosure(HSQUIRRELVM v, const char* name, SQFUNCTION f, SQInteger list) {
    sq_pushstring(v, name, -1);
    sq_pushinteger(v, list);
    sq_newclosure(v, f, 1);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
}

bool ScriptResize(IFSMeshLayout* self, int positionCount, int indexCount) {
    // Calls through the virtual Resize, so scripts reach an override in a derived layout.
    return self->Resize(positionCount, indexCount);
}

}  // namespace

IFSMeshLayout::~IFSMeshLayout() {
    // BindScript puts &roll_x at floats[0]. Aliases are cleared only when the owner still points
    // at this layout, so a layer rebound to another layout keeps that layout's aliases.
    if (std::shared_ptr<Layer> layer = owner.lock(); layer && layer->floats[0] == &roll_x) layer->ClearAliases();
}

void IFSMeshLayout::RegisterProperties(TMemBinder<IFSMeshLayout>& table) {
    // These are the property-block keys, so they govern what Serialize writes and Deserialize
    // reads. The roll and scale keys use dots where the script names use underscores. World
    // position, lists and counts are not registered here and are not stored.
    table.AddProperty("roll.x", &IFSMeshLayout::roll_x);
    table.AddProperty("roll.y", &IFSMeshLayout::roll_y);
    table.AddProperty("roll.z", &IFSMeshLayout::roll_z);
    table.AddProperty("cor_x", &IFSMeshLayout::cor_x);
    table.AddProperty("cor_y", &IFSMeshLayout::cor_y);
    table.AddProperty("cor_z", &IFSMeshLayout::cor_z);
    table.AddProperty("scale.x", &IFSMeshLayout::scale_x);
    table.AddProperty("scale.y", &IFSMeshLayout::scale_y);
    table.AddProperty("scale.z", &IFSMeshLayout::scale_z);
    table.AddProperty("cos_x", &IFSMeshLayout::cos_x);
    table.AddProperty("cos_y", &IFSMeshLayout::cos_y);
    table.AddProperty("cos_z", &IFSMeshLayout::cos_z);
    table.AddProperty("alpha", &IFSMeshLayout::alpha);
    table.AddProperty("blend", &IFSMeshLayout::blend);
    table.AddProperty("textureFilter", &IFSMeshLayout::textureFilter);
    table.AddProperty("colorR", &IFSMeshLayout::colorR);
    table.AddProperty("colorG", &IFSMeshLayout::colorG);
    table.AddProperty("colorB", &IFSMeshLayout::colorB);
    table.AddProperty("use_rhw", &IFSMeshLayout::use_rhw);
}

bool IFSMeshLayout::Serialize(IFileIO* writer) {
    auto* binder = Binder<IFSMeshLayout>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    return binder->Table().WriteBlock(this, writer);
}

bool IFSMeshLayout::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<IFSMeshLayout>::Current();
    // Only version 1 is read; any other version fails before the reader is touched.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    return binder->Table().ReadBlock(this, reader);
}

bool IFSMeshLayout::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* IFSMeshLayout::GetBinder() { return Binder<IFSMeshLayout>::Current(); }

// Any exception while copying, such as a failed allocation, yields an empty pointer rather than a
// partly copied layout.
std::shared_ptr<LayerLayout> IFSMeshLayout::Clone() {
    try {
        auto c = std::make_shared<IFSMeshLayout>();
        c->roll_x = roll_x, c->roll_y = roll_y, c->roll_z = roll_z;
        c->cor_x = cor_x, c->cor_y = cor_y, c->cor_z = cor_z;
        c->scale_x = scale_x, c->scale_y = scale_y, c->scale_z = scale_z;
        c->cos_x = cos_x, c->cos_y = cos_y, c->cos_z = cos_z;
        c->alpha = alpha;
        c->blend = blend;
        c->textureFilter = textureFilter;
        c->colorR = colorR, c->colorG = colorG, c->colorB = colorB;
        c->use_rhw = use_rhw;
        c->worldX = worldX, c->worldY = worldY, c->worldZ = worldZ;
        // The clone gets the same weak owner without going through Attach.
        c->owner = owner;
        c->vertices = vertices;
        c->positionCount = positionCount;
        c->indexCount = indexCount;
        c->memberTables = memberTables;
        c->positions = positions;
        c->texCoords = texCoords;
        c->colours = colours;
        c->indices = indices;
        return c;
    } catch (...) {
        return {};
    }
}

HRESULT IFSMeshLayout::Attach(std::shared_ptr<Layer> newOwner) {
    // A null layer is refused and the old owner kept. The layer is held weakly, so the layout does
    // not keep it alive, and each later call locks it again.
    if (!newOwner) return E_FAIL;
    owner = newOwner;
    return S_OK;
}

bool IFSMeshLayout::Resize(int newPositions, int newIndices) {
    if (newPositions < 0 || newIndices < 0) return false;
    const auto p = static_cast<std::size_t>(newPositions), n = static_cast<std::size_t>(newIndices);
    // std::vector::resize keeps existing entries and drops the tail when shrinking. Going from 2
    // positions and 3 corners to Resize(4, 6), the first two positions and three corners survive,
    // and corners 3 to 5 get index 0 and colour 0xFFFFFFFF.
    positions.resize(p);
    indices.resize(n, 0);
    texCoords.resize(n);
    colours.resize(n, 0xFFFFFFFFu);
    // The counts are set only after all four vectors have their new lengths, so InPositions and
    // InCorners see matching sizes.
    positionCount = newPositions;
    indexCount = newIndices;
    return true;
}

HRESULT IFSMeshLayout::Update() {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    // A hidden layer returns success without rebuilding, leaving the previous vertex array and
    // counts as they were.
    if (!layer->visible) return S_OK;
    if (!layer->resource) return E_FAIL;
    layer->GetWorldPosition(&worldX, &worldY, &worldZ);
    // A new array is built rather than refilled, so a clone still sharing the old array keeps it
    // unchanged.
    auto built = std::make_shared<std::vector<MeshVertex>>();
    // Only corners present in all three lists count. With 7 corners the loop takes corners 0-2 and
    // 3-5 as triangles, and the seventh corner is never drawn.
    const std::size_t corners = std::min({indices.size(), texCoords.size(), colours.size()});
    built->reserve(corners);
    // Whole triangles only: one whose corner names no position is left out.
    for (std::size_t t = 0; t + 3 <= corners; t += 3) {
        bool valid = true;
        for (std::size_t k = t; k < t + 3; ++k) {
            valid = valid && indices[k] >= 0 && static_cast<std::size_t>(indices[k]) < positions.size();
        }
        if (!valid) continue;
        for (std::size_t k = t; k < t + 3; ++k) {
            const Position& p = positions[static_cast<std::size_t>(indices[k])];
            // w is always 1.0. Colour and texture come from the corner itself, and the position
            // comes from the entry the corner names.
            built->push_back({p.x, p.y, p.z, 1.0f, colours[k], texCoords[k].u, texCoords[k].v});
        }
    }
    vertices = std::move(built);
    // The counts are reset to the vector lengths, so direct writes to the count fields last only
    // until the next Update.
    positionCount = static_cast<int>(positions.size());
    indexCount = static_cast<int>(indices.size());
    return S_OK;
}

HRESULT IFSMeshLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!layer->visible) return S_OK;
    void* found = nullptr;
    // The owner's resource must answer to ImageResource; its handle supplies the texture.
    if (!layer->resource || !layer->resource->QueryType(typeid(ImageResource), &found)) return E_FAIL;
    auto* image = static_cast<ImageResource*>(found);
    IGraphics* g = g_ActGraphics;
    auto* g3 = dynamic_cast<IGraphics3D*>(g);
    if (g == nullptr || g3 == nullptr) return E_FAIL;
    g->SetDepthState(false, false);
    const LayoutDrawStates states(*g, textureFilter == 1, true);
    float ox = 0.0f, oy = 0.0f;
    // The current projection offset is saved, moved by the layer's world position plus the draw
    // origin, and restored before the only return that follows.
    g3->GetProjectionOffset(&ox, &oy);
    g3->SetProjectionOffset(ox + worldX + x, oy + worldY + y);
    g->SetAlphaState(true, false);
    g->SetBlendMode(1);  // always alpha blending, whatever "blend" says
    // Needs at least one triangle in both indexCount and the built array. Update only appends
    // whole triangles, so size / 3 below is exact.
    if (indexCount >= 3 && vertices && vertices->size() >= 3) {
        g->SetTexture(image->handle, 0);
        if (use_rhw) {
            // Screen pixels are moved directly; the next Update rebuilds the array.
            for (MeshVertex& v : *vertices) {
                v.x += worldX + x;
                v.y += worldY + y;
                v.z += worldZ;
            }
        }
        g->DrawPrimitiveUP(gfx::D3DPT_TRIANGLELIST, static_cast<std::uint32_t>(vertices->size() / 3),
                           vertices->data(), sizeof(MeshVertex), use_rhw ? kScreenFVF : kProjectedFVF);
        // The texture is unbound after the draw so later draws do not inherit it.
        g->SetTexture(TexturePtr(), 0);
    }
    g3->SetProjectionOffset(ox, oy);
    return S_OK;
}

HRESULT IFSMeshLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<IFSMeshLayout> cls(vm, "Act::IFSMeshLayout");
        cls.Func("Resize", &ScriptResize)
            .Var("roll_x", &IFSMeshLayout::roll_x)
            .Var("roll_y", &IFSMeshLayout::roll_y)
            .Var("roll_z", &IFSMeshLayout::roll_z)
            .Var("cor_x", &IFSMeshLayout::cor_x)
            .Var("cor_y", &IFSMeshLayout::cor_y)
            .Var("cor_z", &IFSMeshLayout::cor_z)
            .Var("scale_x", &IFSMeshLayout::scale_x)
            .Var("scale_y", &IFSMeshLayout::scale_y)
            .Var("scale_z", &IFSMeshLayout::scale_z)
            .Var("cos_x", &IFSMeshLayout::cos_x)
            .Var("cos_y", &IFSMeshLayout::cos_y)
            .Var("cos_z", &IFSMeshLayout::cos_z)
            .Var("alpha", &IFSMeshLayout::alpha)
            .Var("blend", &IFSMeshLayout::blend)
            .Var("textureFilter", &IFSMeshLayout::textureFilter)
            .Var("use_rhw", &IFSMeshLayout::use_rhw);
        // Once the class has instances it cannot take new members; the first registration made them.
        for (const char* name : kListNames) cls.DeclareMember(name);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT IFSMeshLayout::BindScript() {
    std::shared_ptr<Layer> layer = owner.lock();
    const auto push = [this](HSQUIRRELVM vm) {
        // The instance is pushed as weak, so script references do not keep the layout alive, and
        // TableLayout yields null once it is destroyed.
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<IFSMeshLayout>(), this, weak_from_this());
    };
    const HRESULT hr = PublishLayout(owner, &IFSMeshLayout::RegisterScriptClass, push);
    if (hr != S_OK) return hr;
    // The alias order is fixed. roll_x must stay first because the destructor recognises its own
    // aliases by floats[0].
    float* floats[AliasPtr::kFloatCount] = {&roll_x, &roll_y, &roll_z, &cor_x,   &cor_y,   &cor_z, &scale_x,
                                            &scale_y, &scale_z, &cos_x, &cos_y, &cos_z, &alpha};
    std::int32_t* ints[AliasPtr::kIntCount] = {&blend, &colorR, &colorG, &colorB};
    std::copy(std::begin(floats), std::end(floats), layer->floats);
    std::copy(std::begin(ints), std::end(ints), layer->ints);

    // The member tables, on the instance published as the layer's "layout".
    HSQUIRRELVM vm = layer->GetScriptVM();
    Sqrat::Object table = layer->GetScriptTable();
    // Without a VM or script table the aliases are still set and only the member tables are
    // skipped; the same holds when "layout" is missing or is not an instance.
    if (vm == nullptr || table.IsNull()) return S_OK;
    Sqrat::detail::StackGuard guard(vm);
    sq_pushobject(vm, table.GetObject());
    sq_pushstring(vm, "layout", -1);
    if (SQ_FAILED(sq_get(vm, -2)) || sq_gettype(vm, -1) != OT_INSTANCE) return S_OK;
    const SQInteger instance = sq_gettop(vm);
    // Rebinding replaces the previous delegates instead of adding to them.
    memberTables.clear();
    for (SQInteger list = 0; list < kListCount; ++list) {
        // Each pass builds T, an empty table, and D, its delegate, which holds the weak "layout"
        // and the _get and _set closures tagged with this list number.
        sq_newtable(vm);  // T
        const SQInteger t = sq_gettop(vm);
        sq_newtable(vm);  // D
        sq_pushstring(vm, "layout", -1);
        push(vm);
        sq_newslot(vm, -3, SQFalse);
        NewSlotClosure(vm, "_get", &MeshGet, list);
        NewSlotClosure(vm, "_set", &MeshSet, list);
        // D is on top here, so the stored object is the delegate, not T.
        memberTables.push_back(Sqrat::Object::FromStack(vm, -1));
        sq_setdelegate(vm, t);  // pops D
        sq_pushstring(vm, kListNames[list], -1);
        sq_push(vm, t);
        // sq_set, not sq_newslot, writes into the instance, so the names must already be declared
        // members; RegisterScriptClass declares them with DeclareMember.
        sq_set(vm, instance);
        // Drops the leftover copy of T so the instance is back on top for the next pass.
        sq_settop(vm, instance);
    }
    return S_OK;
}

}  // namespace Act
