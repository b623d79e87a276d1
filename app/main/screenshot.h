// PrintScreen: the back buffer saved as the first free "ss/%05d.jpg" of the current directory.
#pragma once
#include <cstdint>
#include <string>

#include "act/content/graphics.h"

namespace qavrin {

enum class ScreenshotResult { Saved, NoFolder, Full, NoBackBuffer, WriteFailed };

// The highest screenshot number; the names run "ss/00001.jpg" .. "ss/99999.jpg".
inline constexpr int kLastScreenshot = 99999;

// The first free name "ss/00001.jpg" .. up to number last under folder; empty when all are taken.
std::string NextScreenshotName(const std::string& folder, int last = kLastScreenshot);

// GL thread, through the act library's graphics back end; the file is written by the framework's
// texture saver (JPEG, quality 90). Shows the error messages itself; *savedName receives the name on success. last is
// the highest number tried (tests use a small one; the message always names 99999).
ScreenshotResult TakeScreenshot(Act::IGraphics& graphics, std::string* savedName = nullptr,
                                int last = kLastScreenshot);

}  // namespace qavrin
