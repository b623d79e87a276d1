// Act::ImageResource: one texture (named by stTextureName, loaded through a texture reference and
// the graphics back end) and the rectangle of it that layouts show. Base of render targets and
// bitmap fonts.
//
// Full-image source: an image whose source rectangle was never set (the flag is true from
// construction) is stored with src_width = src_height = -1.0; reading such a block sets the flag
// again, and the next LoadTexture stretches the rectangle over the whole texture.
//
// Threads: the game thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "act/content/graphics.h"
#include "act/content/resource.h"
#include "act/content/resource_info.h"
#include "act/core/binder.h"

namespace Act {

class ImageResource : public Resource {
public:
    ImageResource() = default;

    static void RegisterProperties(TMemBinder<ImageResource>& table);

    // The property block (the full-image rule for the source size).
    bool Serialize(IFileIO* writer) override;
    // Version 1 only; sets the full-image flag and the base size from what was read.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
    HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) override;  // non-owning
    HRESULT SetInTable(Sqrat::TableBase* table, const char* key) override;      // owning
    int PushInstance(HSQUIRRELVM vm) override;
    // Every field copied; the texture handle is shared.
    std::shared_ptr<Resource> Clone() override;
    std::string GetSourceName() override { return stTextureName; }

    // False (nothing changed) for an empty stTextureName; false with the texture released for
    // every copy of the handle when the reference cannot load it.
    virtual bool LoadTexture(const std::string& basePath);
    // The handle gets a new, empty holder (copies of the old one keep the texture). True.
    virtual bool ReleaseTexture();
    // Through the back end; true when it reports success.
    virtual bool SaveTexture(const std::string& path, int fileFormat);
    virtual std::string DumpBase64();
    // The reference's result; the handle and image size follow the reference whatever it is.
    virtual bool RestoreBase64(const std::string& text);

    std::string stTextureName;
    TextureResourceInfo texture;
    TexturePtr handle;
    std::int32_t image_width = 256;
    std::int32_t image_height = 256;
    std::int32_t baseWidth = 0;
    std::int32_t baseHeight = 0;
    float src_x = 0.0f;
    float src_y = 0.0f;
    float src_width = 0.0f;
    float src_height = 0.0f;
    bool fitSourceOnLoad = true;
    bool fullImageSource = true;

protected:
    void CopyImageFields(const ImageResource& from);
    // The script class's members, for classes that register the same ones.
    template <class C, class Cls>
    static void BindImageMembers(Cls& cls);
};

}  // namespace Act
