#include "act/content/act_host.h"

#include <climits>

#include "act/content/act_dx_zq_common.h"
#include "framework/d3d9_device.h"

namespace Act {

namespace {

// Built on the first call, destroyed at process exit. Only when the device it was built on is
// gone (a process that makes a second device, as tests do) is it built again, on the new one.
CActDX_ZQCommon& Backend(const std::shared_ptr<gfx::Device>& device) {
    static std::unique_ptr<CActDX_ZQCommon> backend;
    if (!backend || !backend->Device()) backend = std::make_unique<CActDX_ZQCommon>(device);
    return *backend;
}

// The framework's streams answer offsets as int; a larger unsigned offset would move backwards.
std::uint64_t SeekResult(unsigned position) {
    return position == 0xFFFFFFFFu ? kSeekFailed : std::uint64_t{position};
}

IFileIO* OpenReader(const char* path) {
    auto reader = std::make_unique<CFileIO_Reader>();
    return reader->Open(path) ? reader.release() : nullptr;
}

IFileIO* OpenWriter(const char* path) {
    auto writer = std::make_unique<CFileIO_Writer>();
    return writer->Open(path) ? writer.release() : nullptr;
}

}  // namespace

bool InstallActHost(const std::shared_ptr<gfx::Device>& device) {
    if (device) {
        std::shared_ptr<gfx::Device> use = device;
        if (ZQ4::D3D9Device* current = ZQ4::CurrentDevice()) {
            if (auto framework = current->GetD3DDevice()) use = std::move(framework);
        }
        g_ActGraphics = &Backend(use);
    }
    SetFileIOFactories(OpenReader, OpenWriter);
    return true;
}

// --- reader --------------------------------------------------------------------------------

bool CFileIO_Reader::Open(const char* path) { return path != nullptr && inner_.Open(path); }

bool CFileIO_Reader::Read(void* buffer, std::uint32_t size) { return inner_.Read(buffer, size); }

bool CFileIO_Reader::Write(const void*, std::uint32_t) { return false; }

std::uint64_t CFileIO_Reader::Seek(std::uint32_t offset, int origin) {
    if (offset > static_cast<std::uint32_t>(INT_MAX)) return kSeekFailed;
    return SeekResult(inner_.Seek(static_cast<int>(offset), origin));
}

void CFileIO_Reader::Close() { inner_.Close(); }

bool CFileIO_Reader::QueryHandle(const std::type_info& type, void** out) {
    if (out == nullptr || type != typeid(inner_)) return false;
    *out = &inner_;
    return true;
}

std::int64_t CFileIO_Reader::Size() { return static_cast<std::int64_t>(inner_.GetSize()); }

// --- writer --------------------------------------------------------------------------------

CFileIO_Writer::~CFileIO_Writer() { Close(); }

bool CFileIO_Writer::Open(const char* path) {
    Close();
    open_ = path != nullptr && inner_.Open(path);
    return open_;
}

bool CFileIO_Writer::Read(void*, std::uint32_t) { return false; }

bool CFileIO_Writer::Write(const void* buffer, std::uint32_t size) {
    return open_ && inner_.Write(buffer, size);
}

std::uint64_t CFileIO_Writer::Seek(std::uint32_t offset, int origin) {
    if (!open_ || offset > static_cast<std::uint32_t>(INT_MAX)) return kSeekFailed;
    return SeekResult(inner_.Seek(static_cast<int>(offset), origin));
}

void CFileIO_Writer::Close() {
    if (!open_) return;
    open_ = false;
    // After a failed write the commit abandons the file: the target keeps what it had.
    inner_.Commit();
}

bool CFileIO_Writer::QueryHandle(const std::type_info& type, void** out) {
    if (out == nullptr || type != typeid(inner_)) return false;
    *out = &inner_;
    return true;
}

std::int64_t CFileIO_Writer::Size() { return 0; }

}  // namespace Act
