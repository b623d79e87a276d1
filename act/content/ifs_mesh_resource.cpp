/*
 * Stores an IFS mesh as an act resource. The property block carries the ID and name, and the mesh
 * reference follows it in the same stream, so Serialize and Deserialize must keep that order. The
 * script class exposes only ResizeBuffer and the two properties.
 */
#include "act/content/ifs_mesh_resource.h"

namespace Act {

void IFSMeshResource::RegisterProperties(TMemBinder<IFSMeshResource>& table) {
    table.AddProperty<std::int32_t>("resourceID", &IFSMeshResource::resourceID);
    table.AddProperty<std::string>("stName", &IFSMeshResource::stName);
}

bool IFSMeshResource::Serialize(IFileIO* writer) {
    auto* binder = Binder<IFSMeshResource>::Current();
    if (writer == nullptr || binder == nullptr || !binder->Table().WriteBlock(this, writer)) return false;
    return mesh.Serialize(writer);
}

bool IFSMeshResource::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<IFSMeshResource>::Current();
    // Version 1 only, and the same version is passed on to the mesh reference. A failed property
    // block stops before the mesh is read.
    if (reader == nullptr || version != 1 || binder == nullptr || !binder->Table().ReadBlock(this, reader))
        return false;
    return mesh.Deserialize(reader, version);
}

bool IFSMeshResource::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* IFSMeshResource::GetBinder() { return Binder<IFSMeshResource>::Current(); }

HRESULT IFSMeshResource::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        RegisterBaseClass(vm);
        SqratEx::FlexibleDerivedClass<IFSMeshResource, Resource, SqratEx::ActResourceAllocator<IFSMeshResource>> cls(
            vm, "Act::IFSMeshResource");
        cls.Func("ResizeBuffer", &IFSMeshResource::ResizeBuffer)
            .Var("resourceID", &IFSMeshResource::resourceID)
            .Var("stName", &IFSMeshResource::stName);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT IFSMeshResource::NewSlotInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, true, false);
}

HRESULT IFSMeshResource::SetInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, false, true);
}

int IFSMeshResource::PushInstance(HSQUIRRELVM vm) { return PushWeakInstance(this, vm); }

std::shared_ptr<Resource> IFSMeshResource::Clone() {
    auto* clone = new IFSMeshResource();
    clone->resourceID = resourceID;
    clone->stName = stName;
    clone->mesh = mesh;
    return clone->SelfReference();
}

bool IFSMeshResource::ResizeBuffer(int vertexCount, int indexCount) {
    // The counts are checked before the cast to std::uint32_t, where -1 would become 4294967295.
    if (vertexCount < 0 || indexCount < 0) return false;
    return mesh.ResizeBuffer(static_cast<std::uint32_t>(vertexCount), static_cast<std::uint32_t>(indexCount));
}

}  // namespace Act
