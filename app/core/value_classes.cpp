/*
 * Implements the script vector and matrix methods and registers them, with the D3DMatrix and Rect
 * types, as Squirrel classes in the given table. Every kind of vector scaling goes through Mul,
 * and the length-based methods divide by Length, so a zero vector gives NaN or infinity rather
 * than an error. The matrix Set forms replace the whole matrix by assigning through the
 * ZQ4::MATRIX base. Translate, Rotate, Scale and Multiply instead apply through *= and keep the
 * current contents.
 */
#include "app/core/value_classes.h"

#include <cmath>

#include "app/core/script_file_reader.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

// The degree conversions use these single-precision constants.
constexpr float kPiF = 3.1415927f;
constexpr float kInv180 = 0.0055555557f;

// SetRotation and Rotate both use this, so they build the rotation the same way: Euler angles to a
// quaternion, then the quaternion to a matrix.
ZQ4::MATRIX RotationOf(float x, float y, float z) {
    return ZQ4::MatrixRotationQuaternion(ZQ4::QuaternionFromEuler(x, y, z));
}

}  // namespace

void SqVector3::Mul(float s) {
    x *= s;
    y *= s;
    z *= s;
}

// Multiplies by the reciprocal. With Div(0) the reciprocal is infinite, so non-zero components
// become infinite and zero components become NaN.
void SqVector3::Div(float s) {
    Mul(1.0f / s);
}

void SqVector3::Set(const SqVector3& b) {
    *this = b;
}

// A zero vector yields NaNs here, as scripts written for the engine expect of the arithmetic.
void SqVector3::Normalize() {
    Mul(1.0f / Length());
}

float SqVector3::Length() const {
    return std::sqrt(LengthSq());
}
float SqVector3::LengthSq() const {
    return x * x + y * y + z * z;
}
// The plane lengths leave out one axis: for (3, 4, 12), LengthXY is 5 while Length is 13.
float SqVector3::LengthXY() const {
    return std::sqrt(LengthXYSq());
}
float SqVector3::LengthYZ() const {
    return std::sqrt(LengthYZSq());
}
float SqVector3::LengthZX() const {
    return std::sqrt(LengthZXSq());
}
float SqVector3::LengthXYSq() const {
    return x * x + y * y;
}
float SqVector3::LengthYZSq() const {
    return y * y + z * z;
}
float SqVector3::LengthZXSq() const {
    return z * z + x * x;
}

// Turns the vector about the z axis and leaves z unchanged. The old x is kept because the new y
// still needs it. Example: (1, 0) turned by pi/2 gives about (0, 1).
void SqVector3::RotateByRadian(float a) {
    float s = std::sin(a);
    float c = std::cos(a);
    float ox = x;
    float oy = y;
    x = ox * c - oy * s;
    y = ox * s + oy * c;
}

// Converts degrees to radians in single precision: 90 gives about 1.5707964.
void SqVector3::RotateByDegree(float d) {
    RotateByRadian(kPiF * d * kInv180);
}

// atan2 keeps the result between -pi and pi: (0, -1) gives about -1.5707964.
float SqVector3::GetRadian() const {
    return std::atan2(y, x);
}

float SqVector3::GetDegree() const {
    return std::atan2(y, x) * 180.0f / kPiF;
}

// Scales by l / Length: (3, 4, 0) with l = 10 scales by 2 to (6, 8, 0). A negative l also reverses
// the direction.
void SqVector3::SetLength(float l) {
    Mul(l / Length());
}

// The factor is the new length over the old one: (3, 4, 0) with d = 5 scales by 10 / 5 = 2. A d
// equal to minus the length gives the zero vector.
void SqVector3::AddLength(float d) {
    float len = Length();
    Mul((len + d) / len);
}

void SqMatrix::Set(const SqMatrix& other) {
    *this = other;
}

// The ZQ4 builders return a plain ZQ4::MATRIX, so the result is assigned through the base part.
void SqMatrix::SetIdentity() {
    static_cast<ZQ4::MATRIX&>(*this) = ZQ4::MATRIX::Identity();
}

void SqMatrix::SetTranslation(float x, float y, float z) {
    static_cast<ZQ4::MATRIX&>(*this) = ZQ4::MatrixTranslation(x, y, z);
}

void SqMatrix::SetRotation(float x, float y, float z) {
    static_cast<ZQ4::MATRIX&>(*this) = RotationOf(x, y, z);
}

void SqMatrix::SetScaling(float x, float y, float z) {
    static_cast<ZQ4::MATRIX&>(*this) = ZQ4::MatrixScaling(x, y, z);
}

void SqMatrix::Translate(float x, float y, float z) {
    *this *= ZQ4::MatrixTranslation(x, y, z);
}

void SqMatrix::Rotate(float x, float y, float z) {
    *this *= RotationOf(x, y, z);
}

