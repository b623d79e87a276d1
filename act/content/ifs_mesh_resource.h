// Act::IFSMeshResource: an act resource carrying an IFS mesh, the vertex and index lists of its
// mesh reference, stored in the act file right after the resource's property block. Scripts can
// resize the lists; nothing is loaded and nothing is drawn from here.
//
// Threads: the game thread.
#pragma once

#include <memory>
#include <string>

#include "act/content/resource.h"
#include "act/content/resource_info.h"
#include "act/core/binder.h"

namespace Act {

class IFSMeshResource : public Resource {
public:
    static void RegisterProperties(TMemBinder<IFSMeshResource>& table);

    // The property block, then the mesh reference.
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
    HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) override;  // non-owning
    HRESULT SetInTable(Sqrat::TableBase* table, const char* key) override;      // owning
    int PushInstance(HSQUIRRELVM vm) override;
    // A deep copy: the clone's lists are its own.
    std::shared_ptr<Resource> Clone() override;
    std::string GetSourceName() override { return "@IFS"; }

    // Negative counts are refused (false, nothing changed); otherwise the lists take the new
    // lengths with new entries zero, and the result is true.
    bool ResizeBuffer(int vertexCount, int indexCount);

    IFSResourceInfo mesh;
};

}  // namespace Act
