// The small value classes of the engine script table: "Vector3", "IndexVector3", "D3DMatrix",
// "Matrix" and "Rect". Scripts always hold copies: a vector or matrix handed to a script is never
// shared with another variable.
#pragma once

#include "framework/maths.h"
#include "script/sqrat/table.h"

namespace Varnok {

// 32-bit float arithmetic throughout; the methods change the vector in place.
struct SqVector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    SqVector3 Add(const SqVector3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    SqVector3 Sub(const SqVector3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    void Mul(float s);
    void Div(float s);
    void Set(const SqVector3& b);
    void Normalize();
    float Length() const;
    float LengthSq() const;
    float LengthXY() const;
    float LengthYZ() const;
    float LengthZX() const;
    float LengthXYSq() const;
    float LengthYZSq() const;
    float LengthZXSq() const;
    void RotateByRadian(float a);
    void RotateByDegree(float d);
    float GetRadian() const;
    float GetDegree() const;
    void SetLength(float l);
    void AddLength(float d);
};

struct SqIndexVector3 : SqVector3 {
    int index = 0;
};

// A new matrix is the identity.
struct SqMatrix : ZQ4::MATRIX {
    SqMatrix() : ZQ4::MATRIX(ZQ4::MATRIX::Identity()) {}

    void Set(const SqMatrix& other);
    void SetIdentity();
    void SetTranslation(float x, float y, float z);
    void SetRotation(float x, float y, float z);
    void SetScaling(float x, float y, float z);
    void Translate(float x, float y, float z);
    void Rotate(float x, float y, float z);
    void Scale(float x, float y, float z);
    void Multiply(const SqMatrix& other);
    void Inverse();
    // v = (v, 1) x this, divided by the fourth component.
    void Vec3Transform(SqVector3& v) const;
    void GetTranslation(SqVector3& v) const;
};

// Registers the five classes and then "FileReader" (script_file_reader.h) into the table.
void RegisterValueClasses(Sqrat::Table& table);

}  // namespace Varnok
