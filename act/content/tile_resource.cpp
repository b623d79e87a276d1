/*
 * Reads chip files into a shared chip set and exposes its chips and textures to C++ callers and
 * scripts. LoadChipFile creates a new TileHolder, and its Read parses the header, the fixed-size
 * chip records with their optional attached objects built through class-hash binders, and the
 * texture entries. SetTextureFlag marks entries, and LoadTextures loads the marked ones against
 * the folder the chip file was loaded with. Scripts reach chips through TileInfoRef handles that
 * hold the chip set weakly plus a chip ID, so each access looks the record up again and reads null
 * once that set has been replaced and released. Clones share one chip set.
 */
#include "act/content/tile_resource.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "act/content/record_fields.h"
#include "act/content/script_values.h"
#include "act/core/binder_registry.h"
#include "act/core/exact_io.h"

namespace Act {

namespace {

// A file must begin with this word; versions up to kLastChipVersion are read, so 0 through 3 pass
// and 4 fails. Version 1 stores texture entries as an ID and a path, and every other version
// stores them as class-hashed objects.
constexpr std::uint32_t kChipMagic = 0x434D4432;  // "2DMC"
constexpr std::uint32_t kLastChipVersion = 3;

// A folder as chip files and textures are joined to it: "/" appended unless empty or already
// ending in a separator.
std::string JoinableFolder(const std::string& folder) {
    // Examples: "act" gives "act/", "act/" and "act\\" are kept as they are, and "" stays empty,
    // so the chip file name is opened as given.
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
    return folder + "/";
}

// A new object of the class with that hash read with version; null when there is no such class
// or it does not read.
SerializablePtr ReadObjectOfClass(std::uint32_t classHash, IFileIO* file, int version) {
    // Returns null when no binder matches the hash, when the binder makes nothing, or when the
    // object's own reader fails or throws; the file's version is passed on so the object reads
    // that version's layout.
    IPropertyBinder* binder = FindBinderByClassHash(classHash);
    void* made = nullptr;
    if (binder == nullptr || !binder->CreateObject(&made) || made == nullptr) return nullptr;
    SerializablePtr object(static_cast<ISerializable*>(made));
    try {
        if (!object->Deserialize(file, version)) return nullptr;
    } catch (...) {  // an allocation that failed inside the object's reader
        return nullptr;
    }
    return object;
}

// Only a ResourceInfo is kept, and any other object yields null. After object.release() the
// returned pointer is the only owner and ends the object through Release().
std::shared_ptr<ResourceInfo> ShareReference(SerializablePtr object) {
    auto* info = dynamic_cast<ResourceInfo*>(object.get());
    if (info == nullptr) return nullptr;
    object.release();
    return std::shared_ptr<ResourceInfo>(info, [](ResourceInfo* p) { p->Release(); });
}

}  // namespace

// Reads the layout by byte offset: IDs at 0 and 4, the rectangle at 8 to 14, flags at 16 and 20,
// the attached class at 24, visible and byte33 at 32 and 33, bounds at 34 to 42, draw offsets at
// 44 and 48, shortRecord at 52 and rest from 53. The word at 28 only says whether an attached
// object follows, so it goes to attachedWord rather than into a field.
TileInfo TileInfo::FromRecord(const std::uint8_t* r, std::uint32_t& attachedWord) {
    TileInfo t;
    t.chipID = RecordField<std::uint32_t>(r, 0);
    t.textureID = RecordField<std::int32_t>(r, 4);
    t.left = RecordField<std::int16_t>(r, 8);
    t.top = RecordField<std::int16_t>(r, 10);
    t.width = RecordField<std::int16_t>(r, 12);
    t.height = RecordField<std::int16_t>(r, 14);
    t.flag0 = RecordField<std::uint32_t>(r, 16);
    t.flag1 = RecordField<std::uint32_t>(r, 20);
    t.attachedClass = RecordField<std::uint32_t>(r, 24);
    attachedWord = RecordField<std::uint32_t>(r, 28);
    t.visible = r[32] != 0;
    t.byte33 = r[33];
    t.boundType = RecordField<std::int16_t>(r, 34);
    t.boundLeft = RecordField<std::int16_t>(r, 36);
    t.boundTop = RecordField<std::int16_t>(r, 38);
    t.boundWidth = RecordField<std::int16_t>(r, 40);
    t.boundHeight = RecordField<std::int16_t>(r, 42);
    t.drawOffsetX = RecordField<std::int32_t>(r, 44);
    t.drawOffsetY = RecordField<std::int32_t>(r, 48);
    t.shortRecord = r[52];
    std::memcpy(t.rest.data(), r + 53, t.rest.size());
    return t;
}

// Writes the same layout back into 53 + rest.size() bytes; the word at 28 is rebuilt from whether
// attached is set, not taken from the file.
void TileInfo::ToRecord(std::uint8_t* r) const {
    PutRecordField(r, 0, chipID);
    PutRecordField(r, 4, textureID);
    PutRecordField(r, 8, left);
    PutRecordField(r, 10, top);
    PutRecordField(r, 12, width);
    PutRecordField(r, 14, height);
    PutRecordField(r, 16, flag0);
    PutRecordField(r, 20, flag1);
    PutRecordField(r, 24, attachedClass);
    PutRecordField<std::uint32_t>(r, 28, attached ? 1 : 0);
    r[32] = visible ? 1 : 0;
    r[33] = byte33;
    PutRecordField(r, 34, boundType);
    PutRecordField(r, 36, boundLeft);
    PutRecordField(r, 38, boundTop);
    PutRecordField(r, 40, boundWidth);
    PutRecordField(r, 42, boundHeight);
    PutRecordField(r, 44, drawOffsetX);
    PutRecordField(r, 48, drawOffsetY);
    r[52] = shortRecord;
    std::memcpy(r + 53, rest.data(), rest.size());
}

// Parses the header, then the chips, then the textures; any failure returns false at once and
// leaves the entries already read in place.
bool TileHolder::Read(IFileIO* file) {
    std::uint32_t magic = 0, version = 0, extension = 0, count = 0, recordSize = 0;
    if (file == nullptr || !ReadU32(file, magic) || magic != kChipMagic || !ReadU32(file, version) ||
        version > kLastChipVersion)
        return false;
    // The extension block is skipped unread; only its size is used.
    if (!ReadU32(file, extension) || !Skip(file, extension)) return false;
    if (!ReadU32(file, count) || !ReadU32(file, recordSize)) return false;
    chips.clear();
    // Each chip takes its record and the attached-object size at least.
    if (!MayHold(file, count, std::uint64_t{recordSize} + 4)) return false;
    // At most kRecordSize bytes of each record are kept and the surplus is skipped; a shorter
    // record leaves the remaining bytes at zero.
    const std::uint32_t kept = std::min(recordSize, TileInfo::kRecordSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t record[TileInfo::kRecordSize] = {};
        // Byte 52 is preset to 1 so that a record too short to reach it reports shortRecord 1: a
        // 44-byte record fills bytes 0 to 43, keeps draw offsets 0 and shortRecord 1, while a
        // 120-byte record overwrites byte 52 with the file's value.
        record[52] = 1;
        std::uint32_t attachedSize = 0;
        if (!ReadExact(file, record, kept)) return false;
        if (recordSize > kept && !Skip(file, recordSize - kept)) return false;
        if (!ReadU32(file, attachedSize)) return false;
        std::uint32_t attachedWord = 0;
        TileInfo chip = TileInfo::FromRecord(record, attachedWord);
        // A nonzero attachedWord means an object follows. An unknown class is skipped by
        // attachedSize; a known class is read by its own reader, which decides how many bytes it
        // consumes, and a failure there fails the whole file.
        if (attachedWord != 0) {
            if (FindBinderByClassHash(chip.attachedClass) == nullptr) {
                if (!Skip(file, attachedSize)) return false;
            } else {
                chip.attached = ReadObjectOfClass(chip.attachedClass, file, static_cast<int>(version));
                if (!chip.attached) return false;
            }
        }
        // A repeated ID keeps the first record.
        chips.try_emplace(chip.chipID, std::move(chip));
    }
    std::uint32_t textureCount = 0;
    if (!ReadU32(file, textureCount)) return false;
    textures.clear();
    textureLoadFlags.clear();
    // Each texture entry takes at least four bytes, either the resource ID or the class hash.
    if (!MayHold(file, textureCount, 4)) return false;
    for (std::uint32_t i = 0; i < textureCount; ++i) {
        // A version-1 entry is a resource ID, a path length and the path bytes, made into a
        // TextureResourceInfo.
        if (version == 1) {
            auto texture = std::make_shared<TextureResourceInfo>();
            texture->resourceID = 0xFFFFFFFFu;
            std::uint32_t length = 0;
            if (!ReadU32(file, texture->resourceID) || !ReadU32(file, length) ||
                !ReadBytes(file, length, texture->stFilePath))
                return false;
            textures.push_back(std::move(texture));
        } else {
            // In other versions an entry is a class hash followed by that class's object; an
            // unknown class, or one that is not a ResourceInfo, fails the read.
            std::uint32_t classHash = 0;
            if (!ReadU32(file, classHash)) return false;
            std::shared_ptr<ResourceInfo> texture =
                ShareReference(ReadObjectOfClass(classHash, file, static_cast<int>(version)));
            if (!texture) return false;
            textures.push_back(std::move(texture));
        }
    }
    // One flag per entry, all off, so a fresh chip set loads no texture until SetTextureFlag marks
    // one.
    textureLoadFlags.assign(textures.size(), false);
    return true;
}

// Loads each flagged, non-null entry against the joined folder, carries on after a failure, and
// returns false if any load failed; with no flags set it returns true.
bool TileHolder::LoadFlaggedTextures(const std::string& folder) {
    const std::string base = JoinableFolder(folder);
    bool ok = true;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        if (i < textureLoadFlags.size() && textureLoadFlags[i] && textures[i]) {
            if (!textures[i]->Load(base.c_str(), false)) ok = false;
        }
    }
    return ok;
}

