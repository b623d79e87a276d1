// Fuzz target: the property-block and child-object readers. The first byte picks the reader and
// the stream: bit 0 reads a bare SampleObject block instead of a child object, bit 1 hides the
// stream's size, bit 2 delivers at most 3 bytes per read. An object that reads must write back
// and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "act/core/binder_registrations.h"
#include "act/core/memory_file_io.h"
#include "act/core/tests/sample_classes.h"

namespace {

acttest::SampleBinders& Binders() {
    static acttest::SampleBinders binders;
    return binders;
}

// Serialises object as a child object, or its block alone.
std::vector<std::uint8_t> Written(Act::ISerializable* object, bool bare) {
    auto writer = Act::MemoryFileIO::Writer();
    const bool ok = bare ? object->Serialize(writer.get()) : Act::WriteChildObject(writer.get(), object);
    if (!ok) __builtin_trap();
    return writer->Bytes();
}

Act::SerializablePtr Read(std::span<const std::uint8_t> bytes, bool bare, bool hideSize, bool pieces) {
    auto reader = Act::MemoryFileIO::Reader(bytes);
    if (hideSize) reader->HideSize();
    if (pieces) reader->SetReadPiece(3);
    if (!bare) return Act::ReadChildObjectOwned(reader.get(), 1);
    Act::SerializablePtr object(new acttest::SampleObject);
    if (!object->Deserialize(reader.get(), 1)) return nullptr;
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Binders();
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const bool bare = (mode & 1) != 0;
    Act::SerializablePtr object = Read(std::span(data + 1, size - 1), bare, (mode & 2) != 0, (mode & 4) != 0);
    if (object == nullptr) return 0;
    const std::vector<std::uint8_t> once = Written(object.get(), bare);
    Act::SerializablePtr again = Read(once, bare, false, false);
    if (again == nullptr || Written(again.get(), bare) != once) __builtin_trap();
    return 0;
}
