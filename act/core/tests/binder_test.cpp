// Property blocks, schemas and read plans, the class hash, the registry and child objects.
#include <gtest/gtest.h>

#include <cstring>

#include "act/core/binder_registrations.h"
#include "act/core/memory_file_io.h"
#include "act/core/script.h"
#include "act/core/tests/sample_classes.h"
#include "tools/writers/act_writer.h"
#include "tools/writers/le_bytes.h"

namespace {

using acttest::SampleBinders;
using acttest::SampleList;
using acttest::SampleObject;
using qvtools::Bytes;

std::unique_ptr<Act::MemoryFileIO> ReaderOf(const Bytes& bytes) {
    return Act::MemoryFileIO::Reader(bytes);
}

// These pin two exact hashes, then check the runtime hash against the writer's separate
// implementation, including a name made only of bytes above 0x7F.
TEST(ClassHash, KnownValues) {
    EXPECT_EQ(Act::ComputeClassHash(""), 0u);
    EXPECT_EQ(Act::ComputeClassHash("abc"), 0xFB515711u);
    // Bytes above 0x7F count as negative: the writer's independent hash agrees.
    for (const char* name : {"Layer", ".?AVCActLayer@@", "\x83\x8C\x83\x43\x83\x84"}) {
        EXPECT_EQ(Act::ComputeClassHash(name), qvtools::ActClassHash(name)) << name;
    }
}

// Each value sits at an edge: a negative int, a negative float that is exact in binary, false
// rather than the default true, a string with high bytes, a colour with its top bit set and the
// lowest 32-bit offset.
TEST(Binder, RoundTripOfAllSixTypes) {
    SampleBinders binders;
    SampleObject out;
    out.count = -123456;
    out.scale = -0.125f;
    out.visible = false;
    // The length is given explicitly, so the string holds exactly these four bytes.
    out.title = std::string("t\x82\xa0x", 4);
    out.colour = 0x80FFEE01u;
    // This spells the lowest 32-bit value without a literal that would be out of range.
    out.offset = -2147483647 - 1;
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(Act::WriteChildObject(writer.get(), &out));

    auto reader = ReaderOf(writer->Bytes());
    Act::SerializablePtr read = Act::ReadChildObjectOwned(reader.get(), 1);
    ASSERT_NE(read, nullptr);
    void* typed = nullptr;
    // QueryType hands back a pointer typed as SampleObject, so the test does not rely on a cast
    // from the base.
    ASSERT_TRUE(read->QueryType(typeid(SampleObject), &typed));
    auto* in = static_cast<SampleObject*>(typed);
    EXPECT_EQ(in->count, out.count);
    EXPECT_EQ(in->scale, out.scale);
    EXPECT_EQ(in->visible, out.visible);
    EXPECT_EQ(in->title, out.title);
    EXPECT_EQ(in->colour, out.colour);
    EXPECT_EQ(in->offset, out.offset);
    // The reader must stop exactly at the end of what the writer produced, with no bytes left over
    // or read past.
    EXPECT_EQ(reader->Position(), writer->Bytes().size());
}

// Two properties: the bytes follow the property-block layout exactly, names in byte order.
class Pair : public Act::BaseSerializable {
public:
    // Registered as width then label, but the bytes checked below list label first, because
    // entries are stored in name byte order.
    static void RegisterProperties(Act::TMemBinder<Pair>& table) {
        table.AddProperty("width", &Pair::width);
        table.AddProperty("label", &Pair::label);
    }
    bool Serialize(Act::IFileIO* w) override {
        // Current is the binder that is alive at the time, here the one the test builds on its
        // stack.
        return Act::Binder<Pair>::Current()->Table().WriteBlock(this, w);
    }
    bool Deserialize(Act::IFileIO* r, int) override {
        return Act::Binder<Pair>::Current()->Table().ReadBlock(this, r);
    }
    Act::IPropertyBinder* GetBinder() override { return Act::Binder<Pair>::Current(); }
    // Each byte is distinct, so the expected bytes show the little-endian order 04 03 02 01.
    int width = 0x01020304;
    std::string label = "ab";
};

TEST(Binder, BytesOfATwoPropertyBlock) {
    Act::Binder<Pair> binder("Pair", nullptr);
    Pair pair;
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(pair.Serialize(writer.get()));

    // The layout is a schema flag, an entry count, then name length, name and type code for each
    // entry, and then the values in the same order as the entries.
    Bytes expected;
    qvtools::PutU8(expected, 1);  // schema flag
    qvtools::PutU32(expected, 2);
    // "label" comes before "width" because 'l' < 'w'.
    qvtools::PutU32(expected, 5);
    qvtools::PutText(expected, "label");
    qvtools::PutU32(expected, 3);  // string
    qvtools::PutU32(expected, 5);
    qvtools::PutText(expected, "width");
    qvtools::PutU32(expected, 0);  // int
    // The string value is length-prefixed; the int follows as four raw bytes.
    qvtools::PutU32(expected, 2);
    qvtools::PutText(expected, "ab");
    qvtools::PutBytes(expected, Bytes{0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(writer->Bytes(), expected);
}

// Stored blocks read into a SampleObject (defaults: count 1, scale 2.5, visible true, title
// "untitled", colour 0xFF00FF00, offset -3).
struct SchemaCase {
    const char* name;
    std::vector<qvtools::ActValue> values;
    // This is passed to PutPropertyBlock; every case below sets it true.
    bool withSchema;
    // These are the expected values after reading; colour is not checked.
    int count;
    float scale;
    bool visible;
    const char* title;
    long offset;
};

TEST(Binder, SchemaMatchingTable) {
    using namespace qvtools;
    // Properties missing from a stored schema keep their defaults (scale 2.5 in the second case).
    // Unknown names are skipped by the size that their type code implies. A known name stored with
    // a different type code also keeps its default: count stays 1 when it is stored as a float.
    const SchemaCase cases[] = {
        {"reordered",
         {ActString("title", "t"), ActLong("offset", 9), ActInt("count", 5), ActBool("visible", false),
          ActFloat("scale", 4.0f)},
         true,
         5,
         4.0f,
         false,
         "t",
         9},
        {"unknown string, int and bool skipped",
         {ActString("gone", "xyzzy"), ActInt("count", 6), ActInt("old", 77), ActBool("flag", true),
          ActString("title", "u")},
         true,
         6,
         2.5f,
         true,
         "u",
         -3},
        {"codes 10 and 11 skipped by 8 bytes",
         {ActRaw("wide", 10, Bytes(8, 0xEE)), ActInt("count", 7), ActRaw("wider", 11, Bytes(8, 0xDD)),
          ActLong("offset", 8)},
         true,
         7,
         2.5f,
         true,
         "untitled",
         8},
        {"codes 6 to 9 skipped by their sizes",
         {ActRaw("a", 6, Bytes(2)), ActRaw("b", 7, Bytes(2)), ActRaw("c", 8, Bytes(1)),
          ActRaw("d", 9, Bytes(1)), ActInt("count", 3)},
         true,
         3,
         2.5f,
         true,
         "untitled",
         -3},
        {"code 12 skips nothing",
         {ActRaw("odd", 12, {}), ActInt("count", 4)},
         true,
         4,
         2.5f,
         true,
         "untitled",
         -3},
        {"changed type keeps the default",
         {ActFloat("count", 9.0f), ActString("title", "w")},
         true,
         1,
         2.5f,
         true,
         "w",
         -3},
        {"empty schema reads the whole table",
         {},  // values follow below
         true,
         11,
         0.5f,
         false,
         "v",
         12},
    };
    for (const SchemaCase& c : cases) {
        // A new binder for each case, so a read plan left by an earlier case cannot be reused (see
        // BlockWithoutSchemaUsesTheLastPlan).
        SampleBinders binders;
        Bytes block;
        // A schema count of 0 reads all six table properties in name byte order, which is why the
        // values are written in that order and the expected count is 11.
        if (c.values.empty()) {
            // count 0, then values for the table in its byte order: colour count offset scale title visible
            PutPropertyBlock(block, {});
            PutValues(block, {ActULong("colour", 5), ActInt("count", 11), ActLong("offset", 12),
                              ActFloat("scale", 0.5f), ActString("title", "v"), ActBool("visible", false)});
        } else {
            PutPropertyBlock(block, c.values, c.withSchema);
        }
        // A sentinel after the block; reading it back proves that each case, skipped entries
        // included, consumed exactly the block.
        PutU32(block, 0xC0FFEE);  // what follows the block must be where the reader stops
        auto reader = ReaderOf(block);
        SampleObject o;
        ASSERT_TRUE(o.Deserialize(reader.get(), 1)) << c.name;
        EXPECT_EQ(o.count, c.count) << c.name;
        EXPECT_EQ(o.scale, c.scale) << c.name;
        EXPECT_EQ(o.visible, c.visible) << c.name;
        EXPECT_EQ(o.title, c.title) << c.name;
        EXPECT_EQ(o.offset, c.offset) << c.name;
        std::uint32_t tail = 0;
        EXPECT_TRUE(Act::ReadU32(reader.get(), tail) && tail == 0xC0FFEE) << c.name;
    }
}

// The second block has no schema, so it is read with the plan from the first. That plan covers
// only title and count, so b keeps the default scale of 2.5.
TEST(Binder, BlockWithoutSchemaUsesTheLastPlan) {
    using namespace qvtools;
    SampleBinders binders;
    Bytes bytes;
    PutPropertyBlock(bytes, {ActString("title", "first"), ActInt("count", 2)});
    PutPropertyBlock(bytes, {ActString("title", "second"), ActInt("count", 3)}, false);
    auto reader = ReaderOf(bytes);
    SampleObject a, b;
    ASSERT_TRUE(a.Deserialize(reader.get(), 1));
    ASSERT_TRUE(b.Deserialize(reader.get(), 1));
    EXPECT_EQ(b.title, "second");
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.scale, 2.5f);

    // With no schema read yet (a new binder), the whole table is read in table order.
    Act::Binder<SampleObject> fresh(acttest::kSampleObjectName, nullptr);
    Bytes plain;
    // Written without a schema, in the table's name byte order, which a binder with no plan reads
    // in full.
    PutPropertyBlock(plain,
                     {ActULong("colour", 1), ActInt("count", 2), ActLong("offset", 3),
                      ActFloat("scale", 4.0f), ActString("title", "p"), ActBool("visible", false)},
                     false);
    auto plainReader = ReaderOf(plain);
    SampleObject c;
    ASSERT_TRUE(c.Deserialize(plainReader.get(), 1));
    EXPECT_EQ(c.colour, 1u);
    EXPECT_EQ(c.title, "p");
    EXPECT_FALSE(c.visible);
}

TEST(Binder, ExtendedSchemaMatchesByTypeHashAndSize) {
    SampleBinders binders;
    auto& table = binders.object.Table();
    SampleObject out;
    out.count = 42;
    auto writer = Act::MemoryFileIO::Writer();
    // The true flag selects the extended schema form; the read below passes the same flag so both
    // sides use one form.
    table.WriteSchema(writer.get(), true);
    ASSERT_TRUE(table.WriteValues(&out, writer.get()));
    auto reader = ReaderOf(writer->Bytes());
    table.ReadSchema(reader.get(), true);
    SampleObject in;
    ASSERT_TRUE(table.ReadValues(&in, reader.get()));
    EXPECT_EQ(in.count, 42);
    // The extended schema and the values together are consumed exactly.
    EXPECT_EQ(reader->Position(), writer->Bytes().size());
}

TEST(Registry, LegacyNameCreatesTheSameClass) {
    SampleBinders binders;
    // Blocks stored under the legacy name and under the binder name must both produce the same
    // binder's class.
    for (const char* name : {acttest::kSampleObjectName, acttest::kSampleObjectLegacy}) {
        Bytes bytes;
        qvtools::PutClassHash(bytes, name);
        qvtools::PutPropertyBlock(bytes, {qvtools::ActInt("count", 8)});
        auto reader = ReaderOf(bytes);
        Act::SerializablePtr o = Act::ReadChildObjectOwned(reader.get(), 1);
        ASSERT_NE(o, nullptr) << name;
        // The created object reports the very binder registered by SampleBinders, not a second one
        // made for the legacy name.
        EXPECT_EQ(o->GetBinder(), &binders.object);
        EXPECT_EQ(static_cast<SampleObject*>(o.get())->count, 8);
    }
    // Writers hash the binder name, never the legacy name.
    SampleObject o;
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(Act::WriteChildObject(writer.get(), &o));
    std::uint32_t hash;
    auto reader = ReaderOf(writer->Bytes());
    // A child object starts with its four-byte class hash, the same field PutClassHash writes in
    // the cases above.
    ASSERT_TRUE(Act::ReadU32(reader.get(), hash));
    EXPECT_EQ(hash, Act::ComputeClassHash(acttest::kSampleObjectName));
}

TEST(Registry, ChildObjectFailures) {
    using namespace qvtools;
    SampleBinders binders;
    struct Case {
        const char* name;
        Bytes bytes;
        int version;
    };
    Bytes unknown;
    PutClassHash(unknown, "NoSuchClass");
    PutPropertyBlock(unknown, {});
    Bytes good;
    PutClassHash(good, acttest::kSampleObjectName);
    PutPropertyBlock(good, {});
    // A schema of two entries cut inside the second, after one whose value takes no bytes.
    Bytes cutSchema;
    PutClassHash(cutSchema, acttest::kSampleObjectName);
    PutPropertyBlock(cutSchema, {ActRaw("odd", 12, {}), ActRaw("next", 0, {})});
    // Dropping the last six bytes leaves the block ending inside its schema.
    cutSchema.erase(cutSchema.end() - 6, cutSchema.end());
    // Failures come from no input, a hash shorter than four bytes, a hash with no registered
    // class, a version other than 1, and a truncated schema.
    const Case cases[] = {
        {"empty", {}, 1},       {"short hash", {1, 2}, 1},          {"unknown class", unknown, 1},
        {"version 2", good, 2}, {"schema cut short", cutSchema, 1},
    };
    for (const Case& c : cases) {
        auto reader = ReaderOf(c.bytes);
        EXPECT_EQ(Act::ReadChildObject(reader.get(), c.version), nullptr) << c.name;
    }
    // A null reader gives null, and a null object cannot be written.
    EXPECT_EQ(Act::ReadChildObject(nullptr, 1), nullptr);
    EXPECT_FALSE(Act::WriteChildObject(Act::MemoryFileIO::Writer().get(), nullptr));
}

TEST(Registry, NestingDeeperThanTheLimitFails) {
    using namespace qvtools;
    SampleBinders binders;
    // Each level is a list with an empty name and a child count. The count is 1 for every level
    // but the last, which has 0, so depth levels nest exactly.
    auto nested = [](int depth) {
        Bytes bytes;
        for (int i = 0; i < depth; ++i) {
            PutClassHash(bytes, acttest::kSampleListName);
            PutPropertyBlock(bytes, {ActString("name", "")});
            PutU32(bytes, i + 1 < depth ? 1 : 0);
        }
        return bytes;
    };
    // Exactly kMaxChildDepth levels read; one more level fails.
    auto ok = ReaderOf(nested(Act::kMaxChildDepth));
    EXPECT_NE(Act::ReadChildObjectOwned(ok.get(), 1), nullptr);
    auto deep = ReaderOf(nested(Act::kMaxChildDepth + 1));
    EXPECT_EQ(Act::ReadChildObject(deep.get(), 1), nullptr);
}

TEST(Registry, EveryCutOfAValidTreeFails) {
    SampleBinders binders;
    SampleList root;
    root.name = "root";
    root.children.push_back(new SampleObject);
    auto* inner = new SampleList;
    inner->children.push_back(new SampleObject);
    root.children.push_back(inner);
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(Act::WriteChildObject(writer.get(), &root));
    const Bytes& all = writer->Bytes();
    // n stops before the full size, so every strict prefix is tried, the empty one included.
    for (std::size_t n = 0; n < all.size(); ++n) {
        auto reader = Act::MemoryFileIO::Reader(std::span(all.data(), n));
        EXPECT_EQ(Act::ReadChildObject(reader.get(), 1), nullptr) << "cut at " << n;
    }
    auto reader = ReaderOf(all);
    Act::SerializablePtr read = Act::ReadChildObjectOwned(reader.get(), 1);
    ASSERT_NE(read, nullptr);
    // The full bytes read back with both top-level children, the inner list among them.
    EXPECT_EQ(static_cast<SampleList*>(read.get())->children.size(), 2u);
}

TEST(Registry, CreationSlots) {
    SampleBinders binders;
    Act::IPropertyBinder& b = binders.object;
    // A non-null sentinel, so the test can see CreateArray clear it on failure.
    void* out = reinterpret_cast<void*>(1);
    // Counts of zero or less fail, and so does a null out pointer. Only the zero case is checked
    // for clearing out.
    EXPECT_FALSE(b.CreateArray(&out, 0));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(b.CreateArray(&out, -1));
    EXPECT_FALSE(b.CreateArray(nullptr, 3));
    ASSERT_TRUE(b.CreateArray(&out, 3));
    // Elements are default-constructed: count starts at 1.
    EXPECT_EQ(static_cast<SampleObject*>(out)[2].count, 1);
    // Freed with delete[], which is how this test expects CreateArray to allocate.
    delete[] static_cast<SampleObject*>(out);
    EXPECT_FALSE(b.CreateInstance(nullptr));
    EXPECT_FALSE(b.CreateObject(nullptr));
    ASSERT_TRUE(b.CreateObject(&out));
    // The created object is released through the ISerializable interface rather than deleted.
    static_cast<Act::ISerializable*>(out)->Release();
    EXPECT_EQ(b.GetTypeInfo(), typeid(SampleObject));
}

// A class whose construction fails: the binder answers false, nothing escapes.
class Refused : public Act::BaseSerializable {
public:
    // Construction always throws, so every creation path must catch the exception and report
    // failure.
    Refused() { throw std::bad_alloc(); }
    static void RegisterProperties(Act::TMemBinder<Refused>&) {}
    bool Serialize(Act::IFileIO*) override { return false; }
    bool Deserialize(Act::IFileIO*, int) override { return false; }
    Act::IPropertyBinder* GetBinder() override { return nullptr; }
};

TEST(Registry, CreationFailuresAreCaught) {
    Act::Binder<Refused> binder("Refused", nullptr);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_FALSE(binder.CreateObject(&out));
    // A failed creation sets out to null.
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(binder.CreateInstance(&out));
    EXPECT_FALSE(binder.CreateArray(&out, 2));
    // Reading a child object of this class must return null instead of letting the exception out.
    Bytes bytes;
    qvtools::PutClassHash(bytes, "Refused");
    auto reader = ReaderOf(bytes);
    EXPECT_EQ(Act::ReadChildObject(reader.get(), 1), nullptr);
}

TEST(Registry, TextHooks) {
    SampleBinders binders;
    SampleObject o;
    struct Case {
        const char* property;
        const char* text;
        bool accepted;
        const char* back;  // the text form after setting (when accepted)
    };
    // Text must parse in full ("12abc" fails). visible accepts only numeric 0 or 1, so signs and
    // leading zeros pass but "true" and "2" fail. offset accepts only the signed 32-bit range, and
    // colour accepts up to the unsigned 32-bit maximum.
    const Case cases[] = {
        {"count", "-17", true, "-17"},
        {"count", "12abc", false, nullptr},
        {"visible", "+001", true, "1"},
        {"visible", "-0", true, "0"},
        {"visible", "true", false, nullptr},
        {"visible", "2", false, nullptr},
        {"scale", "0.5", true, "0.5"},
        {"title", "any text", true, "any text"},
        {"offset", "-2147483648", true, "-2147483648"},
        {"offset", "2147483648", false, nullptr},
        {"colour", "4294967295", true, "4294967295"},
    };
    auto& table = binders.object.Table();
    for (const Case& c : cases) {
        auto* p = table.FindProperty(c.property);
        ASSERT_NE(p, nullptr) << c.property;
        EXPECT_EQ(p->FromString(&o, c.text), c.accepted) << c.property << " " << c.text;
        if (!c.accepted) continue;
        std::string back;
        ASSERT_TRUE(p->ToString(&o, back));
        EXPECT_EQ(back, c.back) << c.property;
    }
    int value = 5;
    auto* count = table.FindProperty("count");
    EXPECT_TRUE(count->SetValue(&o, &value));
    EXPECT_EQ(o.count, 5);
    // Null value pointers are refused in both directions.
    EXPECT_FALSE(count->SetValue(&o, nullptr));
    EXPECT_FALSE(count->GetValue(&o, nullptr));
    // Property lookup is case-sensitive.
    EXPECT_EQ(table.FindProperty("Count"), nullptr);
    EXPECT_EQ(count->TypeCode(), Act::kTypeInt);
    EXPECT_EQ(table.FindProperty("title")->Size(), 24u);
}

TEST(Registrations, NamesAndOrder) {
    using Act::BinderStep;
    // A step's binder name can differ from the step's own name.
    EXPECT_STREQ(Act::GetBinderNames(BinderStep::TileResource).name, "ChipResource");
    EXPECT_STREQ(Act::GetBinderNames(BinderStep::Layer).legacyName, ".?AVCActLayer@@");
    for (BinderStep s :
         {BinderStep::BitmapFontResource, BinderStep::IFSMeshResource, BinderStep::IFSMeshLayout}) {
        EXPECT_EQ(Act::GetBinderNames(s).legacyName, nullptr);
    }

    // Steps are made in order and unmade in reverse.
    std::vector<std::string> log;
    // Logs "+name" when built and "-name" when destroyed, so the log shows the order of making and
    // unmaking.
    struct Logged : Act::IPropertyBinder {
        Logged(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {
            log_.push_back("+" + name_);
        }
        ~Logged() override { log_.push_back("-" + name_); }
        const std::type_info& GetTypeInfo() const override { return typeid(void); }
        const std::string& GetName() const override { return name_; }
        void ReadSchema(Act::IFileIO*, bool) override {}
        void WriteSchema(Act::IFileIO*, bool) override {}
        bool CreateArray(void**, int) override { return false; }
        bool CreateInstance(void**) override { return false; }
        bool CreateObject(void**) override { return false; }
        std::vector<std::string>& log_;
        std::string name_;
    };
    // The second argument, the legacy name, is ignored.
    auto logged = [&log](const char* name, const char*) -> std::unique_ptr<Act::IPropertyBinder> {
        return std::make_unique<Logged>(log, name);
    };
    // Set in an order unlike the step order; the log shows they are made in step order regardless.
    Act::SetBinderStep(BinderStep::Physics2DWorldResource, logged);
    Act::SetBinderStep(BinderStep::VarnokRenderLayout, logged);
    Act::SetBinderStep(BinderStep::Script, logged);
    Act::RegisterActBinders();
    // The log below has a single "+" for each name, so the second call made nothing.
    Act::RegisterActBinders();  // a second call makes nothing
    Act::UnregisterActBinders();
    // Reset after unregistering, so the logged steps do not reach other tests.
    Act::ResetBinderSteps();
    EXPECT_EQ(log, (std::vector<std::string>{"+VarnokRenderLayout", "+Script", "+Physics2DWorldResource",
                                             "-Physics2DWorldResource", "-Script", "-VarnokRenderLayout"}));
}

TEST(Registrations, ScriptBinderUnderBothNamesUntilUnregistered) {
    const auto& registry = Act::GetBinderRegistry();
    {
        // While this registration object lives, the Script binder is found under the hash of its
        // name and of its legacy name; once it leaves the scope, both registry entries and Current
        // are gone.
        Act::ActBinderRegistration binders;
        ASSERT_TRUE(Act::ActBindersRegistered());
        Act::IPropertyBinder* script = Act::FindBinderByClassHash(Act::ComputeClassHash("Script"));
        ASSERT_NE(script, nullptr);
        EXPECT_EQ(script, Act::Binder<Act::Script>::Current());
        EXPECT_EQ(Act::FindBinderByClassHash(Act::ComputeClassHash(".?AVCActScript@@")), script);
        EXPECT_EQ(script->GetTypeInfo(), typeid(Act::Script));
    }
    // No entry outlives its binder, the legacy one included.
    EXPECT_FALSE(Act::ActBindersRegistered());
    EXPECT_EQ(registry.count("Script"), 0u);
    EXPECT_EQ(registry.count(".?AVCActScript@@"), 0u);
    EXPECT_EQ(Act::Binder<Act::Script>::Current(), nullptr);
}

}  // namespace