TileInfo* TileInfoRef::Get() const {
    std::shared_ptr<TileHolder> set = holder.lock();
    if (!set) return nullptr;
    auto it = set->chips.find(chipID);
    // The record lives in the chip set's map, which outlives this call's caller only while the
    // chip set does: callers use the pointer at once.
    return it == set->chips.end() ? nullptr : &it->second;
}

// These three properties are what Serialize writes and Deserialize reads back. chipFolder and the
// chip set are not among them, so a resource read back has no chips until LoadChipFile runs.
void TileResource::RegisterProperties(TMemBinder<TileResource>& table) {
    table.AddProperty<std::int32_t>("resourceID", &TileResource::resourceID);
    table.AddProperty<std::string>("stName", &TileResource::stName);
    table.AddProperty<std::string>("stChipFile", &TileResource::stChipFile);
}

// Fails when there is no writer or no registered binder.
bool TileResource::Serialize(IFileIO* writer) {
    auto* binder = Binder<TileResource>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    return binder->Table().WriteBlock(this, writer);
}

// Only version 1 is read; any other version fails before the stream is touched.
bool TileResource::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<TileResource>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    return binder->Table().ReadBlock(this, reader);
}

bool TileResource::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* TileResource::GetBinder() { return Binder<TileResource>::Current(); }

