#include "app/main/screenshot.h"

#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "framework/file_writer.h"
#include "platform/log/log.h"
#include "platform/window/window.h"

namespace qavrin {

namespace {

void ShowError(const char* text) {
    platform::MessageBoxRequest request;
    request.icon = platform::MessageBoxIcon::Error;
    request.caption = "エラー";
    request.text = text;
    platform::ShowMessageBox(request);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's default handler ends the process; come back here instead.
void OnJpegError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    platform::log::Write("screenshot: %s", text);
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

std::string NextScreenshotName(const std::string& folder, int last) {
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    for (int n = 1; n <= std::min(last, kLastScreenshot); ++n) {
        char name[100];
        std::snprintf(name, sizeof name, "ss/%05d.jpg", n);
        if (!Exists(prefix + name)) return name;
    }
    return {};
}

bool WriteJpeg(const std::string& path, const std::uint8_t* pixels, int width, int height, std::size_t pitch,
               int quality) {
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < static_cast<std::size_t>(width) * 4u) return false;
    // Compressed in memory first, so the file appears only whole.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnJpegError;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(jpeg);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &jpeg, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t{info.next_scanline} * pitch);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const bool ok = jpeg != nullptr && ZQ4::WriteFileAtomically(path, jpeg, size);
    std::free(jpeg);
    return ok;
}

ScreenshotResult TakeScreenshot(const ActGraphics& graphics, std::string* savedName, int last) {
    struct stat st {};
    if (::stat("ss", &st) != 0 || !S_ISDIR(st.st_mode)) {
        ShowError("画像保存先ディレクトリが存在しません。");
        return ScreenshotResult::NoFolder;
    }
    const std::string name = NextScreenshotName("", last);
    if (name.empty()) {
        ShowError("保存できるスクリーンショットは99999までです。");
        return ScreenshotResult::Full;
    }
    const auto [width, height] = graphics.GetRenderTargetSize();
    auto texture = graphics.CreateTexture(width, height, gfx::D3DFMT_A8R8G8B8, 0, 1, gfx::D3DPOOL_MANAGED);
    if (!texture) {
        ShowError("バックバッファの取得に失敗しました");
        return ScreenshotResult::NoBackBuffer;
    }
    graphics.CopyBackBuffer(texture);
    gfx::D3DLOCKED_RECT locked{};
    if (gfx::Failed(texture->LockRect(0, &locked, nullptr, gfx::D3DLOCK_READONLY))) {
        ShowError("バックバッファの取得に失敗しました");
        return ScreenshotResult::NoBackBuffer;
    }
    const bool ok = WriteJpeg(name, static_cast<const std::uint8_t*>(locked.pBits), width, height,
                              static_cast<std::size_t>(locked.Pitch));
    texture->UnlockRect(0);
    if (!ok) {
        platform::log::Write("screenshot: cannot write %s", name.c_str());
        return ScreenshotResult::WriteFailed;
    }
    if (savedName) *savedName = name;
    return ScreenshotResult::Saved;
}

}  // namespace qavrin