void SqMatrix::Scale(float x, float y, float z) {
    *this *= ZQ4::MatrixScaling(x, y, z);
}

void SqMatrix::Multiply(const SqMatrix& other) {
    *this *= other;
}

void SqMatrix::Inverse() {
    static_cast<ZQ4::MATRIX&>(*this) = ZQ4::MatrixInverse(*this);
}

// Writes the result back into v's components, so the script's vector changes in place.
void SqMatrix::Vec3Transform(SqVector3& v) const {
    ZQ4::VECTOR3 r = ZQ4::Vec3TransformCoord({v.x, v.y, v.z}, *this);
    v.x = r.x;
    v.y = r.y;
    v.z = r.z;
}

void SqMatrix::GetTranslation(SqVector3& v) const {
    v.x = m[3][0];
    v.y = m[3][1];
    v.z = m[3][2];
}

// Vector3 is registered before IndexVector3 because Sqrat's DerivedClass builds on Vector3's
// registration.
void RegisterValueClasses(Sqrat::Table& table) {
    HSQUIRRELVM v = table.GetVM();

    Sqrat::Class<SqVector3, Sqrat::PoolAllocator<SqVector3>> vector3(v, "Vector3");
    // _add and _sub are Squirrel's metamethods for + and -. They return new vectors, while Mul and
    // Div change the vector itself.
    vector3.Var("x", &SqVector3::x)
        .Var("y", &SqVector3::y)
        .Var("z", &SqVector3::z)
        .Func("_add", &SqVector3::Add)
        .Func("_sub", &SqVector3::Sub)
        .Func("Mul", &SqVector3::Mul)
        .Func("Div", &SqVector3::Div)
        .Func("Set", &SqVector3::Set)
        .Func("Normalize", &SqVector3::Normalize)
        .Func("Length", &SqVector3::Length)
        .Func("LengthSq", &SqVector3::LengthSq)
        .Func("LengthXY", &SqVector3::LengthXY)
        .Func("LengthYZ", &SqVector3::LengthYZ)
        .Func("LengthZX", &SqVector3::LengthZX)
        .Func("LengthXYSq", &SqVector3::LengthXYSq)
        .Func("LengthYZSq", &SqVector3::LengthYZSq)
        .Func("LengthZXSq", &SqVector3::LengthZXSq)
        .Func("RotateByRadian", &SqVector3::RotateByRadian)
        .Func("RotateByDegree", &SqVector3::RotateByDegree)
        .Func("GetRadian", &SqVector3::GetRadian)
        .Func("GetDegree", &SqVector3::GetDegree)
        .Func("SetLength", &SqVector3::SetLength)
        .Func("AddLength", &SqVector3::AddLength);
    table.Bind("Vector3", vector3);

    Sqrat::DerivedClass<SqIndexVector3, SqVector3, Sqrat::PoolAllocator<SqIndexVector3>> indexVector3(
        v, "IndexVector3");
    indexVector3.Var("index", &SqIndexVector3::index);
    table.Bind("IndexVector3", indexVector3);

    // A new matrix is the identity, never uninitialised values.
    Sqrat::Class<ZQ4::MATRIX, Sqrat::PoolAllocatorFrom<ZQ4::MATRIX, &ZQ4::MATRIX::Identity>> d3dMatrix(
        v, "D3DMatrix");
    table.Bind("D3DMatrix", d3dMatrix);

    Sqrat::Class<SqMatrix, Sqrat::PoolAllocator<SqMatrix>> matrix(v, "Matrix");
    matrix.Func("Set", &SqMatrix::Set)
        .Func("SetIdentity", &SqMatrix::SetIdentity)
        .Func("SetTranslation", &SqMatrix::SetTranslation)
        .Func("SetRotation", &SqMatrix::SetRotation)
        .Func("SetScaling", &SqMatrix::SetScaling)
        .Func("Translate", &SqMatrix::Translate)
        .Func("Rotate", &SqMatrix::Rotate)
        .Func("Scale", &SqMatrix::Scale)
        .Func("Multiply", &SqMatrix::Multiply)
        .Func("Inverse", &SqMatrix::Inverse)
        .Func("Vec3Transform", &SqMatrix::Vec3Transform)
        .Func("GetTranslation", &SqMatrix::GetTranslation);
    table.Bind("Matrix", matrix);

    Sqrat::Class<ZQ4::RECTF> rect(v, "Rect");
    rect.Var("left", &ZQ4::RECTF::left)
        .Var("top", &ZQ4::RECTF::top)
        .Var("right", &ZQ4::RECTF::right)
        .Var("bottom", &ZQ4::RECTF::bottom);
    table.Bind("Rect", rect);

    RegisterFileReader(table);
}

}  // namespace Varnok
