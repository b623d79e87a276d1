// Allocator policies: shared lifetime of engine objects between script instances and native
// holders, pooled value classes, the default policy, and "bad allocation" from a full pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/sqrat/sqrat.h"
#include "script/sqrat/tests/vm_fixture.h"

namespace Sqrat {
namespace {

using testing::VmFixture;

// Counts live Engine, Node and Plain objects; constructors add one and destructors take one away.
// Tests reset it to 0 where they start counting.
int g_alive = 0;

struct Engine {
    Engine() { ++g_alive; }
    Engine(const Engine&) = delete;
    ~Engine() { --g_alive; }
    int value = 0;
    int Get() const { return value; }
    void Set(int x) { value = x; }
};

// An engine object that can hand out its owner from a raw pointer.
struct Node : std::enable_shared_from_this<Node> {
    Node() { ++g_alive; }
    ~Node() { --g_alive; }
    int id = 0;
};

// Native holders (like a render slot or an actor group).
std::vector<std::shared_ptr<Engine>> g_kept;

// The fixture registers Engine with SharedPoolAllocator. Keep takes a typed shared_ptr argument,
// KeepRaw reads one from the stack by hand, and Kept(i) pushes g_kept[i] back to the script.
class SharedObjects : public ::testing::Test, public VmFixture {
protected:
    SharedObjects() {
        g_alive = 0;
        g_kept.clear();
        Class<Engine, SharedPoolAllocator<Engine>> cls(v, "Engine");
        cls.Func("Get", &Engine::Get).Func("Set", &Engine::Set);
        RootTable(v)
            .Bind("Engine", cls)
            .Func("Keep", [](std::shared_ptr<Engine> e) { g_kept.push_back(e); })
            .SquirrelFunc(
                "KeepRaw",
                [](HSQUIRRELVM vm) -> SQInteger {
                    // Stack slot 2 is the first argument after `this`; the 2 given to SquirrelFunc
                    // below counts `this` plus that one argument.
                    std::shared_ptr<Engine> e = GetSharedPtr<Engine>(vm, 2);
                    // An empty pointer, whether the argument is an instance of another class or
                    // not an instance at all, becomes a script error.
                    if (!e) return sq_throwerror(vm, "no engine object");
                    g_kept.push_back(std::move(e));
                    return 0;
                },
                2)
            .Func("Kept", [](int i) { return g_kept.at(static_cast<std::size_t>(i)); });
    }
    // This body runs before the VmFixture base is destroyed, so natively held engines are released
    // while the VM still exists.
    ~SharedObjects() override { g_kept.clear(); }
};

// The engine has two owners here, the script global and g_kept; the count reaches 0 only after
// both have let go.
TEST_F(SharedObjects, NativeHolderKeepsObjectAfterLastScriptInstance) {
    ASSERT_EQ(Exec("::e <- Engine(); ::e.Set(7); Keep(::e);"), "");
    EXPECT_EQ(g_alive, 1);
    ASSERT_EQ(Exec("::e = null;"), "");  // the last script instance goes
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(g_kept[0]->value, 7);
    g_kept.clear();  // the last holder of either kind
    EXPECT_EQ(g_alive, 0);
}

TEST_F(SharedObjects, ScriptInstanceKeepsObjectAfterNativeHolderLetsGo) {
    ASSERT_EQ(Exec("::e <- Engine(); KeepRaw(::e);"), "");
    g_kept.clear();
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(Eval("::e.Get()"), "0");
    ASSERT_EQ(Exec("::e = null;"), "");
    EXPECT_EQ(g_alive, 0);
}

// Each call to Kept pushes a new instance, so == compares two distinct instances and gives false.
// Both instances share one Engine, which is why Set through a shows up in b.Get().
TEST_F(SharedObjects, TwoPushesOfOneObjectAreTwoInstancesOfIt) {
    g_kept.push_back(SharedPoolAllocator<Engine>::Make());
    EXPECT_EQ(Eval("Kept(0) == Kept(0)"), "false");
    EXPECT_EQ(Eval("(function() { local a = Kept(0); local b = Kept(0); a.Set(9); return b.Get(); })()"),
              "9");
    ASSERT_EQ(Exec("::held <- Kept(0);"), "");
    g_kept.clear();
    EXPECT_EQ(g_alive, 1);  // the script instance shares ownership
    EXPECT_EQ(Eval("::held.Get()"), "9");
    ASSERT_EQ(Exec("::held = null;"), "");
    EXPECT_EQ(g_alive, 0);
}

TEST_F(SharedObjects, ClonesShareTheObject) {
    ASSERT_EQ(Exec("::e <- Engine(); ::c <- clone ::e; ::c.Set(3);"), "");
    EXPECT_EQ(Eval("::e.Get()"), "3");
    EXPECT_EQ(g_alive, 1);
    ASSERT_EQ(Exec("::e = null;"), "");
    EXPECT_EQ(g_alive, 1);
    ASSERT_EQ(Exec("::c = null;"), "");
    EXPECT_EQ(g_alive, 0);
}

// Closing the VM destroys ::a's engine (2 to 1); ::b's engine survives through g_kept until that
// is cleared.
TEST_F(SharedObjects, ClosingTheVmReleasesItsInstances) {
    ASSERT_EQ(Exec("::a <- Engine(); ::b <- Engine(); Keep(::b);"), "");
    EXPECT_EQ(g_alive, 2);
    Close();
    EXPECT_EQ(g_alive, 1);
    g_kept.clear();
    EXPECT_EQ(g_alive, 0);
}

// Node derives from enable_shared_from_this, so the raw pointer TheNode returns is turned into
// shared ownership. The instance keeps the node alive after `node` is reset.
TEST_F(SharedObjects, RawPointersShareOwnershipWhenTheObjectKnowsItsOwner) {
    Class<Node, SharedPoolAllocator<Node>> cls(v, "Node");
    cls.Var("id", &Node::id);
    static std::shared_ptr<Node> node;
    node = std::make_shared<Node>();
    // `before` already includes the node just made, so dropping ::n must lower the count by
    // exactly one.
    const int before = g_alive;
    RootTable(v).Func("TheNode", [] { return node.get(); });
    ASSERT_EQ(Exec("::n <- TheNode(); ::n.id = 4;"), "");
    node.reset();
    EXPECT_EQ(g_alive, before);
    EXPECT_EQ(Eval("::n.id"), "4");
    ASSERT_EQ(Exec("::n = null;"), "");
    EXPECT_EQ(g_alive, before - 1);
}

// Engine has no enable_shared_from_this; its owner is found instead because
// SharedPoolAllocator::Make created it.
TEST_F(SharedObjects, RawPointersOfObjectsMadeByTheAllocatorShareOwnership) {
    static std::shared_ptr<Engine> made;
    made = SharedPoolAllocator<Engine>::Make();
    made->value = 11;
    RootTable(v).Func("TheEngine", [] { return made.get(); });
    ASSERT_EQ(Exec("::r <- TheEngine();"), "");
    made.reset();
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(Eval("::r.Get()"), "11");
    ASSERT_EQ(Exec("::r = null;"), "");
    EXPECT_EQ(g_alive, 0);
    // An object that is gone is not found again, even at a reused address.
    Engine* stale = nullptr;
    {
        auto p = SharedPoolAllocator<Engine>::Make();
        stale = p.get();
    }
    // Once p's last owner is gone, OwnerOf no longer finds its address.
    EXPECT_EQ(detail::OwnerOf(stale), nullptr);
}

// `plain` is a function static, so it is created once after g_alive is reset and outlives the
// test. The count of 2 is made plus plain. The expected 34 is 3*10 + 4.
TEST(PointerInstances, ShareOwnershipWheneverTheOwnerIsKnown) {
    g_alive = 0;
    VmFixture vm;
    Class<Engine, NoConstructor<Engine>> cls(vm.v, "Engine");
    cls.Func("Get", &Engine::Get);
    static std::shared_ptr<Engine> made;
    static Engine plain;  // owned by nobody the bindings know
    made = SharedPoolAllocator<Engine>::Make();
    made->value = 3;
    plain.value = 4;
    RootTable(vm.v).Func("Made", [] { return made.get(); }).Func("Plain", [] { return &plain; });
    ASSERT_EQ(vm.Exec("::m <- Made(); ::p <- Plain();"), "");
    made.reset();
    EXPECT_EQ(g_alive, 2);
    EXPECT_EQ(vm.Eval("::m.Get() * 10 + ::p.Get()"), "34");
    ASSERT_EQ(vm.Exec("::m = null; ::p = null;"), "");
    EXPECT_EQ(g_alive, 1);  // the made one went with its last instance; the plain one is untouched
}

// Keep's typed parameter names the expected class in its error, while KeepRaw only sees an empty
// pointer, both for a Node and for a plain integer.
TEST_F(SharedObjects, SharedPointerArgumentsCheckTheClass) {
    Class<Node, SharedPoolAllocator<Node>> cls(v, "Node");
    RootTable(v).Bind("Node", cls);
    EXPECT_EQ(Eval("Keep(Node())"), "error: wrong type (Engine expected, got Node)");
    EXPECT_EQ(Eval("KeepRaw(Node())"), "error: no engine object");
    EXPECT_EQ(Eval("KeepRaw(3)"), "error: no engine object");
}

// A value class whose pool nobody else shares (its chunk size is its own).
struct Big {
    char bytes[1000] = {};
};

// The limit allows three more chunks than are in use, so the fourth Big fails. Popping one from
// the array frees a chunk that the next Big() reuses. The limit is set back to 0 at the end.
TEST(ValuePool, FullPoolRaisesBadAllocation) {
    VmFixture vm;
    Class<Big, PoolAllocator<Big>> cls(vm.v, "Big");
    RootTable(vm.v).Bind("Big", cls);
    FixedPool& pool = PoolAllocator<Big>::Pool();
    pool.SetChunkLimit(pool.InUse() + 3);
    ASSERT_EQ(vm.Exec("::keep <- [Big(), Big(), Big()];"), "");
    EXPECT_EQ(vm.Eval("Big()"), "error: bad allocation");
    ASSERT_EQ(vm.Exec("::keep.pop();"), "");
    EXPECT_EQ(vm.Eval("typeof Big()"), "Big");  // a freed chunk is reused
    pool.SetChunkLimit(0);
}

// The copy constructor also counts, so the tests can tell a copied value from a referenced one.
struct Plain {
    Plain() { ++g_alive; }
    Plain(const Plain& o) : n(o.n) { ++g_alive; }
    ~Plain() { --g_alive; }
    int n = 0;
};

// With the default policy, Copy's returned value becomes an instance owning its own Plain (count
// 2: local and copy). Pointer's instance refers to `local`, so setting n = 5 changes local, and
// clearing ::p destroys nothing. Cloning ::c copies it, so d.n = 1 leaves ::c.n at 8. When the
// scope ends, local and the VM's copy are both gone.
TEST(DefaultPolicy, NewAndDeleteCopiesForValuesPointersForPointers) {
    g_alive = 0;
    // The pointer is static so the capture-less lambdas can reach `local`.
    static Plain* outside = nullptr;
    {
        VmFixture vm;
        Class<Plain> cls(vm.v, "Plain");
        cls.Var("n", &Plain::n);
        Plain local;
        local.n = 3;
        outside = &local;
        RootTable(vm.v).Bind("Plain", cls).Func("Copy", [] { return *outside; }).Func("Pointer", [] {
            return outside;
        });
        EXPECT_EQ(vm.Eval("(function() { local p = Plain(); return p.n; })()"), "0");
        // The Plain made inside the function is already deleted; the 1 is `local`.
        EXPECT_EQ(g_alive, 1);  // the script's own object is deleted with its instance
        ASSERT_EQ(vm.Exec("::c <- Copy(); ::c.n = 8; ::p <- Pointer(); ::p.n = 5;"), "");
        EXPECT_EQ(local.n, 5);
        EXPECT_EQ(g_alive, 2);
        ASSERT_EQ(vm.Exec("::p = null;"), "");
        EXPECT_EQ(g_alive, 2);  // a pointer instance does not own its object
        EXPECT_EQ(vm.Eval("::c.n"), "8");
        EXPECT_EQ(vm.Eval("(function() { local d = clone ::c; d.n = 1; return ::c.n; })()"), "8");
    }
    EXPECT_EQ(g_alive, 0);
}

struct Unique {
    Unique() = default;
    Unique(const Unique&) = delete;
};

// Unique has no copy constructor, so cloning its instance is a script error.
TEST(DefaultPolicy, ObjectsThatCannotBeCopiedCannotBeCloned) {
    VmFixture vm;
    RootTable(vm.v).Bind("Unique", Class<Unique>(vm.v, "Unique"));
    EXPECT_EQ(vm.Eval("clone Unique()"), "error: instances of Unique cannot be cloned");
}

}  // namespace
}  // namespace Sqrat
