// A ByteSource over an open PackageReader, so the decoders read packaged and loose files the way
// they read memory. The reader stays the caller's and must outlive the source.
#pragma once

#include <memory>

#include "framework/byte_source.h"
#include "framework/load_log.h"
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

// Opens path (packaged or loose) and hands its bytes to load(ByteSource&), which says whether it
// read them; false as well when the file does not open. A file that opens but does not load is
// reported as a refused kind ("mesh", ...): a data mistake.
template <class Load>
bool LoadPackagedFile(const char* path, const char* kind, Load&& load) {
    auto reader = std::make_unique<PackageReader>();
    if (path == nullptr || !reader->Open(path)) return false;
    PackageReaderSource source(*reader);
    const bool ok = load(static_cast<ByteSource&>(source));
    reader->Close();
    if (!ok) ReportUnloadedFile(kind, path);
    return ok;
}

}  // namespace ZQ4