namespace {

// Each script read looks the chip up again through the handle, so a handle whose chip set has been
// released reads null.
template <class M, M TileInfo::*member>
HSQOBJECT GetTileField(TileInfoRef* ref) {
    TileInfo* tile = ref->Get();
    return tile == nullptr ? ScriptNull() : ScriptValue(tile->*member);
}

// A write through a dead handle is dropped. The value arrives already converted to M, so a 16-bit
// field keeps only 16 bits: width = 70000 stores 4464.
template <class M, M TileInfo::*member>
void SetTileField(TileInfoRef* ref, M value) {
    if (TileInfo* tile = ref->Get()) tile->*member = value;
}

template <class M, M TileInfo::*member, class Cls>
void TileField(Cls& cls, const char* name) {
    cls.Prop(name, &GetTileField<M, member>, &SetTileField<M, member>);
}

// An unknown chip gives script null. The handle stores a weak chip set pointer and the ID, not the
// record's address, so every use locks the set first.
std::shared_ptr<TileInfoRef> ScriptGetChipInfo(TileResource* self, int chipID) {
    if (self->GetChipInfo(chipID) == nullptr) return nullptr;
    auto ref = std::make_shared<TileInfoRef>();
    ref->holder = self->ChipSet();
    ref->chipID = static_cast<std::uint32_t>(chipID);
    return ref;
}

}  // namespace

