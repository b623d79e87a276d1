// Arrays: a compact vector of counted values.
#pragma once

#include "sqvector.h"

struct SQArray : SQRefCounted {
    SQValueVector _values;
    // A negative n is clamped to zero, so SQArray(-3) starts empty; otherwise the vector starts
    // with n slots of its default value.
    explicit SQArray(SQInteger n = 0) : _values((size_t)(n < 0 ? 0 : n)) {}
    SQObjectType GetType() const override { return OT_ARRAY; }
    // Each slot is visited, so the collector sees every value the array holds.
    void Traverse(SQGCVisitor& v) override {
        for (auto& o : _values) v.Visit(o);
    }
    void Clear() override { _values.clear(); }
    SQInteger Size() const { return (SQInteger)_values.size(); }
    // Bounds-checked read: an index outside [0, Size()) leaves out untouched and returns false,
    // and negative indexes do not count from the end.
    bool Get(SQInteger i, SQObjectPtr& out) const {
        if (i < 0 || i >= Size()) return false;
        out = _values[(size_t)i];
        return true;
    }
    // Same bounds rule as Get; Set never grows the array, only Append and Resize do.
    bool Set(SQInteger i, const SQObject& v) {
        if (i < 0 || i >= Size()) return false;
        _values[(size_t)i] = v;
        return true;
    }
    void Append(const SQObject& v) { _values.emplace_back(v); }
    // n is cast to size_t with no sign check; the base library's callers reject a negative size
    // before calling.
    void Resize(SQInteger n, const SQObject& fill) { _values.resize((size_t)n, fill); }
};

SQArray* sq_newarray_obj(SQSharedState* ss, SQInteger n);
