// ZQ4::BinaryReader: little-endian field reads over a ByteSource for the model loaders (meshes,
// materials, skins, takes). Every read is checked against the bytes really left; the first short
// read makes the reader fail for good, so a loader reads a whole record and tests Ok() once.
// Counts that size an allocation are tested with Fits() before anything is allocated.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/byte_source.h"
#include "framework/maths.h"

namespace ZQ4 {

class BinaryReader {
public:
    explicit BinaryReader(ByteSource& source) : source_(source) {}

    bool Ok() const { return ok_; }
    void Fail() { ok_ = false; }
    ByteSource& Source() { return source_; }

    // True when count elements of size bytes each are still in the source (and fail otherwise).
    bool Fits(std::uint64_t count, std::uint64_t size) {
        if (!ok_) return false;
        if (size != 0 && count > source_.Remaining() / size) ok_ = false;
        return ok_;
    }

    bool Bytes(void* dst, std::uint64_t count) {
        if (!Fits(count, 1)) return false;
        if (count && !source_.ReadExact(dst, static_cast<std::size_t>(count))) ok_ = false;
        return ok_;
    }
    bool Skip(std::uint64_t count) {
        if (!Fits(count, 1)) return false;
        if (!source_.SeekTo(source_.Tell() + count)) ok_ = false;
        return ok_;
    }

    std::uint8_t U8() {
        std::uint8_t v = 0;
        Bytes(&v, 1);
        return v;
    }
    std::uint32_t U32() {
        std::uint8_t b[4] = {};
        return Bytes(b, 4) ? LoadU32(b) : 0;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    float F32() {
        const std::uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    VECTOR3 Vector3() {
        VECTOR3 v;
        v.x = F32();
        v.y = F32();
        v.z = F32();
        return v;
    }
    VECTOR4 Vector4() {
        VECTOR4 v;
        v.x = F32();
        v.y = F32();
        v.z = F32();
        v.w = F32();
        return v;
    }
    MATRIX Matrix() {
        MATRIX m;
        for (auto& row : m.m)
            for (float& f : row) f = F32();
        return m;
    }
    // A 32-bit byte length and that many bytes; empty when the length exceeds what is left.
    std::string String() {
        const std::uint32_t n = U32();
        std::string s;
        if (!Fits(n, 1)) return s;
        s.resize(n);
        Bytes(s.data(), n);
        if (!ok_) s.clear();
        return s;
    }

private:
    ByteSource& source_;
    bool ok_ = true;
};

// A node tree stored depth first: the root's child count, then each child followed by its own
// child count. readChild(parent) reads one node under the node numbered `parent` (the root is 0),
// keeps it and returns its number, or nothing to stop. Ends early on the first failed read; the
// caller tests Ok().
template <class ReadChild>
void ReadNodeTree(BinaryReader& r, ReadChild&& readChild) {
    struct Open {
        std::uint32_t parent;
        std::int32_t left;
    };
    std::vector<Open> stack{{0, r.I32()}};
    while (r.Ok() && !stack.empty()) {
        Open& top = stack.back();
        if (top.left <= 0) {
            stack.pop_back();
            continue;
        }
        --top.left;
        const std::optional<std::uint32_t> index = readChild(top.parent);
        if (!index) break;
        stack.push_back({*index, r.I32()});
    }
}

}  // namespace ZQ4