// resourceID is a second name for textureID. The draw offsets, shortRecord, byte33, rest and the
// attached object are not bound.
void RegisterTileInfoClass(HSQUIRRELVM vm) {
    SqratEx::FlexibleClass<TileInfoRef> cls(vm, "Act::TileInfo");
    TileField<std::uint32_t, &TileInfo::chipID>(cls, "chipID");
    TileField<std::uint32_t, &TileInfo::flag0>(cls, "flag0");
    TileField<std::uint32_t, &TileInfo::flag1>(cls, "flag1");
    TileField<std::int16_t, &TileInfo::height>(cls, "height");
    TileField<std::int16_t, &TileInfo::width>(cls, "width");
    TileField<std::int16_t, &TileInfo::left>(cls, "left");
    TileField<std::int16_t, &TileInfo::top>(cls, "top");
    TileField<std::int32_t, &TileInfo::textureID>(cls, "textureID");
    TileField<std::int32_t, &TileInfo::textureID>(cls, "resourceID");
    TileField<bool, &TileInfo::visible>(cls, "visible");
    TileField<std::int16_t, &TileInfo::boundType>(cls, "boundType");
    TileField<std::int16_t, &TileInfo::boundLeft>(cls, "boundLeft");
    TileField<std::int16_t, &TileInfo::boundTop>(cls, "boundTop");
    TileField<std::int16_t, &TileInfo::boundWidth>(cls, "boundWidth");
    TileField<std::int16_t, &TileInfo::boundHeight>(cls, "boundHeight");
}

// Builds the same handle as ScriptGetChipInfo and pushes it straight onto the stack; a missing
// chip set or chip pushes null.
void PushTileInfo(HSQUIRRELVM vm, const std::shared_ptr<TileHolder>& holder, std::uint32_t chipID) {
    if (!holder || holder->chips.find(chipID) == holder->chips.end()) {
        sq_pushnull(vm);
        return;
    }
    auto ref = std::make_shared<TileInfoRef>();
    ref->holder = holder;
    ref->chipID = chipID;
    Sqrat::PushVar(vm, ref);
}

// Registers the base class and the chip handle class before TileResource itself, then binds the
// class under the root name TileResource; an exception during registration returns E_FAIL.
// SetChipFlag is bound as it is, so scripts must pass all three arguments.
HRESULT TileResource::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        RegisterBaseClass(vm);
        RegisterTileInfoClass(vm);
        SqratEx::FlexibleDerivedClass<TileResource, Resource, SqratEx::ActResourceAllocator<TileResource>> cls(
            vm, "Act::TileResource");
        cls.Func("SetChipFlag", &TileResource::SetChipFlag)
            .Func("GetChipInfo", &ScriptGetChipInfo)
            .Var("resourceID", &TileResource::resourceID)
            .Var("stName", &TileResource::stName);
        Sqrat::RootTable(vm).Bind("TileResource", cls);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

