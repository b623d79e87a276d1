// Every entry of an arbitrary archive read and inflated: failures must be clean, memory bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/update_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input becomes one in-memory archive, read as a count followed by entries, each
    // header read and then its data inflated before the next.
    auto source = updater::ArchiveInMemory(std::string(reinterpret_cast<const char*>(data), size));
    updater::UpdateArchiveReader reader(*source);
    std::string error;
    if (!reader.ReadCount(&error)) return 0;
    for (std::uint32_t i = 0; i < reader.Count(); ++i) {
        updater::ArchiveEntry entry;
        if (!reader.NextEntry(&entry, &error)) return 0;
        std::uint64_t total = 0;
        // The sink only counts bytes and never keeps them, so memory stays bounded whatever an
        // entry claims; progress always lets inflation go on.
        const auto status = reader.Inflate(
            [&](const unsigned char*, std::size_t n) {
                total += n;
                return true;
            },
            [](std::uint64_t) { return true; }, &error);
        // Inflation must never hand out more bytes than the entry's announced raw size.
        if (total > entry.rawSize) __builtin_trap();
        if (status != updater::InflateStatus::Done) return 0;
    }
    return 0;
}
