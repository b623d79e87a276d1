// Bound classes: methods, overloads, properties through _get/_set, statics, constants, operators,
// construction, class checks of instance arguments, derived classes, and registration per VM.
#include <gtest/gtest.h>

#include <string>

#include "script/sqrat/sqrat.h"
#include "script/sqrat/tests/vm_fixture.h"

namespace Sqrat {

// Types named in error texts by their C++ names (outside the unnamed namespace, which would show).
namespace naming {
// The n of 1 is what TakeSlot returns when TypeErrorsNameReadableTypes passes it the registered
// static object.
struct Slot {
    int n = 1;
};
// No class is ever registered for Unbound, so a type error for a TakeUnbound argument can only
// name it by its C++ name.
struct Unbound {};
}  // namespace naming

namespace {

using testing::VmFixture;

// Vec is bound as the script class Vector by RegisterVec. Its defaults (x, y and tag 0, empty
// label) are what Vector() and calls with other argument counts read back.
struct Vec {
    Vec() = default;
    Vec(float nx, float ny) : x(nx), y(ny) {}
    float x = 0, y = 0;
    int tag = 0;
    std::string label;
    // Length2 backs both the method Length2 and the read-only property length2. For example, (3,
    // 4) gives 9 + 16 = 25.
    float Length2() const { return x * x + y * y; }
    void Set(float nx, float ny) {
        x = nx;
        y = ny;
    }
    Vec Add(const Vec& o) const { return Vec(x + o.x, y + o.y); }
    Vec Neg() const { return Vec(-x, -y); }
    // Cmp orders by squared length and returns -1, 0 or 1 as the _cmp metamethod. Vector(1,1) has
    // 2 and Vector(2,2) has 8, so < is true.
    int Cmp(const Vec& o) const { return Length2() < o.Length2() ? -1 : (Length2() > o.Length2() ? 1 : 0); }
    // The coordinates are cut to int before printing, so Vector(1, 2) prints as (1,2).
    std::string ToString() const { return "(" + std::to_string(int(x)) + "," + std::to_string(int(y)) + ")"; }
    // Each Scale overload returns its argument count plus one, so a test can tell which one ran.
    // Scale(3) on (1,1) returns 2 and sets x to 3, giving 2 * 100 + 3 = 203.
    int Scale() { return 1; }
    int Scale(int k) {
        x *= k;
        y *= k;
        return 2;
    }
    int Scale(int kx, int ky) {
        x *= kx;
        y *= ky;
        return 3;
    }
    // Dims is bound with StaticFunc, and the tests call it both on the class and on an instance.
    static int Dims() { return 2; }
};

// Mat is bound as Matrix, a second class whose instances serve as the wrongly typed argument in
// type-check tests.
struct Mat {
    float m = 1;
};

// The virtual Kind lets the derived-class test check that a method bound on Shape dispatches to
// Circle's override.
struct Shape {
    virtual ~Shape() = default;
    int id = 1;
    virtual std::string Kind() const { return "shape"; }
    int Id() const { return id; }
};

struct Marker {  // a second base so that Circle's Shape part does not start at its address
    virtual ~Marker() = default;
    double pad = 0;
};

// Marker comes first, so a Circle pointer converted to Shape points at an offset inside the
// object. ShapeId(Circle()) returning 1 shows that bound functions reach the right subobject.
struct Circle : Marker, Shape {
    float radius = 2;
    std::string Kind() const override { return "circle"; }
};

// A null argument is accepted here and gives -1, which is how ShapeId(null) is checked.
int ShapeId(const Shape* s) {
    return s == nullptr ? -1 : s->id;
}
std::string KindOf(Shape& s) {
    return s.Kind();
}
float RadiusOf(Circle& c) {
    return c.radius;
}
float Dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y;
}
float MatValue(const Mat& m) {
    return m.m;
}

// GetTag and SetTag are free functions whose first parameter is the instance, used as a property
// getter and setter. The getter multiplies by 10, so writing 4 reads back 40, which proves the
// getter ran.
int GetTag(const Vec* v) {
    return v->tag * 10;
}
void SetTag(Vec* v, int t) {
    v->tag = t;
}

// RegisterVec builds the Vector class in the given VM and binds it in that VM's root table. The
// fixture, the per-VM registration tests and the stack test calling it twice all use it.
void RegisterVec(HSQUIRRELVM v) {
    // The class uses PoolAllocator, so script construction allocates from a pool. "Vector" is the
    // name that typeof and type-error texts show.
    Class<Vec, PoolAllocator<Vec>> cls(v, "Vector");
    // A Prop given only a getter, like length2, is read-only: assigning to it fails with "the
    // index 'length2' does not exist".
    cls.Var("x", &Vec::x)
        .Var("y", &Vec::y)
        .Var("label", &Vec::label)
        .Prop("tag", &GetTag, &SetTag)
        .Prop("length2", &Vec::Length2)
        .Func("Set", &Vec::Set)
        .Func("Length2", &Vec::Length2)
        .Func("_add", &Vec::Add)
        .Func("_unm", &Vec::Neg)
        .Func("_cmp", &Vec::Cmp)
        .Func("_tostring", &Vec::ToString)
        .Overload("Scale", static_cast<int (Vec::*)()>(&Vec::Scale))
        .Overload("Scale", static_cast<int (Vec::*)(int)>(&Vec::Scale))
        .Overload("Scale", static_cast<int (Vec::*)(int, int)>(&Vec::Scale))
        .StaticFunc("Dims", &Vec::Dims)
        .SquirrelFunc(
            "RawX",
            [](HSQUIRRELVM vm) -> SQInteger {
                // RawX is a raw Squirrel function in which stack index 1 is this. When called on
                // the class itself (Vector.RawX()), GetInstance finds no Vec and the function
                // throws "no vector". The trailing 1 is the parameter count, so RawX(1) is
                // rejected.
                Vec* self = GetInstance<Vec>(vm, 1);
                if (self == nullptr) return sq_throwerror(vm, "no vector");
                // Pushes x and returns 1 to hand one value back to the script.
                sq_pushfloat(vm, self->x);
                return 1;
            },
            1)
        .SetStaticValue("ZERO_LEN", 0)
        .Const("NAME", "vector")
        .Ctor<float, float>();
    // Without this Bind the class exists in the VM but no script name reaches it.
    RootTable(v).Bind("Vector", cls);
}

// Both bases are built before the constructor body runs, so v is already open when each test gets
// Vector, Matrix, Dot and MatValue registered.
class Classes : public ::testing::Test, public VmFixture {
protected:
    Classes() {
        RegisterVec(v);
        Class<Mat, PoolAllocator<Mat>> mat(v, "Matrix");
        mat.Var("m", &Mat::m);
        RootTable(v).Bind("Matrix", mat);
        RootTable(v).Func("Dot", &Dot).Func("MatValue", &MatValue);
    }
};

// Case pairs an expression with the exact string VmFixture::Eval must return, including its
// "error: " prefix.
struct Case {
    const char* expr;
    const char* expected;
};

// Cases cover construction, fields, properties, overloads, metamethods, statics, constants and the
// class check on instance arguments. A Matrix, an integer or null in place of a Vector each fails
// with the type named.
TEST_F(Classes, MethodsPropertiesAndOperators) {
    const Case cases[] = {
        {"Vector().x", "0"},
        {"Vector(3, 4).Length2()", "25"},
        {"Vector(1, 2, 3, 4, 5).x", "0"},  // other argument counts use the default constructor
        {"Vector(3, 4).length2", "25"},
        {"(function() { local a = Vector(); a.x = 2; a.y = 5; return a.x * a.y; })()", "10"},
        {"(function() { local a = Vector(); a.x = 7; return a.x; })()", "7"},  // integers convert
        {"(function() { local a = Vector(); a.x = \"s\"; })()",
         "error: wrong type (float expected, got string)"},
        {"(function() { local a = Vector(); a.label = 12; return a.label; })()", "12"},
        {"(function() { local a = Vector(); a.tag = 4; return a.tag; })()", "40"},
        {"(function() { local a = Vector(); a.length2 = 4; })()",
         "error: the index 'length2' does not exist"},
        {"Vector().nothing", "error: the index 'nothing' does not exist"},
        {"(function() { local a = Vector(); a.Set(1, 2); return a.y; })()", "2"},
        {"Vector().Set(1)", "error: wrong number of parameters"},
        {"(Vector(1, 2) + Vector(10, 20)).y", "22"},
        {"(-Vector(1, 2)).x", "-1"},
        {"Vector(1, 1) < Vector(2, 2)", "true"},
        {"Vector(3, 3) > Vector(2, 2)", "true"},
        {"Vector(1, 2).tostring()", "(1,2)"},
        {"typeof Vector()", "Vector"},
        {"(function() { local a = Vector(1, 2); return a.weakref().ref().y; })()", "2"},
        {"(function() { local a = Vector(1, 2); local b = clone a; b.x = 9; return a.x * 10 + b.x; })()",
         "19"},
        {"Vector.Dims()", "2"},
        {"Vector(4, 0).RawX()", "4"},
        {"Vector(4, 0).RawX(1)", "error: wrong number of parameters"},
        {"Vector.RawX()", "error: no vector"},
        {"Vector().Dims()", "2"},
        {"Vector.ZERO_LEN", "0"},
        {"Vector.NAME", "vector"},
        {"Vector().Scale()", "1"},
        {"(function() { local a = Vector(1, 1); return a.Scale(3) * 100 + a.x; })()", "203"},
        {"(function() { local a = Vector(1, 1); return a.Scale(2, 5) * 100 + a.y; })()", "305"},
        {"Vector().Scale(1, 2, 3)", "error: wrong number of parameters"},
        {"Vector.Length2()", "error: this function isn't static"},
        {"Dot(Vector(1, 2), Vector(3, 4))", "11"},
        {"Dot(Vector(), Matrix())", "error: wrong type (Vector expected, got Matrix)"},
        {"Dot(Vector(), 5)", "error: wrong type (Vector expected, got integer)"},
        {"Dot(Vector(), null)", "error: wrong type (Vector expected, got null)"},
        {"MatValue(Matrix())", "1"},
        {"Vector().Length2.call(Matrix())", "error: wrong type (Vector expected, got Matrix)"},
    };
    // Streaming the expression makes a failure report name the case that failed.
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

// Script classes extending Vector inherit its native constructor unless they override it. Named()
// therefore starts at (0,0), so Dot with (1,1) is 0.
TEST_F(Classes, ScriptClassesCanExtendBoundClasses) {
    ASSERT_EQ(Exec("class Named extends Vector { name = \"n\"; function Twice() { return Length2() * 2; } }\n"
                   "class Custom extends Vector { constructor() { base.constructor(); x = 3; } }"),
              "");
    EXPECT_EQ(Eval("(function() { local a = Named(); a.Set(1, 1); return a.Twice(); })()"), "4");
    EXPECT_EQ(Eval("Dot(Named(), Vector(1, 1))"), "0");
    EXPECT_EQ(Eval("Custom().x"), "3");
    // NoBase's constructor never calls base.constructor, so its instances carry no Vec. Both
    // method calls and argument checks report that.
    ASSERT_EQ(Exec("class NoBase extends Vector { constructor() {} }"), "");
    EXPECT_EQ(Eval("NoBase().Length2()"), "error: Vector instance has no native object");
    EXPECT_EQ(Eval("Dot(NoBase(), Vector())"), "error: Vector instance has no native object");
}

// A Vector constructor called with a Matrix as this is refused, and the caught call with arguments
// leaves the Matrix's m at 1. Calling the constructor again on a live Vector refills it, so x
// becomes 5.
TEST_F(Classes, ConstructorsOnlyFillInstancesOfTheirClass) {
    EXPECT_EQ(Eval("Vector.constructor.call(Matrix())"), "error: wrong type (Vector expected, got Matrix)");
    EXPECT_EQ(Eval("(function() { local m = Matrix(); try { Vector.constructor.call(m, 1, 2); } catch (e) {} "
                   "return MatValue(m); })()"),
              "1");
    EXPECT_EQ(Eval("(function() { local a = Vector(1, 2); a.constructor(5, 6); return a.x; })()"), "5");
}

// Natives work across a suspend. call() returns the suspended value 1, and wakeup() resumes to
// give (3 + 1) = 4.
TEST_F(Classes, NativesRunInsideCoroutines) {
    EXPECT_EQ(
        Eval("newthread(function() { local a = Vector(3, 4); ::suspend(1); return a.Length2(); }).call() "),
        "1");
    EXPECT_EQ(Eval("(function() { local t = newthread(function() { local a = Vector(3, 4); ::suspend(1); "
                   "return (a + Vector(1, 0)).x; }); t.call(); return t.wakeup(); })()"),
              "4");
}

// SetInstance stores a pointer instance, so script writes reach the native object, and a null
// pointer reads as null. The constants add up as LIMIT 12 + Mode.On 1 = 13.
TEST_F(Classes, TablesHoldPointerInstancesAndConstants) {
    static Mat outside;
    outside.m = 6;
    Table env(v);
    EXPECT_TRUE(env.SetInstance("mat", &outside));
    EXPECT_TRUE(env.SetInstance<Mat>("none", nullptr));
    RootTable(v).Bind("env", env);
    EXPECT_EQ(Eval("env.mat.m"), "6");
    EXPECT_EQ(Eval("env.none"), "null");
    ASSERT_EQ(Exec("env.mat.m = 2;"), "");
    EXPECT_EQ(outside.m, 2);  // the instance points at the native object

    ConstTable(v).Const("LIMIT", 12).Enum("Mode", Enumeration(v).Const("Off", 0).Const("On", 1));
    EXPECT_EQ(Eval("LIMIT + Mode.On"), "13");
}

// Returning a Vec by value or by pointer both push copies, so a script write never reaches stored.
// Store copies its argument in, so clearing a.x afterwards leaves stored.x at 7.
TEST_F(Classes, ValuePushesAreIndependentCopies) {
    static Vec stored(1, 2);
    RootTable(v)
        .Func("Stored", [] { return stored; })
        .Func("StoredPtr", [] { return &stored; })
        .Func("Store", [](const Vec& s) { stored = s; });
    EXPECT_EQ(Eval("(function() { local a = Stored(); a.x = 50; local b = Stored(); return b.x; })()"), "1");
    EXPECT_EQ(Eval("(function() { local a = StoredPtr(); a.x = 60; return a == StoredPtr(); })()"), "false");
    EXPECT_EQ(stored.x, 1);  // a pointer to a value class is pushed as a copy too
    EXPECT_EQ(Eval("(function() { local a = Vector(7, 8); Store(a); a.x = 0; return Stored().x; })()"), "7");
    EXPECT_EQ(stored.x, 7);
}

// Evaluate<Vec> pushes Vec(1, 2), and Grow returns Vector(3, 6). Asking for a Mat result throws
// with both class names. The stack top is checked unchanged after both calls.
TEST_F(Classes, ScriptFunctionsTakeAndReturnInstances) {
    ASSERT_EQ(Exec("function Grow(v, k) { return Vector(v.x * k, v.y * k); }"), "");
    const SQInteger top = sq_gettop(v);
    Vec r = RootTable(v).GetFunction("Grow").Evaluate<Vec>(Vec(1, 2), 3);
    EXPECT_EQ(r.y, 6);
    try {
        RootTable(v).GetFunction("Grow").Evaluate<Mat>(Vec(1, 2), 3);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "wrong type (Matrix expected, got Vector)");
    }
    EXPECT_EQ(sq_gettop(v), top);
}

// With NoConstructor, scripts cannot make a Shape. A returned pointer refers to the object itself,
// so changing id to 5 shows up in the next call.
TEST_F(Classes, NoConstructorClassesComeOnlyFromNativeCode) {
    static Shape shape;
    Class<Shape, NoConstructor<Shape>> cls(v, "Shape");
    cls.Func("Id", &Shape::Id);
    RootTable(v).Bind("Shape", cls).Func("TheShape", [] { return &shape; });
    EXPECT_EQ(Eval("Shape()"), "error: cannot construct an instance of Shape");
    EXPECT_EQ(Eval("TheShape().Id()"), "1");
    shape.id = 5;
    EXPECT_EQ(Eval("TheShape().Id()"), "5");  // a pointer push points at the object itself
}

// Shape uses the default allocator here. pad comes from Marker, which has no bound class, through
// ConstVar on Circle.
TEST_F(Classes, DerivedInstancesAreAcceptedWhereTheBaseIsExpected) {
    Class<Shape> shape(v, "Shape");
    shape.Func("Kind", &Shape::Kind).Func("Id", &Shape::Id).Var("id", &Shape::id);
    DerivedClass<Circle, Shape> circle(v, "Circle");
    circle.Var("radius", &Circle::radius).ConstVar("pad", &Marker::pad);  // a member of an unbound base
    RootTable(v)
        .Bind("Shape", shape)
        .Bind("Circle", circle)
        .Func("ShapeId", &ShapeId)
        .Func("KindOf", &KindOf)
        .Func("RadiusOf", &RadiusOf);
    // A Circle passes wherever a Shape is expected, but a Shape is refused where a Circle is
    // required.
    const Case cases[] = {
        {"Circle().Kind()", "circle"},  // inherited method, virtual call through the base
        {"Circle().radius", "2"},
        {"Circle().pad", "0"},
        {"(function() { local c = Circle(); c.id = 8; return c.Id(); })()", "8"},  // base property
        {"ShapeId(Circle())", "1"},
        {"ShapeId(null)", "-1"},
        {"KindOf(Circle())", "circle"},
        {"KindOf(Shape())", "shape"},
        {"RadiusOf(Circle())", "2"},
        {"RadiusOf(Shape())", "error: wrong type (Circle expected, got Shape)"},
        {"Circle() instanceof Shape", "true"},
        {"typeof Circle()", "Circle"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

// The act library's classes read wrong argument types as empty values.
struct Layer {
    // The defaults 5 and "n" differ from what the lenient reads produce (0 and ""), so the
    // assertions show that Show overwrote them.
    int frame = 5;
    std::string name = "n";
    const Mat* mat = nullptr;
    // Show's three parameters cover an int, a string and an instance pointer, the three kinds of
    // lenient conversion the test checks.
    void Show(int f, const std::string& n, const Mat* m) {
        frame = f;
        name = n;
        mat = m;
    }
    int Frame() const { return frame; }
};

// Under Lenient, wrong argument types read as 0, "" or null, and 2.5 reads as 2. Argument counts
// and a null this are still rejected. The "::" in the name shows up unchanged in typeof.
TEST_F(Classes, LenientClassesReadWrongTypesAsEmptyValues) {
    Class<Layer, NoConstructor<Layer>, Lenient> cls(v, "Act::Layer");
    cls.Func("Show", &Layer::Show)
        .Func("Frame", &Layer::Frame)
        .Var("frame", &Layer::frame)
        .Var("name", &Layer::name);
    static Layer layer;
    static Mat mat;
    RootTable(v).Func("TheLayer", [] { return &layer; }).Func("TheMat", [] { return &mat; });
    ASSERT_EQ(Exec("TheLayer().Show(\"x\", 3, Vector())"), "");
    EXPECT_EQ(layer.frame, 0);
    EXPECT_EQ(layer.name, "");
    EXPECT_EQ(layer.mat, nullptr);  // an instance of another class reads as null
    ASSERT_EQ(Exec("TheLayer().Show(2.5, \"s\", TheMat())"), "");
    EXPECT_EQ(layer.frame, 2);
    EXPECT_EQ(layer.name, "s");
    EXPECT_NE(layer.mat, nullptr);  // (a copy: value classes are pushed by value)
    layer.mat = nullptr;
    // Assigning a table through the frame variable also reads as 0 instead of raising.
    ASSERT_EQ(Exec("TheLayer().frame = {};"), "");
    EXPECT_EQ(layer.frame, 0);
    EXPECT_EQ(Eval("TheLayer().Show(1)"), "error: wrong number of parameters");
    EXPECT_EQ(Eval("TheLayer().Frame.call(null)"), "error: this function isn't static");
    EXPECT_EQ(Eval("typeof TheLayer()"), "Act::Layer");
}

// Each VM keeps its own registration of Vec. Dot is bound only by the Classes fixture, so calling
// it here fails.
TEST(ClassRegistration, OneClassInTwoVmsAndAgainInOne) {
    VmFixture a;
    VmFixture b;
    RegisterVec(a.v);
    RegisterVec(b.v);
    EXPECT_EQ(a.Eval("Vector(3, 4).Length2()"), "25");
    EXPECT_EQ(b.Eval("Vector(6, 8).Length2()"), "100");
    EXPECT_EQ(a.Eval("Dot(Vector(), Vector())").substr(0, 6), "error:");  // functions are per table

    // Registering again in one VM keeps its class; the new members replace the old ones.
    ASSERT_EQ(a.Exec("::old <- Vector(1, 1);"), "");
    // Registering again in VM a reuses its Vector class. The new Length2 (a lambda taking Vec* as
    // this) also reaches instances made before, while VM b still returns 2 for (1,1).
    Class<Vec, PoolAllocator<Vec>>(a.v, "Vector").Func("Length2", [](Vec* self) { return -1; });
    EXPECT_EQ(a.Eval("::old.Length2()"), "-1");
    EXPECT_EQ(a.Eval("Vector.Length2 == ::old.getclass().Length2"), "true");
    EXPECT_EQ(b.Eval("Vector(1, 1).Length2()"), "2");

    // Closing one VM leaves the other's class working.
    a.Close();
    EXPECT_EQ(b.Eval("Vector(1, 2).Length2()"), "5");
    VmFixture c;  // a new VM (perhaps at the old address) registers afresh
    RegisterVec(c.v);
    EXPECT_EQ(c.Eval("Vector(2, 0).Length2()"), "4");
}

// Registering adds one record for the VM, and closing the VM at the end of the block removes it.
// Lookups for the unregistered Mat give null or a null class object, and GetInstance<Mat> on a Vec
// instance gives null.
TEST(ClassRegistration, RecordsGoWithTheirVm) {
    const std::size_t before = detail::VmRecordCount();
    {
        VmFixture vm;
        RegisterVec(vm.v);
        EXPECT_EQ(detail::VmRecordCount(), before + 1);
        EXPECT_NE(detail::FindClassData(vm.v, &detail::TypeOf<Vec>()), nullptr);
        EXPECT_EQ(detail::FindClassData(vm.v, &detail::TypeOf<Mat>()), nullptr);
        EXPECT_TRUE(ClassType<Vec>::IsRegistered(vm.v));
        EXPECT_FALSE(ClassType<Mat>::IsRegistered(vm.v));
        EXPECT_EQ(ClassType<Vec>::ClassName(vm.v), "Vector");
        EXPECT_EQ(ClassType<Vec>::GetClassObject(vm.v).GetType(), OT_CLASS);
        EXPECT_TRUE(ClassType<Mat>::GetClassObject(vm.v).IsNull());
        Vec native(5, 0);
        ClassType<Vec>::PushInstance(vm.v, &native);
        EXPECT_EQ(GetInstance<Vec>(vm.v, -1)->x, 5);
        EXPECT_EQ(GetInstance<Mat>(vm.v, -1), nullptr);
        // Pops the instance PushInstance left so the VM closes with its stack as the test found
        // it.
        sq_poptop(vm.v);
    }
    EXPECT_EQ(detail::VmRecordCount(), before);
}

// Type errors name a readable type: the script name of a registered class (in this VM or in
// another), else the C++ name as written in source, never the compiler's mangled name.
TEST(ClassRegistration, TypeErrorsNameReadableTypes) {
    // Vector is registered only in renderer, yet TakeVec's error in game still names it Vector.
    // Slot, registered without a name, shows its C++ name in errors and typeof.
    VmFixture game, renderer;
    RegisterVec(renderer.v);  // Vector is registered in the other VM only
    Class<naming::Slot, NoConstructor<naming::Slot>> slot(game.v);  // registered without a name
    static naming::Slot theSlot;
    RootTable(game.v)
        .Func("TheSlot", [] { return &theSlot; })
        .Func("TakeSlot", [](naming::Slot* s) { return s->n; })
        .Func("TakeVec", [](Vec* p) { return p->x; })
        .Func("TakeUnbound", [](naming::Unbound*) { return 0; });
    const Case cases[] = {
        {"TakeSlot(TheSlot())", "1"},
        {"TakeSlot(1)", "error: wrong type (Sqrat::naming::Slot expected, got integer)"},
        {"TakeVec(TheSlot())", "error: wrong type (Vector expected, got Sqrat::naming::Slot)"},
        {"TakeUnbound({})", "error: wrong type (Sqrat::naming::Unbound expected, got table)"},
        {"typeof TheSlot()", "Sqrat::naming::Slot"},
    };
    for (const Case& c : cases) EXPECT_EQ(game.Eval(c.expr), c.expected) << c.expr;
    EXPECT_EQ(detail::ReadableTypeName(typeid(int)), "int");
}

// Registering a class twice and adding a member with DeclareMember must leave the stack top where
// it was.
TEST(ClassRegistration, LeavesTheStackAsItWas) {
    VmFixture vm;
    const SQInteger top = sq_gettop(vm.v);
    RegisterVec(vm.v);
    RegisterVec(vm.v);
    Class<Mat, PoolAllocator<Mat>>(vm.v, "Matrix").Var("m", &Mat::m).DeclareMember("extra");
    EXPECT_EQ(sq_gettop(vm.v), top);
}

}  // namespace
}  // namespace Sqrat