// The same call as SetInTable except that the third StoreInstance argument is true.
HRESULT TileResource::NewSlotInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, true, true);
}

HRESULT TileResource::SetInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, false, true);
}

int TileResource::PushInstance(HSQUIRRELVM vm) { return PushWeakInstance(this, vm); }

// The chip set pointer is copied, not the set itself, so flag and chip edits made through one
// resource are seen through the other.
std::shared_ptr<Resource> TileResource::Clone() {
    auto* clone = new TileResource();
    clone->resourceID = resourceID;
    clone->stName = stName;
    clone->stChipFile = stChipFile;
    clone->chipFolder = chipFolder;
    clone->chipSet_ = chipSet_;
    return clone->SelfReference();
}

// An empty chip file name fails before any state changes. Otherwise the chip set and folder are
// replaced before the file is opened, so a missing or bad file still leaves a new, empty or partly
// read set current. Example: base "data/act" and chip file "maps/base.2dmc" open
// "data/act/maps/base.2dmc".
bool TileResource::LoadChipFile(const std::string& baseFolder) {
    if (stChipFile.empty()) return false;
    const std::string folder = JoinableFolder(baseFolder);
    chipSet_ = std::make_shared<TileHolder>();
    chipFolder = folder;
    std::unique_ptr<IFileIO> file(OpenFileReader((folder + stChipFile).c_str()));
    return file != nullptr && chipSet_->Read(file.get());
}

// Textures resolve against chipFolder, the folder the chip file was loaded with, not the chip
// file's own folder. With no chip set loaded there is nothing to do, and that counts as success.
bool TileResource::LoadTextures(int) {
    if (stChipFile.empty()) return false;
    if (!chipSet_) return true;
    return chipSet_->LoadFlaggedTextures(chipFolder);
}

// Sets the flag of every entry with that ID, so repeated IDs all change together; returns true
// even when nothing matched, and false only when there is no chip set.
bool TileResource::SetTextureFlag(int textureID, bool on) {
    if (!chipSet_) return false;
    for (std::size_t i = 0; i < chipSet_->textures.size(); ++i) {
        const auto& texture = chipSet_->textures[i];
        if (texture && texture->resourceID == static_cast<std::uint32_t>(textureID) &&
            i < chipSet_->textureLoadFlags.size())
            chipSet_->textureLoadFlags[i] = on;
    }
    return true;
}

// The pointer points into the chip set's map and stays usable only while that set remains current.
TileInfo* TileResource::GetChipInfo(int chipID) const {
    if (!chipSet_) return nullptr;
    auto it = chipSet_->chips.find(static_cast<std::uint32_t>(chipID));
    return it == chipSet_->chips.end() ? nullptr : &it->second;
}

// When IDs repeat, the first entry with the ID wins.
std::shared_ptr<ResourceInfo> TileResource::GetTextureInfo(int textureID) const {
    if (!chipSet_) return nullptr;
    for (const auto& texture : chipSet_->textures) {
        if (texture && texture->resourceID == static_cast<std::uint32_t>(textureID)) return texture;
    }
    return nullptr;
}

// Only bit 0 is supported, and it maps to the low bit of flag0: 0x10 becomes 0x11 when set and
// 0x10 again when cleared; any other bit or an unknown chip returns false.
bool TileResource::SetChipFlag(int chipID, int bit, bool on) {
    TileInfo* chip = GetChipInfo(chipID);
    if (chip == nullptr || bit != 0) return false;
    if (on)
        chip->flag0 |= 1u;
    else
        chip->flag0 &= ~1u;
    return true;
}

}  // namespace Act
