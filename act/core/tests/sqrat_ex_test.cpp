// Script-class support: act classes registered per VM, the stack guard, environment tables.
#include <gtest/gtest.h>

#include <functional>

#include "act/core/sqrat_ex.h"
#include "act/core/tests/vm_fixture.h"

namespace {

using Act::SqratEx::FlexibleClass;
using Act::SqratEx::TableEx;
using acttest::Vm;

struct Widget {
    int size = 3;
    std::string label = "w";
    // Gives a result that tells a call of Twice apart from Size: Twice(4) is 8, Size() is 3.
    int Twice(int x) const { return 2 * x; }
    int Size() const { return size; }
};

struct ObjectParameter {
    float density = 1.0f;
};

// The class's registration, run every time an instance is needed.
void RegisterWidget(HSQUIRRELVM v) {
    // The name given here is what typeof reports for instances; it is not added to the root table.
    FlexibleClass<Widget> cls(v, "Act::Layer");
    cls.Var("size", &Widget::size).Var("label", &Widget::label).Func("Twice", &Widget::Twice);
}

// Puts a non-owning instance of w into the root table as name.
void Expose(HSQUIRRELVM v, const char* name, Widget* w) {
    // Registers the class on each call, so exposing into a second VM gives that VM its class too.
    RegisterWidget(v);
    TableEx root{Sqrat::RootTable(v)};
    // The instance does not own w, which must outlive the script's use of it.
    ASSERT_TRUE(root.SetInstance(name, w));
}

TEST(FlexibleClass, OneClassPerVmAndRegisteringAgainOverwrites) {
    Vm vm;
    Widget w;
    Expose(vm.v, "w", &w);
    // Kept so the class object after registering again can be compared with it.
    const Sqrat::Object first = Sqrat::ClassType<Widget>::GetClassObject(vm.v);
    EXPECT_EQ(vm.Eval("w.Twice(4)"), "8");
    EXPECT_EQ(vm.Exec("::old <- w"), "");
    {
        FlexibleClass<Widget> again(vm.v, "Act::Layer");
        // Registers Size under the name Twice on the same VM, replacing the member.
        again.Func("Twice", &Widget::Size);
    }
    // The VM keeps one class object per type: registering again reuses it instead of creating
    // another.
    EXPECT_EQ(Sqrat::ClassType<Widget>::GetClassObject(vm.v).GetObject()._unVal.pClass,
              first.GetObject()._unVal.pClass);
    // An instance made before the second registration sees the new member, so Twice now returns
    // size 3.
    EXPECT_EQ(vm.Eval("old.Twice()"), "3");  // made before, still valid, new member
    EXPECT_EQ(vm.Eval("old.size"), "3");
    EXPECT_EQ(vm.Eval("typeof old"), "Act::Layer");
}

TEST(FlexibleClass, OneClassInTwoVms) {
    Widget w;
    Vm a, b;
    Expose(a.v, "w", &w);
    Expose(b.v, "w", &w);
    // Each VM gets its own class object for the same C++ type.
    EXPECT_NE(Sqrat::ClassType<Widget>::GetClassObject(a.v).GetObject()._unVal.pClass,
              Sqrat::ClassType<Widget>::GetClassObject(b.v).GetObject()._unVal.pClass);
    EXPECT_EQ(a.Eval("w.label"), "w");
    // Closing one VM leaves the class working in the other.
    a.Close();
    EXPECT_EQ(b.Eval("w.Twice(5)"), "10");
    EXPECT_EQ(b.Exec("w.size = 9"), "");
    // Setting the member through the script writes to the C++ object itself.
    EXPECT_EQ(w.size, 9);
    EXPECT_TRUE(Sqrat::ClassType<Widget>::IsRegistered(b.v));
}

TEST(FlexibleClass, TypeofNamesNoConstructorAndNoTable) {
    Vm vm;
    Widget w;
    Expose(vm.v, "w", &w);
    ObjectParameter p;
    {
        FlexibleClass<ObjectParameter> cls(vm.v, "Act::Physics2DWorldResource::ObjectParameter");
        cls.Var("density", &ObjectParameter::density);
    }
    ASSERT_TRUE(TableEx(Sqrat::RootTable(vm.v)).SetInstance("p", &p));
    EXPECT_EQ(vm.Eval("typeof p"), "Act::Physics2DWorldResource::ObjectParameter");
    EXPECT_EQ(vm.Eval("typeof w"), "Act::Layer");
    EXPECT_EQ(vm.Eval("\"Act::Layer\" in getroottable()"), "false");
    EXPECT_EQ(vm.Eval("\"Act::Physics2DWorldResource::ObjectParameter\" in getroottable()"), "false");
    // Calling the class fails with an error: these classes have no constructor, in either name
    // form.
    EXPECT_NE(vm.Eval("w.getclass()()").find("error: "), std::string::npos);
    EXPECT_NE(vm.Eval("p.getclass()()").find("error: "), std::string::npos);
}

TEST(FlexibleClass, LenientArguments) {
    Vm vm;
    Widget w;
    Expose(vm.v, "w", &w);
    // An argument of the wrong type does not raise an error; the string is taken as 0, and Twice
    // returns 0.
    EXPECT_EQ(vm.Eval("w.Twice(\"seven\")"), "0");
    EXPECT_EQ(vm.Exec("w.label = 12"), "");
    // A number assigned to a string member leaves it empty rather than raising an error.
    EXPECT_EQ(w.label, "");
    // The count of arguments is still checked, unlike their types.
    EXPECT_EQ(vm.Eval("w.Twice(1, 2)"), "error: wrong number of parameters");
}

TEST(StackTop, UnchangedByEveryOperation) {
    Vm vm;
    Widget w;
    Expose(vm.v, "w", &w);
    TableEx table(vm.v);
    TableEx delegate(vm.v);
    const std::pair<const char*, std::function<void()>> ops[] = {
        {"FlexibleClass first", [&] { FlexibleClass<ObjectParameter> c(vm.v, "Act::TileInfo"); }},
        {"FlexibleClass again", [&] { RegisterWidget(vm.v); }},
        {"DeclareMember",
         [&] { EXPECT_TRUE(FlexibleClass<ObjectParameter>(vm.v, "Act::TileInfo").DeclareMember("extra")); }},
        {"new TableEx", [&] { TableEx t(vm.v); }},
        {"SetDelegate", [&] { EXPECT_TRUE(table.SetDelegate(delegate)); }},
        {"RawSetObject", [&] { EXPECT_TRUE(table.RawSetObject("d", delegate)); }},
        {"SetInstance", [&] { EXPECT_TRUE(table.SetInstance("w", &w)); }},
        {"SetInstance null", [&] { EXPECT_TRUE(table.SetInstance<Widget>("none", nullptr)); }},
    };
    for (const auto& [name, op] : ops) {
        // Each operation must leave the VM's stack top where it found it, including the ones that
        // fail or get null.
        const SQInteger before = sq_gettop(vm.v);
        op();
        EXPECT_EQ(sq_gettop(vm.v), before) << name;
    }
}

TEST(TableEx, DelegateInstancesAndMembers) {
    Vm vm;
    Widget w;
    RegisterWidget(vm.v);
    // Slots are declared before the class has instances (the VM refuses new members after).
    ASSERT_TRUE(FlexibleClass<Widget>(vm.v, "Act::Layer").DeclareMember("slot"));
    TableEx env(vm.v);
    TableEx base(vm.v);
    base.SetValue("inherited", 5);
    ASSERT_TRUE(env.SetDelegate(base));
    ASSERT_TRUE(env.SetInstance("layer", &w));
    ASSERT_TRUE(env.SetInstance<Widget>("none", nullptr));
    TableEx root{Sqrat::RootTable(vm.v)};
    ASSERT_TRUE(root.RawSetObject("env", env));
    EXPECT_EQ(vm.Eval("env.inherited"), "5");  // ordinary lookup reaches the delegate
    // The value comes through the delegate only; env itself has no such slot.
    EXPECT_EQ(vm.Eval("env.rawin(\"inherited\")"), "false");
    EXPECT_EQ(vm.Eval("env.layer.Twice(2)"), "4");
    EXPECT_EQ(vm.Eval("env.none"), "null");
    // A null instance still creates the slot, holding null.
    EXPECT_EQ(vm.Eval("env.rawin(\"none\")"), "true");
    // The declared member is visible on an instance of the class.
    EXPECT_EQ(vm.Eval("\"slot\" in env.layer"), "true");
}

TEST(LocalScript, RunsWithATableAndThrowsTheVmsError) {
    Vm vm;
    TableEx env(vm.v);
    Act::SqratEx::LocalScript script(vm.v);
    // The script's top-level new slots land in the table passed to Run, not in the root table.
    script.Run("x <- 4", "setup", env);
    int x = 0;
    ASSERT_TRUE(env.GetValue("x", x));
    EXPECT_EQ(x, 4);
    Act::SqratEx::LocalScript broken(vm.v);
    try {
        // A runtime error is thrown as a Sqrat::Exception whose message includes the thrown text.
        broken.Run("throw \"refused\"", "bad", env);
        FAIL() << "no exception";
    } catch (const Sqrat::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos);
    }
    // A compile error is also thrown, not returned.
    EXPECT_THROW(Act::SqratEx::LocalScript(vm.v).Run("local = ;", "syntax", env), Sqrat::Exception);
    Act::SqratEx::Instance held;
    EXPECT_TRUE(held.IsNull());
    // A table can be held in an Instance, which reports its type.
    held = env;
    EXPECT_EQ(held.GetType(), OT_TABLE);
}

