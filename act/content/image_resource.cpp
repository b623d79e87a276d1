/*
 * Implements the image resource: its property block with the full-image rule, the script members
 * shared with derived image types, and texture loading, saving and base64 transfer through the
 * texture reference. After each Load or RestoreBase64, the reference's handle is copied into
 * handle and the image size is taken from that handle. LoadTexture also fills the source rectangle
 * and, once, the base size.
 */
#include "act/content/image_resource.h"

#include "act/content/act_host.h"

namespace Act {

void ImageResource::RegisterProperties(TMemBinder<ImageResource>& table) {
    table.AddProperty<std::int32_t>("resourceID", &ImageResource::resourceID);
    table.AddProperty<std::string>("stName", &ImageResource::stName);
    table.AddProperty<std::string>("stTextureName", &ImageResource::stTextureName);
    table.AddProperty<std::int32_t>("image_width", &ImageResource::image_width);
    table.AddProperty<std::int32_t>("image_height", &ImageResource::image_height);
    table.AddProperty<float>("src_x", &ImageResource::src_x);
    table.AddProperty<float>("src_y", &ImageResource::src_y);
    table.AddProperty<float>("src_width", &ImageResource::src_width);
    table.AddProperty<float>("src_height", &ImageResource::src_height);
}

bool ImageResource::Serialize(IFileIO* writer) {
    auto* binder = Binder<ImageResource>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    const float width = src_width, height = src_height;
    // The -1 sentinel is written only for the block, and the real size is put back afterwards. A
    // full-image 512 by 256 texture keeps src 512 by 256 in memory while the file holds -1 and -1.
    if (fullImageSource) src_width = src_height = -1.0f;
    const bool ok = binder->Table().WriteBlock(this, writer);
    src_width = width;
    src_height = height;
    return ok;
}

bool ImageResource::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<ImageResource>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    const bool ok = binder->Table().ReadBlock(this, reader);
    // Both sizes must be exactly -1 to restore the flag. The base size becomes the stored image
    // size, and fitSourceOnLoad is cleared so a stored explicit rectangle survives the next
    // LoadTexture.
    fullImageSource = src_width == -1.0f && src_height == -1.0f;
    baseWidth = image_width;
    baseHeight = image_height;
    fitSourceOnLoad = false;
    return ok;
}

bool ImageResource::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* ImageResource::GetBinder() { return Binder<ImageResource>::Current(); }

// Templated on the class so a derived script class binds these members through its own member
// pointers.
template <class C, class Cls>
void ImageResource::BindImageMembers(Cls& cls) {
    // st_texture_path binds the same stTextureName field under a second script name.
    cls.Func("LoadTexture", &C::LoadTexture)
        .Func("SaveTexture", &C::SaveTexture)
        .Func("DumpBase64", &C::DumpBase64)
        .Func("RestoreBase64", &C::RestoreBase64)
        .Var("resourceID", &C::resourceID)
        .Var("stName", &C::stName)
        .Var("image_width", &C::image_width)
        .Var("image_height", &C::image_height)
        .Var("src_x", &C::src_x)
        .Var("src_y", &C::src_y)
        .Var("src_width", &C::src_width)
        .Var("src_height", &C::src_height)
        .Var("stTextureName", &C::stTextureName)
        .Var("st_texture_path", &C::stTextureName);
}

HRESULT ImageResource::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        RegisterBaseClass(vm);
        SqratEx::FlexibleDerivedClass<ImageResource, Resource, SqratEx::ActResourceAllocator<ImageResource>> cls(
            vm, "Act::ImageResource");
        BindImageMembers<ImageResource>(cls);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ImageResource::NewSlotInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, true, false);
}

HRESULT ImageResource::SetInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, false, true);
}

int ImageResource::PushInstance(HSQUIRRELVM vm) { return PushWeakInstance(this, vm); }

void ImageResource::CopyImageFields(const ImageResource& from) {
    resourceID = from.resourceID;
    stName = from.stName;
    stTextureName = from.stTextureName;
    texture = from.texture;
    handle = from.handle;
    image_width = from.image_width;
    image_height = from.image_height;
    baseWidth = from.baseWidth;
    baseHeight = from.baseHeight;
    src_x = from.src_x;
    src_y = from.src_y;
    src_width = from.src_width;
    src_height = from.src_height;
    fitSourceOnLoad = from.fitSourceOnLoad;
    fullImageSource = from.fullImageSource;
}

std::shared_ptr<Resource> ImageResource::Clone() {
    auto* clone = new ImageResource();
    clone->CopyImageFields(*this);
    return clone->SelfReference();
}

bool ImageResource::LoadTexture(const std::string& basePath) {
    if (stTextureName.empty()) return false;
    // The reference's path is replaced by stTextureName before each load.
    texture.stFilePath = stTextureName;
    if (!texture.Load(basePath.c_str(), true)) {
        handle.Reset();
        return false;
    }
    handle = texture.handle;
    if (!handle) return false;
    const auto width = static_cast<std::int32_t>(handle.info.width);
    const auto height = static_cast<std::int32_t>(handle.info.height);
    image_width = width;
    image_height = height;
    // A new resource, or one read with -1 sizes, that loads a 128 by 64 texture gets src (0, 0,
    // 128, 64); one read with an explicit rectangle keeps that rectangle.
    if (fitSourceOnLoad || fullImageSource) {
        src_x = src_y = 0.0f;
        src_width = static_cast<float>(width);
        src_height = static_cast<float>(height);
    }
    // The base size is set only while both parts are 0, so it records the first load: after a 128
    // by 64 load, a later 256 by 256 load leaves it at 128 by 64. A deserialized image already has
    // the stored size as its base.
    if (baseWidth == 0 && baseHeight == 0) {
        baseWidth = width;
        baseHeight = height;
    }
    return true;
}

bool ImageResource::ReleaseTexture() {
    // Only this field is replaced; the texture reference keeps its own handle.
    handle = TexturePtr();
    return true;
}

bool ImageResource::SaveTexture(const std::string& path, int fileFormat) {
    IGraphics* graphics = g_ActGraphics;
    // False without a graphics back end; the file format number is passed through unchanged.
    return graphics != nullptr &&
           graphics->SaveTexture(path.c_str(), handle, static_cast<std::uint32_t>(fileFormat)) == S_OK;
}

std::string ImageResource::DumpBase64() { return texture.DumpBase64(); }

bool ImageResource::RestoreBase64(const std::string& text) {
    const bool ok = texture.RestoreBase64(text.c_str());
    handle = texture.handle;
    image_width = static_cast<std::int32_t>(handle.info.width);
    image_height = static_cast<std::int32_t>(handle.info.height);
    return ok;
}

}  // namespace Act
