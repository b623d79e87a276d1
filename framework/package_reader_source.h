// A ByteSource over an open PackageReader, so the decoders read packaged and loose files the way
// they read memory. The reader stays the caller's and must outlive the source.
#pragma once

#include "framework/byte_source.h"
#include "framework/package_reader.h"

namespace ZQ4 {

class PackageReaderSource final : public ByteSource {
public:
    explicit PackageReaderSource(PackageReader& reader) : reader_(reader) {}

    std::size_t Read(void* dst, std::size_t count) override;
    bool SeekTo(std::uint64_t position) override;
    std::uint64_t Tell() override { return reader_.Tell(); }
    std::uint64_t Size() override { return reader_.GetSize(); }

private:
    PackageReader& reader_;
};

}  // namespace ZQ4
