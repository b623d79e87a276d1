// The published graphics back end. Its own file: the classes that draw through it name it, and
// readers of act files (zqtool) take those classes without the host set-up, which brings the
// framework's device and with it the window and GL.
#include "act/content/act_host.h"

namespace Act {

IGraphics* g_ActGraphics = nullptr;

IGraphics*& GetActGraphics() { return g_ActGraphics; }

}  // namespace Act
