// The resource base: defaults, type queries, the self reference, and the script instances that
// own a resource or only watch it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "act/content/ifs_mesh_resource.h"
#include "act/content/image_resource.h"
#include "act/content/render_target.h"
#include "act/content/tests/content_fixture.h"
#include "platform/log/tests/log_capture.h"

namespace {

using acttest::ContentTest;
using Act::HRESULT;

// Maps "image" and "target" to their classes; any other string, "mesh" included, gives an
// IFSMeshResource, so a misspelt class name silently becomes a mesh.
std::shared_ptr<Act::Resource> Make(const std::string& cls) {
    if (cls == "image") return acttest::Fresh<Act::ImageResource>();
    if (cls == "target") return acttest::Fresh<Act::RenderTarget>();
    return acttest::Fresh<Act::IFSMeshResource>();
}

// Counts as an answer only when QueryType succeeds and leaves `out` on the very same object; a
// success that moves the pointer, or a failure, is a no. `out` starts at `&r` so a query that
// leaves it untouched cannot pass by accident.
template <class T>
bool Answers(Act::Resource& r) {
    void* out = &r;
    const bool yes = r.QueryType(typeid(T), &out);
    return yes && out == &r;
}

// A RenderTarget also answers as an ImageResource, while the mesh answers only for itself; every
// class starts with resourceID -1 and the same default name.
TEST_F(ContentTest, FreshResourcesAndTheirTypeQueries) {
    struct Case {
        const char* cls;
        const char* source;
        bool image, target, mesh;
    } cases[] = {
        {"image", "", true, false, false},
        {"target", "@RenderTarget VRAM", true, true, false},
        {"mesh", "@IFS", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        auto r = Make(c.cls);
        EXPECT_EQ(r->resourceID, -1);
        EXPECT_EQ(r->stName, "Resource#");
        EXPECT_EQ(r->GetSourceName(), c.source);
        EXPECT_EQ(Answers<Act::ImageResource>(*r), c.image);
        EXPECT_EQ(Answers<Act::RenderTarget>(*r), c.target);
        EXPECT_EQ(Answers<Act::IFSMeshResource>(*r), c.mesh);
        // Seeded with a non-null pointer so the null check below shows the failed query clears
        // `out` rather than leaving it alone.
        void* out = r.get();
        EXPECT_FALSE(r->QueryType(typeid(Act::Resource), &out));  // nobody answers for the base
        EXPECT_EQ(out, nullptr);
        // A null class is refused with E_INVALIDARG by every class in the table.
        EXPECT_EQ(r->RegisterScriptClass(nullptr), Act::E_INVALIDARG);
    }
}

// Made with plain new, so the only owner is the count the object keeps for itself through
// SelfReference.
TEST_F(ContentTest, ReleaseDropsTheSelfReferenceAndTheLastCopyDestroys) {
    auto* image = new Act::ImageResource();
    std::weak_ptr<Act::Resource> watch = image->WeakReference();
    std::shared_ptr<Act::Resource> holder = image->SelfReference();
    // Release drops the object's own count; the copy taken just before is now the last shared
    // owner.
    image->Release();
    EXPECT_FALSE(image->SelfReference());
    EXPECT_FALSE(watch.expired());  // the holder's copy keeps it
    holder.reset();
    EXPECT_TRUE(watch.expired());
}

// In this test the instance stored with SetInTable keeps its own count, while the one stored with
// NewSlotInTable only watches, so after both are released only the first survives.
TEST_F(ContentTest, OwningInstancesOutliveTheActAndWatchingOnesDoNot) {
    Sqrat::Table table(vm_);
    Sqrat::RootTable(vm_).Bind("resource", table);
    auto* owned = new Act::ImageResource();
    auto* watched = new Act::ImageResource();
    owned->stName = "kept";
    std::weak_ptr<Act::Resource> ownedWatch = owned->WeakReference(), watchedWatch = watched->WeakReference();

    EXPECT_EQ(owned->SetInTable(&table, ""), Act::S_OK);  // empty key: under stName
    EXPECT_EQ(watched->NewSlotInTable(&table, "gone"), Act::S_OK);
    EXPECT_EQ(Eval("::resource.kept.stName"), "kept");
    EXPECT_EQ(Eval("typeof ::resource.gone"), "Act::ImageResource");

    owned->Release();  // the act lets both go
    watched->Release();
    EXPECT_FALSE(ownedWatch.expired());
    EXPECT_TRUE(watchedWatch.expired());

    EXPECT_EQ(Eval("::resource.kept.image_width"), "256");
    // The watched instance stays in the table after its object dies; reading a member or calling a
    // method on it raises a script error instead of touching freed memory.
    EXPECT_EQ(Eval("::resource.gone.image_width"), "error: Act::ImageResource instance refers to a released object");
    EXPECT_EQ(Eval("::resource.gone.LoadTexture(\"x\")"),
              "error: Act::ImageResource instance refers to a released object");
    Sqrat::Object gone;
    table.GetValue("gone", gone);
    {
        // The guard puts the stack top back when the block ends, so the pushed object does not
        // leak onto the VM stack.
        Sqrat::detail::StackGuard guard(vm_);
        sq_pushobject(vm_, gone.GetObject());
        EXPECT_EQ(Sqrat::GetInstance<Act::ImageResource>(vm_, -1), nullptr);  // natives read null
        EXPECT_EQ(Sqrat::GetInstance<Act::Resource>(vm_, -1), nullptr);
    }
    // Drops this native handle so the table slot holds the last script reference before the
    // collection below.
    gone = Sqrat::Object();

    EXPECT_EQ(Exec("::resource.kept <- null;"), "");
    // Clearing the slot alone can leave the instance waiting for collection; the explicit pass
    // makes the script's count go away before the check.
    sq_collectgarbage(vm_);
    EXPECT_TRUE(ownedWatch.expired());  // the script's count was the last
}

TEST_F(ContentTest, StoringInstancesRefusesWhatItCannotUse) {
    Sqrat::Table table(vm_);
    auto image = Make("image");
    auto mesh = Make("mesh");
    Sqrat::Table noVm;
    struct Case {
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {[&] { return image->NewSlotInTable(nullptr, "a"); }, Act::E_FAIL},
        {[&] { return image->SetInTable(nullptr, "a"); }, Act::E_FAIL},
        {[&] { return image->SetInTable(&noVm, "a"); }, Act::E_FAIL},
        {[&] { return image->NewSlotInTable(&table, ""); }, Act::E_FAIL},
        {[&] { return image->NewSlotInTable(&table, nullptr); }, Act::E_FAIL},
        {[&] { return image->SetInTable(&table, nullptr); }, Act::S_OK},
        {[&] { return mesh->NewSlotInTable(&table, "m"); }, Act::S_OK},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].call(), cases[i].expected) << i;
    // The two entries come from the two successful cases: SetInTable with the null key and the
    // mesh under "m".
    EXPECT_EQ(table.GetSize(), 2);
    const SQInteger top = sq_gettop(vm_);
    // PushInstance reports one pushed value and pushes exactly one, so resetting the top to `top`
    // restores the stack.
    EXPECT_EQ(image->PushInstance(vm_), 1);
    EXPECT_EQ(sq_gettop(vm_), top + 1);
    sq_settop(vm_, top);
}

// Calling the instance's class from script makes an instance with no native object, the class is
// not exposed by name in the root table, and a method still checks its argument count.
TEST_F(ContentTest, ScriptsCannotConstructResources) {
    auto image = Make("image");
    Sqrat::RootTable root(vm_);
    ASSERT_EQ(image->SetInTable(&root, "img"), Act::S_OK);
    EXPECT_EQ(Eval("::img.getclass()().stName"), "error: Act::ImageResource instance has no native object");
    EXPECT_EQ(Eval("\"ImageResource\" in getroottable()"), "false");
    EXPECT_EQ(Eval("::img.LoadTexture()"), "error: wrong number of parameters");
}

TEST_F(ContentTest, AnOwningInstanceWithoutACountComplainsToTheLog) {
    qvtest::LogCapture log;
    void* out = nullptr;
    auto* binder = Act::Binder<Act::ImageResource>::Current();
    ASSERT_NE(binder, nullptr);
    // A zero-length array is refused.
    EXPECT_FALSE(binder->CreateArray(&out, 0));
    ASSERT_TRUE(binder->CreateArray(&out, 2));
    auto* images = static_cast<Act::ImageResource*>(out);
    // Elements built by CreateArray are not made through a shared pointer, so there is no count to
    // share.
    EXPECT_FALSE(images[0].SelfReference());  // an array element has no count to share
    images[0].Release();                        // and releasing it does nothing
    Sqrat::RootTable root(vm_);
    EXPECT_EQ(images[0].SetInTable(&root, "a"), Act::S_OK);
    // Closing the VM releases the script instance of element 0, whose count cannot be taken, and
    // that failure is written to the log checked next.
    CloseVm();
    EXPECT_TRUE(log.Has("Act::Resourceの参照カウンタ操作に失敗"));
    // Freed with delete[] only after the VM is closed, once no script value refers to element 0.
    delete[] images;
}

}  // namespace
