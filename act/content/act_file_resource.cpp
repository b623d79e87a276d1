/*
 * Loads another act file as a nested document and shows it through a render target.
 * ActFileResourceInfo resolves the stored path, reads the act and its resources, and builds the
 * controller and player. It keeps that triple in act, controller and player, which are set
 * together and reset together. ActFileResource sizes its buffer to the nested act's screen and
 * makes itself the nested player's target. It forwards draw, update and stage calls to that player
 * and binds itself to Squirrel, initializing the nested player in the same VM when stored in a
 * table.
 */
#include "act/content/act_file_resource.h"

#include <exception>
#include <utility>

namespace Act {

namespace {

// Side length of the buffer LoadAct makes when the nested act fails to load.
constexpr int kFallbackSide = 32;

// A leading '/' or a drive letter such as "C:" counts as absolute; a one-character path can only
// be absolute through '/'.
bool IsAbsolute(const std::string& path) {
    return (!path.empty() && path[0] == '/') || (path.size() > 1 && path[1] == ':');
}

}  // namespace

// ---- the nested-act reference ----

ActFileResourceInfo::~ActFileResourceInfo() { Unload(); }

// The reference registers only the properties common to every resource reference.
void ActFileResourceInfo::RegisterProperties(TMemBinder<ActFileResourceInfo>& table) { AddInfoProperties(table); }

bool ActFileResourceInfo::Serialize(IFileIO* writer) { return WriteBlock(this, writer); }

bool ActFileResourceInfo::Deserialize(IFileIO* reader, int version) {
    // The block is read the same way for every version.
    static_cast<void>(version);
    return ReadBlock(this, reader);
}

bool ActFileResourceInfo::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* ActFileResourceInfo::GetBinder() { return Binder<ActFileResourceInfo>::Current(); }

std::string ActFileResourceInfo::FilePathBelow(const char* basePath) const {
    std::string folder = basePath != nullptr ? basePath : "";
    for (char& c : folder) {
        if (c == '\\') c = '/';
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // An empty extension adds no trailing dot.
    const std::string full = stFileExt.empty() ? stFilePath : stFilePath + "." + stFileExt;
    // An absolute path (what ResolvePath makes) is read as it is.
    if (IsAbsolute(full) || full.compare(0, folder.size(), folder) == 0) return full;
    return folder + full;
}

bool ActFileResourceInfo::Load(const char* basePath, bool reload) {
    // The path is resolved even when the act is already loaded and nothing is read.
    ResolvePath(basePath);
    if (reload)
        Unload();
    else if (act)
        return true;
    // The new act is built in locals, so a failed read or resolve leaves any loaded act untouched.
    const std::string file = FilePathBelow(basePath);
    auto document = std::make_shared<ActData>();
    if (!document->LoadActFile(file.c_str(), false)) return false;
    if (!document->ResolveResources(basePath, false)) return false;
    // The controller gets both a raw pointer and a shared owner of the document.
    auto newController = std::make_unique<ActController>(document.get(), document);
    std::unique_ptr<Player> newPlayer = newController->CreatePlayer(nullptr);
    // The old act is dropped only after the new player exists.
    Unload();
    act = std::move(document);
    controller = std::move(newController);
    player = std::move(newPlayer);
    return true;
}

bool ActFileResourceInfo::Unload() {
    // Dependents go first: the player before the controller that made it, and the controller
    // before the document it points into.
    player.reset();
    controller.reset();
    act.reset();
    return true;
}

void ActFileResourceInfo::Assign(const ActFileResourceInfo& other) {
    // Identity and paths are copied even when other holds no act to copy.
    resourceID = other.resourceID;
    stFilePath = other.stFilePath;
    stFileExt = other.stFileExt;
    Unload();
    if (!other.act) return;
    // Takes ownership of Clone's raw result; a null copy leaves this reference empty.
    std::shared_ptr<ActData> copy(other.act->Clone());
    if (!copy) return;
    act = std::move(copy);
    controller = std::make_unique<ActController>(act.get(), act);
    player = controller->CreatePlayer(nullptr);
}

// ---- the nested-act resource ----

void ActFileResource::RegisterProperties(TMemBinder<ActFileResource>& table) {
    table.AddProperty<std::int32_t>("resourceID", &ActFileResource::resourceID);
    table.AddProperty<std::string>("stName", &ActFileResource::stName);
    table.AddProperty<std::string>("stTextureName", &ActFileResource::stTextureName);
    table.AddProperty<std::int32_t>("image_width", &ActFileResource::image_width);
    table.AddProperty<std::int32_t>("image_height", &ActFileResource::image_height);
    table.AddProperty<float>("src_x", &ActFileResource::src_x);
    table.AddProperty<float>("src_y", &ActFileResource::src_y);
    table.AddProperty<float>("src_width", &ActFileResource::src_width);
    table.AddProperty<float>("src_height", &ActFileResource::src_height);
}

bool ActFileResource::Serialize(IFileIO* writer) {
    auto* binder = Binder<ActFileResource>::Current();
    // Short-circuits: nothing is written without a writer and a binder, and the reference is
    // written only after the block succeeds.
    return writer != nullptr && binder != nullptr && binder->Table().WriteBlock(this, writer) && info.Serialize(writer);
}

bool ActFileResource::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<ActFileResource>::Current();
    // Only version 1 is accepted.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    if (!binder->Table().ReadBlock(this, reader) || !info.Deserialize(reader, version)) return false;
    // Cleared only after both the block and the reference have been read.
    fitSourceOnLoad = false;
    return true;
}

bool ActFileResource::QueryType(const std::type_info& type, void** out) {
    // Its own class is tried first, then the render-target answer.
    return AnswerQueryType(this, type, out) || RenderTarget::QueryType(type, out);
}

IPropertyBinder* ActFileResource::GetBinder() { return Binder<ActFileResource>::Current(); }

HRESULT ActFileResource::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        // The base class is registered first, since the derived binding names Resource as its
        // base.
        RegisterBaseClass(vm);
        SqratEx::FlexibleDerivedClass<ActFileResource, Resource, SqratEx::ActResourceAllocator<ActFileResource>> cls(
            vm, "Act::ActFileResource");
        cls.Func("LoadTexture", &ActFileResource::LoadTexture)
            .Func("SetCapture", &ActFileResource::SetCapture)
            .Var("resourceID", &ActFileResource::resourceID)
            .Var("stName", &ActFileResource::stName)
            .Var("image_width", &ActFileResource::image_width)
            .Var("image_height", &ActFileResource::image_height)
            .Var("src_x", &ActFileResource::src_x)
            .Var("src_y", &ActFileResource::src_y)
            .Var("src_width", &ActFileResource::src_width)
            .Var("src_height", &ActFileResource::src_height);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ActFileResource::InitializeNested(Sqrat::TableBase* table) {
    // Without a nested player there is nothing to initialize.
    Player* nested = info.player.get();
    if (nested == nullptr) return S_OK;
    // The table must be non-null here.
    HSQUIRRELVM vm = table->GetVM();
    // Staged again in the same VM: the environment made the first time stays.
    if (nested->GetVM() == vm && nested->GetEnvironment().GetType() == OT_TABLE) return S_OK;
    // Any result other than S_OK becomes E_FAIL.
    return nested->Initialize(vm, nullptr, false) == S_OK ? S_OK : E_FAIL;
}

HRESULT ActFileResource::NewSlotInTable(Sqrat::TableBase* table, const char* key) {
    // A store failure is returned unchanged, and the nested player is initialized only after a
    // successful store.
    const HRESULT hr = StoreInstance(this, table, key, true, false);
    return hr == S_OK ? InitializeNested(table) : hr;
}

HRESULT ActFileResource::SetInTable(Sqrat::TableBase* table, const char* key) {
    const HRESULT hr = StoreInstance(this, table, key, false, false);
    return hr == S_OK ? InitializeNested(table) : hr;
}

int ActFileResource::PushInstance(HSQUIRRELVM vm) { return PushWeakInstance(this, vm); }

std::shared_ptr<Resource> ActFileResource::Clone() {
    auto* clone = new ActFileResource();
    clone->CopyTargetFields(*this);
    // Assign made a player with no target, so it is pointed at the clone rather than the original.
    clone->info.Assign(info);
    if (clone->info.player) clone->info.player->SetRenderTarget(clone);
    // The clone is allocated raw and handed out through SelfReference.
    return clone->SelfReference();
}

void ActFileResource::BeginDraw() {
    if (Player* nested = info.player.get()) {
        nested->PrepareRender();
        // Always draws at the origin of the buffer after preparing the render.
        nested->Draw(0.0f, 0.0f);
    }
}

void ActFileResource::Update(std::uint32_t timeMs) {
    if (Player* nested = info.player.get()) {
        // The cast to int holds for times up to 2^31 - 1 ms, about 24.8 days.
        nested->SetCurrentTime(static_cast<int>(timeMs));
        nested->Update();
    }
}

void ActFileResource::BeginStage(int value) {
    static_cast<void>(value);
    if (Player* nested = info.player.get()) {
        // The outer stage value is ignored; the nested player always begins stage 0 and is
        // re-pointed at this resource each stage.
        nested->BeginStage(0);
        nested->SetRenderTarget(this);
    }
}

void ActFileResource::EndStage() {
    if (Player* nested = info.player.get()) nested->EndStage();
}

bool ActFileResource::LoadAct(const std::string& basePath) {
    // An empty basePath is passed as null, so the file path is used without a folder; reload drops
    // the old act first.
    if (!info.Load(basePath.empty() ? nullptr : basePath.c_str(), true)) {
        CreateBuffer(kFallbackSide, kFallbackSide, kDefaultFormat);
        return false;
    }
    // The buffer takes the nested act's screen size before the player is pointed at it.
    CreateBuffer(info.GetWidth(), info.GetHeight(), kDefaultFormat);
    info.player->SetRenderTarget(this);
    return true;
}

}  // namespace Act
