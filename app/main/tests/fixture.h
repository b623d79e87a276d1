// Fixture folders for the program's tests: a program folder with packages made with the
// development key, the qavrin executable linked into it, and a way to run it headless.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/writers/package_writer.h"

extern char** environ;

namespace qavrin::testing {

namespace fs = std::filesystem;

inline fs::path NewFolder(const std::string& name) {
    fs::path p = fs::path(QV_TEST_WORK_DIR) / ("work_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Writes a package of (path, text) files; false with the reason in *error.
inline bool WritePackage(const fs::path& out, const std::map<std::string, std::string>& files,
                         std::string* error) {
    auto key = qvtools::LoadPrivateKeyFile(std::string(QV_SOURCE_DIR) + "/tools/keys/dev-package.key", error);
    if (!key) return false;
    std::vector<qvtools::PackageFile> list;
    for (const auto& [path, text] : files) list.push_back({path, std::vector<std::uint8_t>(text.begin(), text.end())});
    std::vector<std::uint8_t> bytes;
    if (!qvtools::BuildPackage(list, *key, 7, bytes, error)) return false;
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return true;
}

// The program in folder (a hard link where the file system allows, else a copy).
inline void InstallProgram(const fs::path& folder) {
    std::error_code ec;
    fs::create_hard_link(QV_QAVRIN_EXE, folder / "qavrin", ec);
    if (ec) fs::copy_file(QV_QAVRIN_EXE, folder / "qavrin", fs::copy_options::overwrite_existing);
}

struct RunResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string output;  // stderr and stdout
};

// Runs folder/qavrin headless with args from another current directory; kills it after timeoutS.
// env: further "NAME=value" entries, replacing the test's own value of NAME (SDL_VIDEODRIVER too).
inline RunResult RunProgramIn(const fs::path& folder, const std::vector<std::string>& args, int timeoutS = 60,
                              const std::vector<std::string>& env = {}) {
    RunResult result;
    const fs::path log = folder / "output.txt";
    std::vector<std::string> argStrings{(folder / "qavrin").string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("SDL_VIDEODRIVER=", 0) == 0 || s.rfind("QAVRIN_", 0) == 0) continue;
        bool replaced = false;
        for (const auto& e : env) replaced = replaced || s.rfind(e.substr(0, e.find('=') + 1), 0) == 0;
        if (!replaced) envStrings.push_back(s);
    }
    bool ownDriver = false;
    for (const auto& e : env) ownDriver = ownDriver || e.rfind("SDL_VIDEODRIVER=", 0) == 0;
    if (!ownDriver) envStrings.push_back("SDL_VIDEODRIVER=offscreen");
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A boot script whose global update function counts steps into "steps.txt" (as "count update")
// and ends the game with "ExitGame" at step exitAt (never when 0).
inline std::string CountingBootScript(int exitAt) {
    return "::steps <- 0;\n"
           "varnok.SetGlobalUpdateFunction(function() {\n"
           "  ::steps++;\n"
           "  local f = file(\"steps.txt\", \"w\");\n"
           "  local b = blob(0);\n"
           "  foreach (c in (::steps + \" \" + GetCount())) b.writen(c, 'b');\n"
           "  f.writeblob(b);\n"
           "  f.close();\n"
           "  if (::steps == " + std::to_string(exitAt) + ") ExitGame();\n"
           "});\n";
}

// Boot-script helper: writes text as the whole file `name` in the program folder.
inline constexpr const char* kWriteText =
    "function writeText(name, text) {\n"
    "  local b = blob(0);\n"
    "  foreach (c in text) b.writen(c, 'b');\n"
    "  local f = file(name, \"w\");\n"
    "  f.writeblob(b);\n"
    "  f.close();\n"
    "}\n";

}  // namespace qavrin::testing
