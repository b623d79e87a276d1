// zqtool: one command for the project's data tools. Subcommands are listed in one table.
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/zqtool/commands.h"

namespace {

// One row of the dispatch table: name must equal argv[1] exactly, run receives only the arguments
// after the command name and returns the exit code, and help is printed unchanged both in the full
// usage and after "usage: zqtool ".
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* help;
};

// The usage text lists the rows in this order. main scans them from the top and takes the first
// name that matches, so a row repeating an earlier name would never run.
constexpr Command kCommands[] = {
    {"pack", zqtool::CmdPack, "pack [--quiet] --key PRIVATE_KEY_FILE [--seed N] -o OUT.pak DIR: build a package"},
    {"list", zqtool::CmdList, "list [--key PUBLIC_KEY_FILE] PAK: file records and directory listings"},
    {"extract", zqtool::CmdExtract,
     "extract [--quiet] [--key PUBLIC_KEY_FILE] [--paths FILE] PAK OUTDIR: write the files (named by the paths "
     "FILE lists, else by their path hash)"},
    {"keygen", zqtool::CmdKeygen,
     "keygen [--quiet] [--seed N] -o NAME: new package key pair NAME.key (private) and NAME.pub; keygen [--quiet] "
     "--ed25519 -o NAME: an update signing key pair in PEM"},
    {"image", zqtool::CmdImage,
     "image [--palette OUT.zqpa] IN.png OUT.zqbm: convert to ZQBM; with --palette keep the indices of a "
     "palette image"},
    {"csv", zqtool::CmdCsv, "csv IN.csv OUT.csv: compile CSV text into the \"ZQCS\" form"},
    {"tabledump", zqtool::CmdTableDump, "tabledump [--packed] FILE: print a table file (or a packed table)"},
    {"compile", zqtool::CmdCompile,
     "compile [--name SOURCE_NAME] IN.nut OUT: script source to bytecode (0xFA 0xFA)"},
    {"mesh", zqtool::CmdMesh, "mesh IN.json OUT: a mesh file from its JSON description"},
    {"material", zqtool::CmdMaterial, "material IN.json OUT: a \".mat\" material file from its JSON description"},
    {"take3d", zqtool::CmdTake3D,
     "take3d IN.json OUT: a take file of mesh animation (framework takes) from its JSON description"},
    {"take", zqtool::CmdTake,
     "take DESCRIPTION.json OUT: build a take file of 2D animation sets from its JSON description"},
    {"sound", zqtool::CmdSound,
     "sound DESCRIPTION.json OUT: synthesise tones, noise and envelopes into OUT.wav, OUT.zqwa or OUT.ogg"},
    {"loop", zqtool::CmdLoop,
     "loop --start S --length L [--rate R] OUT.sfl: write loop points (samples); loop FILE.sfl: print them"},
    {"replay", zqtool::CmdReplay,
     "replay DESCRIPTION.json OUT: write a replay file; replay --dump [--id N] FILE: print one"},
    {"effect", zqtool::CmdEffect,
     "effect IN.json OUT: write an effect resource file; effect --dump FILE: print one (or the rule it breaks)"},
    {"efftex", zqtool::CmdEffTex,
     "efftex IN OUT: wrap a PNG, JPEG, BMP or DDS image as an effect texture; efftex --dump FILE: its header"},
    {"act", zqtool::CmdAct,
     "act IN.json OUT.act: write an act file through the act classes; act --dump FILE: print one as JSON"},
    {"chip", zqtool::CmdChip,
     "chip IN.json OUT: write a chip file of a tile resource; chip --dump FILE: print one as JSON"},
    {"update", zqtool::CmdUpdate,
     "update DESCRIPTION.json OUTDIR --key PRIVATE_KEY [--server HOST[:PORT]]: write a signed update folder; "
     "update --verify OUTDIR "
     "--key PUBLIC_KEY: check one; update --dump ARCHIVE: list and check an update archive"},
};

// The exit code follows the stream. Usage that was asked for goes to stdout and exits 0; usage
// shown because the command line was wrong goes to stderr and exits 2, the code printed in the
// text below.
int Usage(std::FILE* out) {
    std::fprintf(out, "usage: zqtool COMMAND [ARGS]   (zqtool COMMAND --help: one command's usage)\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n", c.help);
    std::fprintf(
        out,
        "Exit code 0 when done, 1 for an input or output that is bad or cannot be read or written, 2 for a "
        "bad command line.\n");
    return out == stdout ? 0 : 2;
}

// Every argument counts, not just the first. "zqtool pack -o out.pak --help" prints pack's usage
// and builds nothing.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

}  // namespace

// Shared by the subcommands to reject a command line: the message carries the command's name, and
// the return value 2 matches the exit code Usage documents.
int zqtool::BadCommandLine(const char* command, const std::string& usage) {
    std::fprintf(stderr, "zqtool %s: %s\n", command, usage.c_str());
    return 2;
}

int main(int argc, char** argv) {
    // With no command at all, this is a bad command line: usage goes to stderr and the exit code
    // is 2.
    if (argc < 2) return Usage(stderr);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) return Usage(stdout);
    for (const auto& c : kCommands) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        // Skipping argv[0] and the command name leaves only the subcommand's own arguments. For
        // "zqtool list -h", argc is 3, so AsksForHelp sees one argument, "-h".
        if (AsksForHelp(argc - 2, argv + 2)) {
            std::printf("usage: zqtool %s\n", c.help);
            return 0;
        }
        // Subcommands report bad input themselves; this catches what slipped through (memory
        // exhaustion on a huge input, a library's exception) so it still ends as an error message.
        try {
            return c.run(argc - 2, argv + 2);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zqtool %s: %s\n", c.name, e.what());
        } catch (...) {
            std::fprintf(stderr, "zqtool %s: failed\n", c.name);
        }
        // Reached only after an exception, which counts as failed input or output (1), not a bad
        // command line.
        return 1;
    }
    // An unknown command is a bad command line, so the full usage follows on stderr with exit code
    // 2.
    std::fprintf(stderr, "zqtool: unknown command \"%s\"\n", argv[1]);
    return Usage(stderr);
}
