// Act::IFSMeshLayout: draws a layer as a textured triangle mesh that scripts build at run time. The
// layout holds positions and, per triangle corner, a position index, a texture coordinate and a
// colour; every Update expands them into a vertex array, which Draw draws as a triangle list with
// the layer's image. Vertices are screen pixels ("use_rhw") or positions that go through the
// projection, moved by the layer's world position and the draw origin either way.
//
// Scripts size the lists with "Resize" and fill them through the members "x", "y", "z", "u", "v",
// "diffuse" and "index" of the layout instance: tables whose delegates read and write one list
// (outside the valid indices reads give 0 and writes are dropped). The lists are not stored.
//
// A triangle with a corner whose index is outside the positions is left out of the vertex array.
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "act/content/layer_layout.h"
#include "act/core/binder.h"
#include "act/core/sqrat_ex.h"

namespace Act {

// One vertex as Draw hands it to the device (28 bytes): position with w, colour, texture.
struct MeshVertex {
    float x, y, z, w;
    std::uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(MeshVertex) == 28);

class IFSMeshLayout : public LayerLayout {
public:
    static constexpr std::uint32_t kScreenFVF = 0x144;     // XYZRHW | DIFFUSE | TEX1
    static constexpr std::uint32_t kProjectedFVF = 0x4142;  // XYZW | DIFFUSE | TEX1

    IFSMeshLayout() = default;
    // Unhooks the owner's layout-property table when it points here.
    ~IFSMeshLayout() override;
    IFSMeshLayout(const IFSMeshLayout&) = delete;
    IFSMeshLayout& operator=(const IFSMeshLayout&) = delete;

    static void RegisterProperties(TMemBinder<IFSMeshLayout>& table);

    // The property block only.
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Properties, owner, counts and lists copied; the vertex array and member tables shared.
    std::shared_ptr<LayerLayout> Clone() override;
    HRESULT Attach(std::shared_ptr<Layer> owner) override;
    // Builds the vertex array from the lists.
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    HRESULT BindScript() override;
    // False for a negative count (nothing changes); new positions (0, 0, 0), new corners index 0,
    // texture (0, 0) and colour 0xFFFFFFFF.
    virtual bool Resize(int positionCount, int indexCount);

    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

    float roll_x = 0.0f, roll_y = 0.0f, roll_z = 0.0f;
    float cor_x = 0.0f, cor_y = 0.0f, cor_z = 0.0f;
    float scale_x = 1.0f, scale_y = 1.0f, scale_z = 1.0f;
    float cos_x = 0.0f, cos_y = 0.0f, cos_z = 0.0f;
    float alpha = 1.0f;
    std::int32_t blend = 1;
    std::int32_t textureFilter = 0;
    std::int32_t colorR = 255, colorG = 255, colorB = 255;
    bool use_rhw = true;
    float worldX = 0.0f, worldY = 0.0f, worldZ = 0.0f;
    std::weak_ptr<Layer> owner;
    std::shared_ptr<std::vector<MeshVertex>> vertices;
    int positionCount = 0;
    int indexCount = 0;
    std::vector<Sqrat::Object> memberTables;  // the delegates behind the seven members

    struct Position {
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };
    struct TexCoord {
        float u = 0.0f, v = 0.0f;
    };
    std::vector<Position> positions;
    std::vector<TexCoord> texCoords;
    std::vector<std::uint32_t> colours;
    std::vector<std::int32_t> indices;
};

}  // namespace Act
