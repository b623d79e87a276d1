/*
 * Saves the current render target as a JPEG named ss/NNNNN.jpg in the working directory, using the
 * first free number from 1 up to the limit. Each failure is shown in an error message box, except
 * a failed write, which is only logged.
 */
#include "app/main/screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "framework/texture_saver.h"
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

// lstat makes a dangling symbolic link count as a taken name too.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Tries numbers 1 to min(last, kLastScreenshot) under folder, or under the working directory when
// folder is empty, and returns the first name with no file. For example, with ss/00001.jpg and
// ss/00002.jpg present it returns ss/00003.jpg. The result is empty when every number is taken,
// and also when last is below 1.
std::string NextScreenshotName(const std::string& folder, int last) {
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    for (int n = 1; n <= std::min(last, kLastScreenshot); ++n) {
        char name[100];
        std::snprintf(name, sizeof name, "ss/%05d.jpg", n);
        if (!Exists(prefix + name)) return name;
    }
    return {};
}

ScreenshotResult TakeScreenshot(Act::IGraphics& graphics, std::string* savedName, int last) {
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
    const Act::Size size = graphics.GetRenderTargetSize();
    // A render target with a zero width or height gets an empty handle instead of a new texture.
    Act::TexturePtr handle = size.width > 0 && size.height > 0
                                 ? graphics.CreateTexture(static_cast<std::uint32_t>(size.width),
                                                          static_cast<std::uint32_t>(size.height),
                                                          gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1)
                                 : Act::TexturePtr();
    // A failed copy is not reported: the picture is then black.
    graphics.CopyBackBuffer(handle);
    auto texture = gfx::AsTexture(handle.Get());
    if (!texture) {
        ShowError("バックバッファの取得に失敗しました");
        return ScreenshotResult::NoBackBuffer;
    }
    if (gfx::Failed(ZQ4::SaveTextureToFile(name.c_str(), ZQ4::D3DXIFF_JPG, texture))) {
        platform::log::Write("screenshot: cannot write %s", name.c_str());
        return ScreenshotResult::WriteFailed;
    }
    if (savedName) *savedName = name;
    return ScreenshotResult::Saved;
}

}  // namespace qavrin