TEST(StackGuard, KeepsALeftoverValueWithTheVm) {
    // The key depends only on the pointer value; two fixed addresses pin its exact spelling.
    EXPECT_EQ(Act::SqratEx::ReleaseHookKey(reinterpret_cast<const void*>(0x0000000100000002ull)),
              "class_release_hook_00000000020000000001");
    EXPECT_EQ(Act::SqratEx::ReleaseHookKey(reinterpret_cast<const void*>(0x00007FFFFFFFFFFFull)),
              "class_release_hook_-0000000010000032767");

    // A registration that leaves its cleanup value on the stack: the guard anchors it.
    struct LeavesAValue : Act::SqratEx::CaptureBaseTop {
        explicit LeavesAValue(HSQUIRRELVM v) : CaptureBaseTop(v) {
            // Leaves a new table on the stack, as a registration that keeps its cleanup value
            // would.
            sq_newtable(v);
            sq_getstackobj(v, -1, &value);
            // Moves the leftover value off the stack and keeps it in the VM, under a key made from
            // its address.
            AnchorLeftover();
        }
        HSQOBJECT value;
    };
    Vm vm;
    const SQInteger before = sq_gettop(vm.v);
    LeavesAValue guard(vm.v);
    // After the guard, the stack top is back where it was before.
    EXPECT_EQ(sq_gettop(vm.v), before);
    sq_pushregistrytable(vm.v);
    const std::string key = Act::SqratEx::ReleaseHookKey(guard.value._unVal.pTable);
    sq_pushstring(vm.v, key.c_str(), -1);
    // The table is found in the registry under the key made from its address, so it lives on with
    // the VM.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(vm.v, -2)));
    EXPECT_EQ(sq_gettype(vm.v, -1), OT_TABLE);
    // Drops the registry table and the looked-up value pushed above.
    sq_settop(vm.v, before);
}

}  // namespace
