// zqtool sound and zqtool loop: sound files synthesised from a JSON description (see
// tools/writers/sound_writers.h), in the format OUT's extension names, and loop files written or
// read back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/input_sound/sound_loop_file.h"
#include "platform/text/text.h"
#include "tools/writers/sound_writers.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

// Runs the sound and loop commands. The sound command parses a JSON description, synthesises it
// and picks the encoder from OUT's extension. It then writes a loop file beside OUT when the
// description has a loop. The loop command either prints the start and length found in an existing
// loop file, or writes one from --start, --length and an optional --rate. Both commands report
// failures through Fail with status 1, and bad command lines through BadCommandLine.
int Fail(const char* command, const std::string& what) {
    std::fprintf(stderr, "zqtool %s: %s\n", command, what.c_str());
    return 1;
}

bool ParseCount(const char* text, std::uint32_t* out) {
    // Requiring a leading digit rejects the empty string, signs and spaces, which strtoull would
    // otherwise skip or accept, so "-1" does not wrap to a huge count.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The whole text must be consumed and must fit in 32 bits: "4294967296" fails, and "12x"
    // fails.
    if (*end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

int CmdSound(int argc, char** argv) {
    constexpr const char* kName = "sound";
    if (argc != 2)
        return BadCommandLine(kName, "usage: zqtool sound DESCRIPTION.json OUT.wav|OUT.zqwa|OUT.ogg");
    const std::string in = argv[0], out = argv[1];
    std::string json;
    if (!ReadAll(in, json)) return Fail(kName, "cannot read " + in);
    qvtools::SoundDescription d;
    std::string error;
    if (!qvtools::SoundDescriptionFromJson(json, d, error)) return Fail(kName, in + ": " + error);
    if (d.parts.empty()) return Fail(kName, in + ": no parts, nothing to write");

    // The extension is lowercased first, so "OUT.WAV" is written as RIFF WAVE.
    const std::string ext = platform::text::AsciiLower(std::filesystem::path(out).extension().string());
    qvtools::Bytes bytes;
    if (ext == ".wav") {
        bytes = qvtools::WriteRiffWave(qvtools::SynthesizePcm(d));
    } else if (ext == ".zqwa") {
        bytes = qvtools::WritePackedWave(qvtools::SynthesizePcm(d));
    } else if (ext == ".ogg") {
        qvtools::OggOptions options;
        options.quality = d.quality;
        // Vorbis takes the output of Synthesize together with the rate and channel count, while
        // the two PCM formats take the output of SynthesizePcm.
        bytes = qvtools::WriteOggVorbis(qvtools::Synthesize(d), d.rate, d.channels, options);
        if (bytes.empty()) return Fail(kName, "the Vorbis encoder refused this rate or quality");
    } else {
        return Fail(kName, out + ": the name must end in .wav, .zqwa or .ogg");
    }
    if (!WriteAll(out, bytes)) return Fail(kName, "cannot write " + out);
    // The loop file is written only after the sound file. If this write fails, the sound file
    // stays on disk.
    if (d.loop) {
        const std::string sfl = ZQ4::LoopFilePath(out);
        // The loop's first and second values are scaled by the rate and rounded half up. For
        // example, 0.25 at 22050 gives 5512.5, plus 0.5, truncated to 5513.
        const auto start = static_cast<std::uint32_t>(d.loop->first * d.rate + 0.5);
        const auto length = static_cast<std::uint32_t>(d.loop->second * d.rate + 0.5);
        if (!WriteAll(sfl, qvtools::WriteLoopFile(start, length, d.rate, d.channels)))
            return Fail(kName, "cannot write " + sfl);
    }
    return 0;
}

int CmdLoop(int argc, char** argv) {
    constexpr const char* kName = "loop";
    const char* usage = "usage: zqtool loop --start S --length L [--rate R] OUT.sfl | zqtool loop FILE.sfl";
    // Exactly one argument selects read mode, whatever that argument looks like.
    if (argc == 1) {
        std::vector<std::uint8_t> bytes;
        if (!ReadAll(argv[0], bytes)) return Fail(kName, std::string("cannot read ") + argv[0]);
        const ZQ4::LoopScan scan = ZQ4::ScanLoopBytes(bytes.data(), bytes.size());
        auto show = [](const std::optional<std::uint32_t>& v) {
            return v ? std::to_string(*v) : std::string("none");
        };
        std::printf("start %s\nlength %s\n", show(scan.start).c_str(), show(scan.length).c_str());
        // When LoopPointsOf gives nothing for the scan, the file has no usable loop and is
        // reported as looping whole.
        if (!ZQ4::LoopPointsOf(scan, 1)) std::printf("no loop points: the whole file loops\n");
        return 0;
    }
    std::uint32_t start = 0, length = 0, rate = 44100;
    bool haveStart = false, haveLength = false;
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // target picks which count the next argument fills. A repeated option overwrites the
        // earlier value.
        std::uint32_t* target = arg == "--start"    ? &start
                                : arg == "--length" ? &length
                                : arg == "--rate"   ? &rate
                                                    : nullptr;
        if (target != nullptr) {
            if (i + 1 >= argc || !ParseCount(argv[i + 1], target))
                return BadCommandLine(kName, arg + " needs a whole number");
            haveStart = haveStart || target == &start;
            haveLength = haveLength || target == &length;
            ++i;
        } else if (out.empty() && arg.rfind("--", 0) != 0) {
            out = arg;
        } else {
            return BadCommandLine(kName, usage);
        }
    }
    if (!haveStart || !haveLength || out.empty()) return BadCommandLine(kName, usage);
    // --rate defaults to 44100 and is checked against the platform's sound limits.
    if (rate < platform::sound::kMinRate || rate > platform::sound::kMaxRate)
        return BadCommandLine(kName, "--rate must lie between 100 and 200000");
    if (!WriteAll(out, qvtools::WriteLoopFile(start, length, rate)))
        return Fail(kName, "cannot write " + out);
    return 0;
}

}  // namespace zqtool
