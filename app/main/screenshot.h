// PrintScreen: the back buffer saved as the first free "ss/%05d.jpg" of the current directory.
#pragma once
#include <cstdint>
#include <string>

#include "app/main/services.h"

namespace qavrin {

enum class ScreenshotResult { Saved, NoFolder, Full, NoBackBuffer, WriteFailed };

// The highest screenshot number; the names run "ss/00001.jpg" .. "ss/99999.jpg".
inline constexpr int kLastScreenshot = 99999;

// The first free name "ss/00001.jpg" .. up to number last under folder; empty when all are taken.
std::string NextScreenshotName(const std::string& folder, int last = kLastScreenshot);

// GL thread. Shows the error messages itself; *savedName receives the name on success. last is
// the highest number tried (tests use a small one; the message always names 99999).
ScreenshotResult TakeScreenshot(const ActGraphics& graphics, std::string* savedName = nullptr,
                                int last = kLastScreenshot);

// Writes rows of 32-bit pixels (bytes B, G, R, X as in A8R8G8B8) as a baseline JPEG.
bool WriteJpeg(const std::string& path, const std::uint8_t* pixels, int width, int height, std::size_t pitch,
               int quality = 90);

}  // namespace qavrin
