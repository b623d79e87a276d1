// ZQ4::ReaderSource: a ByteSource over an open FileReader or PackageReader, so the decoders read
// packaged (descrambled) and loose files through the same checks as memory.
#pragma once

#include "framework/byte_source.h"
#include "framework/file_reader.h"

namespace ZQ4 {

class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(FileReader& reader) : reader_(reader) {}

    std::size_t Read(void* dst, std::size_t count) override;
    bool SeekTo(std::uint64_t position) override;
    std::uint64_t Tell() override { return reader_.Tell(); }
    std::uint64_t Size() override { return reader_.GetSize(); }

private:
    FileReader& reader_;
};

}  // namespace ZQ4
