// The act library's host set-up: the graphics back end on the framework's device, published
// through g_ActGraphics, and the stream factories over the framework's package reader and file
// writer. Start-up calls InstallActHost once the device exists, before the "libact" table is built.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "act/content/graphics.h"
#include "act/core/file_io.h"
#include "framework/file_writer.h"
#include "framework/package_reader.h"
#include "platform/gfx/device.h"

namespace Act {

// The one graphics back end; null until InstallActHost ran with a device.
extern IGraphics* g_ActGraphics;
IGraphics*& GetActGraphics();

// Always true. With a device (the framework's current device is preferred to the argument): the
// back end is built once, on the first such call, and published; it is built again only once the
// device it was built on is gone. With or without one: the
// reader and writer factories below are installed.
bool InstallActHost(const std::shared_ptr<gfx::Device>& device);

// A stream over the framework's package reader: the mounted packages first, then the loose files
// the reader admits.
class CFileIO_Reader final : public IFileIO {
public:
    bool Open(const char* path) override;
    bool Read(void* buffer, std::uint32_t size) override;
    bool Write(const void* buffer, std::uint32_t size) override;
    std::uint64_t Seek(std::uint32_t offset, int origin) override;
    void Close() override;
    // Matches the reader's dynamic type only (not its bases).
    bool QueryHandle(const std::type_info& type, void** out) override;
    std::int64_t Size() override;

private:
    ZQ4::PackageReader inner_;
};

// A stream over the framework's file writer. The bytes go to a temporary file that takes the
// target's place on Close (or destruction) when every write succeeded; otherwise the target stays
// as it was.
class CFileIO_Writer final : public IFileIO {
public:
    ~CFileIO_Writer() override;
    bool Open(const char* path) override;
    bool Read(void* buffer, std::uint32_t size) override;
    bool Write(const void* buffer, std::uint32_t size) override;
    std::uint64_t Seek(std::uint32_t offset, int origin) override;
    void Close() override;
    bool QueryHandle(const std::type_info& type, void** out) override;
    // Always 0: callers that need a size use readers.
    std::int64_t Size() override;

private:
    ZQ4::AtomicFileWriter inner_;
    bool open_ = false;
};

}  // namespace Act
