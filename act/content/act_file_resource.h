// Nested acts: another act file shown inside an act.
//   Act::ActFileResourceInfo  the nested-act reference: the path of the act file and, once loaded,
//                             the nested act with its controller and player
//   Act::ActFileResource      a render target that holds a nested act: the nested player draws into
//                             its buffer every frame and follows the outer act's stage, update and
//                             time, so layouts show the nested act as a picture
//
// Stored form: the nested-act reference as every reference (resource_info.h); the resource as a
// render target's property block followed by its reference.
//
// A document that contains itself, directly or through other act files, fails to load its
// nested act (ActData::LoadActFile refuses a document whose resources are being resolved).
//
// Threads: the game thread.
#pragma once

#include <memory>
#include <string>

#include "act/content/act_controller.h"
#include "act/content/act_data.h"
#include "act/content/player.h"
#include "act/content/render_target.h"
#include "act/content/resource_info.h"

namespace Act {

class ActFileResourceInfo : public ResourceInfo {
public:
    ActFileResourceInfo() = default;
    ~ActFileResourceInfo() override;
    ActFileResourceInfo(const ActFileResourceInfo&) = delete;
    ActFileResourceInfo& operator=(const ActFileResourceInfo&) = delete;

    static void RegisterProperties(TMemBinder<ActFileResourceInfo>& table);
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // Loads stFilePath.stFileExt (after ResolvePath) with its resources resolved against basePath,
    // and makes its controller and player. A failure leaves the reference as it was (after Unload
    // with reload).
    bool Load(const char* basePath, bool reload) override;
    // Player, then controller, then act. True.
    bool Unload() override;
    // The paths and a copy of other's nested act with a controller and player of its own; without
    // a nested act in other this one ends without one too.
    void Assign(const ActFileResourceInfo& other);

    int GetWidth() const { return act ? act->screenWidth : 0; }
    int GetHeight() const { return act ? act->screenHeight : 0; }
    // The file a load reads: the resolved path and the extension, below basePath.
    std::string FilePathBelow(const char* basePath) const;

    std::shared_ptr<ActData> act;
    std::unique_ptr<ActController> controller;
    std::unique_ptr<Player> player;
};

class ActFileResource : public RenderTarget {
public:
    ActFileResource() = default;

    static void RegisterProperties(TMemBinder<ActFileResource>& table);
    bool Serialize(IFileIO* writer) override;
    // The block (version 1), then the reference: a missing or damaged reference fails the read.
    bool Deserialize(IFileIO* reader, int version) override;
    // Its own class, then as a render target and an image.
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;
    HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
    // Both store a non-owning instance, then give the nested player its environment in the same VM
    // (the root-table slot named after the nested act); E_FAIL when that fails.
    HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) override;
    HRESULT SetInTable(Sqrat::TableBase* table, const char* key) override;
    int PushInstance(HSQUIRRELVM vm) override;
    // A copy with its own copy of the nested act, drawing into the shared buffer holder.
    std::shared_ptr<Resource> Clone() override;
    std::string GetSourceName() override { return stTextureName; }

    // The nested act renders into the buffer.
    void BeginDraw() override;
    // The nested player moves to the outer time and updates.
    void Update(std::uint32_t timeMs) override;
    void BeginStage(int value) override;
    void EndStage() override;

    // Loads the nested act (reload) and makes a buffer of its screen size; on failure a 32 x 32
    // buffer and false.
    bool LoadAct(const std::string& basePath);

    Player* GetNestedPlayer() const { return info.player.get(); }

    ActFileResourceInfo info;

private:
    HRESULT InitializeNested(Sqrat::TableBase* table);
};

}  // namespace Act
