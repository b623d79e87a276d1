// A program folder for the tests that run a Game in this process: made current for the test's
// length, with its boot package mounted; and the main window on SDL's offscreen display.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/main/game.h"
#include "app/main/tests/fixture.h"
#include "framework/package_key.h"
#include "framework/package_set.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/window/window.h"

namespace qavrin::testing {

class GameFolder {
public:
    explicit GameFolder(const std::string& name) : folder_(NewFolder(name)), old_(fs::current_path()) {
        fs::current_path(folder_);
    }
    // Unpublishes the packages before they go, and keeps the folder of a failed test to look at.
    ~GameFolder() {
        ZQ4::SetPackageSet(nullptr);
        packages_.reset();
        fs::current_path(old_);
        if (!::testing::Test::HasFailure()) fs::remove_all(folder_);
    }
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    // Writes script as the boot script of qavrin.pak and mounts the folder's packages; false
    // with the reason in *error.
    bool MountBoot(const std::string& script, std::string* error) {
        if (!WritePackage(folder_ / "qavrin.pak", {{kBootScript, script}}, error)) return false;
        packages_ = std::make_unique<ZQ4::PackageSet>();
        if (ZQ4::MountGamePackages(*packages_)) return true;
        *error = "the packages did not mount";
        return false;
    }

    const fs::path& Path() const { return folder_; }

private:
    fs::path folder_, old_;
    std::unique_ptr<ZQ4::PackageSet> packages_;
};

// The main window on SDL's offscreen display; with gl, its surface prepared for the GL device.
inline std::unique_ptr<platform::Window> OpenOffscreenWindow(bool gl, std::string* error) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    platform::WindowOptions options;
    if (gl) options.prepareSurface = [] { gfx::gl::PrepareWindowAttributes(); };
    return platform::CreateMainWindow(options, error);
}

}  // namespace qavrin::testing
