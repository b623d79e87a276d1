// updater: fetches, verifies and installs updates of the game in its own folder.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/log/log.h"
#include "platform/window/window.h"
#include "updater/patch_steps.h"
#include "updater/updater_app.h"
#include "updater/window_view.h"

namespace {

// Resolves the folder through /proc/self/exe, the Linux procfs link to the running executable. On
// any error it returns an empty path, which main turns into exit status 1.
std::filesystem::path OwnFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

constexpr char kUsage[] =
    "usage: updater [--headless] [--update] [--start-game] [--log]\n"
    "Fetches, verifies and installs updates of the game in its own folder. The dialog is a\n"
    "window where a display is, else the terminal, where without --update it only checks.\n"
    "  --headless    show the dialog on the terminal even where a display is\n"
    "  --update      on the terminal: press the update button once it is enabled\n"
    "  --start-game  on the terminal: press the start button when the flow rests (the\n"
    "                game starts in the background once the updater has ended)\n"
    "  --log         write the diagnostic log to stderr\n"
    "  --help        show this and exit\n";

int main(int argc, char** argv) {
    // Help is scanned first, before logging starts or any other option is checked, so it wins even
    // beside an unknown option: "updater --bogus --help" prints the usage and returns 0.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    platform::log::InitFromCommandLine(argc, argv);
    updater::UpdaterOptions options;
    options.folder = OwnFolder();
    // Any argument starting with the five characters "--log" passes here ("--log", "--logfile=x"
    // and "--logger" alike) and is left to the log's own parsing at startup. Anything else unknown
    // prints the usage to stderr and returns 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            options.headless = true;
        } else if (std::strcmp(argv[i], "--update") == 0) {
            options.pressUpdate = true;
        } else if (std::strcmp(argv[i], "--start-game") == 0) {
            options.pressStartGame = true;
        } else if (std::strncmp(argv[i], "--log", 5) == 0) {
            // the diagnostic log's own options
        } else {
            std::fprintf(stderr, "updater: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (options.folder.empty()) {
        std::fprintf(stderr, "updater: cannot find its own folder\n");
        return 1;
    }
    // UpdaterMain receives the steps factory and a view factory. The lambda prefers a window when
    // not headless and a display exists, and falls back to the terminal when creation fails,
    // printing the error text.
    return updater::UpdaterMain(
        options, updater::MakePatchSteps,
        [](const updater::UpdaterOptions& o) -> std::unique_ptr<updater::DialogView> {
            if (!o.headless && platform::HasDisplay()) {
                std::string error;
                if (auto window = updater::WindowView::Create(&error)) return window;
                std::fprintf(stderr, "updater: no window (%s); the terminal shows the dialog\n",
                             error.c_str());
            }
            // The press flags reach only the terminal view, so with a window shown, --update and
            // --start-game have no effect.
            return std::make_unique<updater::TerminalView>(stdout, o.pressUpdate, o.pressStartGame);
        });
}
