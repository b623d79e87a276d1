// The sound synthesiser of `zqtool sound` and its JSON description.
#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/writers/sound_writers.h"

namespace qvtools {

namespace {

// Reads the members of one JSON object, refusing unknown keys and values of the wrong kind.
class Members {
public:
    // Rejects a non-object, and any key not in keys, at construction, so later lookups only check
    // values. where_ prefixes every message, as in "description.parts[2]".
    Members(const picojson::value& v, std::string where, std::initializer_list<const char*> keys)
        : where_(std::move(where)) {
        if (!v.is<picojson::object>()) throw Error{where_ + ": an object expected"};
        // Points into v, so a Members must not outlive the JSON value it reads.
        object_ = &v.get<picojson::object>();
        for (const auto& member : *object_) {
            const std::string& key = member.first;
            if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) == keys.end())
                throw Error{where_ + ": unknown key \"" + key + "\""};
        }
    }
    // Thrown by every check and caught in SoundDescriptionFromJson, which turns it into the error
    // string.
    struct Error {
        std::string what;
    };

    // Null when the key is absent.
    const picojson::value* Find(const char* key) const {
        const auto it = object_->find(key);
        return it == object_->end() ? nullptr : &it->second;
    }
    // An absent key gives nullopt so that callers can apply defaults; a value that is not a finite
    // number within [min, max] throws.
    std::optional<double> Number(const char* key, double min, double max) const {
        const picojson::value* v = Find(key);
        if (v == nullptr) return std::nullopt;
        if (!v->is<double>() || !std::isfinite(v->get<double>()) || v->get<double>() < min ||
            v->get<double>() > max)
            throw Error{where_ + "." + key + ": a number from " + Text(min) + " to " + Text(max) +
                        " expected"};
        return v->get<double>();
    }
    // An absent key gives nullopt; a non-string, or a string not among choices, throws with the
    // choices listed, as in one of "sine", "square" expected.
    std::optional<std::string> Choice(const char* key, std::initializer_list<const char*> choices) const {
        const picojson::value* v = Find(key);
        if (v == nullptr) return std::nullopt;
        if (v->is<std::string>()) {
            for (const char* c : choices)
                if (v->get<std::string>() == c) return v->get<std::string>();
        }
        std::string list;
        for (const char* c : choices) list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
        throw Error{where_ + "." + key + ": one of " + list + " expected"};
    }
    const std::string& Where() const { return where_; }

private:
    // Trims std::to_string's six decimals for messages: 0.000000 becomes 0, -0.100000 becomes -0.1
    // and 44100.000000 becomes 44100.
    static std::string Text(double d) {
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        // Trimming the zeros of a whole number leaves a trailing point, which is removed here.
        if (s.back() == '.') s.pop_back();
        return s;
    }
    std::string where_;
    const picojson::object* object_ = nullptr;
};

// The upper bound, in seconds, on every length and time a part or loop may give.
constexpr double kLongest = 3600.0;  // seconds

// Reads one part. Absent members take defaults, and a bad member throws with where naming the
// part.
SoundPart PartFrom(const picojson::value& v, const std::string& where) {
    const Members m(v, where,
                    {"kind", "seconds", "frequency", "to", "wave", "amplitude", "pan", "at", "attack",
                     "decay", "sustain", "release", "seed"});
    SoundPart p;
    const std::string kind = m.Choice("kind", {"tone", "noise", "silence"}).value_or("tone");
    p.kind = kind == "noise"     ? SoundPart::Kind::Noise
             : kind == "silence" ? SoundPart::Kind::Silence
                                 : SoundPart::Kind::Tone;
    const auto seconds = m.Number("seconds", 0.0, kLongest);
    // The range check admits 0, but a part of zero length is refused here.
    if (!seconds || *seconds <= 0.0) throw Members::Error{where + ".seconds: a length above 0 is required"};
    p.seconds = *seconds;
    // Frequency and sweep are read only for tones; for noise and silence these keys are accepted
    // but their values are never read.
    if (p.kind == SoundPart::Kind::Tone) {
        const auto frequency = m.Number("frequency", 1.0, 100000.0);
        if (!frequency) throw Members::Error{where + ".frequency: required for a tone"};
        p.frequency = *frequency;
        p.to = m.Number("to", 1.0, 100000.0);
    }
    const std::string wave = m.Choice("wave", {"sine", "square", "saw", "triangle"}).value_or("sine");
    p.wave = wave == "square"     ? SoundPart::Wave::Square
             : wave == "saw"      ? SoundPart::Wave::Saw
             : wave == "triangle" ? SoundPart::Wave::Triangle
                                  : SoundPart::Wave::Sine;
    p.amplitude = m.Number("amplitude", 0.0, 1.0).value_or(0.5);
    p.pan = m.Number("pan", -1.0, 1.0).value_or(0.0);
    p.at = m.Number("at", 0.0, kLongest);
    p.attack = m.Number("attack", 0.0, kLongest).value_or(0.0);
    p.decay = m.Number("decay", 0.0, kLongest).value_or(0.0);
    p.sustain = m.Number("sustain", 0.0, 1.0).value_or(1.0);
    p.release = m.Number("release", 0.0, kLongest).value_or(0.0);
    p.seed = static_cast<std::uint32_t>(m.Number("seed", 0.0, 4294967295.0).value_or(1.0));
    return p;
}

// Attack to 1, decay to the sustain level, release to 0 at the end.
double Envelope(const SoundPart& p, double t) {
    // Attack ramps from 0 to 1, decay moves linearly from 1 to sustain, and sustain then holds. A
    // zero attack or decay skips its branch, because t is never below 0, so neither division can
    // be by zero.
    double level = p.sustain;
    if (t < p.attack) {
        level = t / p.attack;
    } else if (t < p.attack + p.decay) {
        level = 1.0 + (p.sustain - 1.0) * (t - p.attack) / p.decay;
    }
    // Release fades over the last release seconds of the part: with seconds 1 and release 0.5, at
    // t = 0.75 left is 0.25 and the level is halved. A release longer than the part already scales
    // the level down at t = 0.
    const double left = p.seconds - t;
    if (left < p.release) level *= std::max(0.0, left / p.release);
    return level;
}

double WaveAt(SoundPart::Wave wave, double phase) {  // phase in cycles, 0..1
    switch (wave) {
        case SoundPart::Wave::Square:
            return phase < 0.5 ? 1.0 : -1.0;
        case SoundPart::Wave::Saw:
            return 2.0 * phase - 1.0;
        case SoundPart::Wave::Triangle:
            // Triangle rises from -1 to 1 over the first half-cycle and falls back: at phase 0.25
            // it is 0 and at 0.5 it is 1.
            return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
        case SoundPart::Wave::Sine:
            break;
    }
    return std::sin(2.0 * std::numbers::pi * phase);
}

}  // namespace

// Parses into a local description, so out changes only on success; JSON syntax errors and Members
// errors both end with false and the message in error.
bool SoundDescriptionFromJson(const std::string& json, SoundDescription& out, std::string& error) {
    picojson::value root;
    error = picojson::parse(root, json);
    if (!error.empty()) return false;
    try {
        const Members m(root, "description", {"rate", "channels", "bits", "quality", "parts", "loop"});
        SoundDescription d;
        d.rate = static_cast<std::uint32_t>(
            m.Number("rate", platform::sound::kMinRate, platform::sound::kMaxRate).value_or(44100.0));
        d.channels = static_cast<std::uint16_t>(m.Number("channels", 1.0, 2.0).value_or(1.0));
        d.bits = static_cast<std::uint16_t>(m.Number("bits", 8.0, 16.0).value_or(16.0));
        // The range check lets values such as 12 through, so this line keeps bits to the two sizes
        // SynthesizePcm produces.
        if (d.bits != 8 && d.bits != 16) throw Members::Error{"description.bits: 8 or 16 expected"};
        d.quality = static_cast<float>(m.Number("quality", -0.1, 1.0).value_or(0.4));
        if (const picojson::value* parts = m.Find("parts")) {
            if (!parts->is<picojson::array>()) throw Members::Error{"description.parts: an array expected"};
            const auto& list = parts->get<picojson::array>();
            // Each part's index goes into its path for error messages.
            for (std::size_t i = 0; i < list.size(); ++i)
                d.parts.push_back(PartFrom(list[i], "description.parts[" + std::to_string(i) + "]"));
        }
        if (const picojson::value* loop = m.Find("loop")) {
            const Members l(*loop, "description.loop", {"start", "length"});
            const auto start = l.Number("start", 0.0, kLongest);
            const auto length = l.Number("length", 0.0, kLongest);
            // The loop needs both members, each above 0.
            if (!start || !length || *start <= 0.0 || *length <= 0.0)
                throw Members::Error{"description.loop: a start and a length above 0 are required"};
            d.loop = std::make_pair(*start, *length);
        }
        out = std::move(d);
        return true;
    } catch (const Members::Error& e) {
        error = e.what;
        return false;
    }
}

// Works in two passes: first it lays the parts out on a timeline of frames, then it mixes them as
// doubles and converts the mix to 16-bit.
std::vector<std::int16_t> Synthesize(const SoundDescription& d) {
    const std::uint16_t channels = std::max<std::uint16_t>(1, d.channels);
    // Where each part starts, and the whole length.
    std::vector<std::size_t> starts;
    std::size_t total = 0, cursor = 0;
    for (const SoundPart& p : d.parts) {
        // A part without at starts where the previous part in the list ended, even if that part
        // was placed with at. At rate 10, A (1 s) covers frames 0-10, B at 0.5 s for 1 s covers
        // 5-15, and C without at starts at 15. Overlapping parts are summed.
        const std::size_t at = p.at ? static_cast<std::size_t>(std::llround(*p.at * d.rate)) : cursor;
        const auto frames = static_cast<std::size_t>(std::llround(p.seconds * d.rate));
        starts.push_back(at);
        cursor = at + frames;
        total = std::max(total, cursor);
    }
    std::vector<double> mix(total * channels, 0.0);
    for (std::size_t k = 0; k < d.parts.size(); ++k) {
        const SoundPart& p = d.parts[k];
        // Silence only adds to the total length computed above.
        if (p.kind == SoundPart::Kind::Silence) continue;
        const auto frames = static_cast<std::size_t>(std::llround(p.seconds * d.rate));
        // Constant-power pan for stereo.
        const double angle = (p.pan + 1.0) * std::numbers::pi / 4.0;
        // Pan -1..1 maps to an angle of 0..pi/2. Scaling by sqrt2 gives gains of 1 on both sides
        // at pan 0, and std::min below caps each gain at 1, so full left gives 1 and 0. Mono
        // applies a gain of 1 to its one channel.
        const double gains[2] = {channels == 2 ? std::cos(angle) * std::numbers::sqrt2 : 1.0,
                                 channels == 2 ? std::sin(angle) * std::numbers::sqrt2 : 1.0};
        double phase = 0.0;
        // xorshift stays at 0 forever from a zero state, so a seed of 0 is replaced by 1.
        std::uint32_t noise = p.seed == 0 ? 1 : p.seed;
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / d.rate;
            double value;
            if (p.kind == SoundPart::Kind::Noise) {
                noise ^= noise << 13;  // xorshift32
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // Maps the 32-bit state onto [-1, 1).
                value = static_cast<double>(noise) / 2147483648.0 - 1.0;
            } else {
                // The sample is taken before the phase advances, so each tone starts at phase 0.
                value = WaveAt(p.wave, phase);
                // A sweep moves the frequency linearly from frequency to to over the part's
                // seconds. t, like the envelope, is measured from the part's own start.
                const double f = p.to ? p.frequency + (*p.to - p.frequency) * t / p.seconds : p.frequency;
                phase += f / d.rate;
                // Keeps phase in [0, 1), as WaveAt expects.
                phase -= std::floor(phase);
            }
            value *= p.amplitude * Envelope(p, t);
            for (std::uint16_t c = 0; c < channels; ++c)
                mix[(starts[k] + i) * channels + c] += value * std::min(1.0, gains[c]);
        }
    }
    std::vector<std::int16_t> out(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(mix[i], -1.0, 1.0) * 32767.0));
    return out;
}

SoundDescription ToneDescription(double frequency, double seconds, std::uint32_t rate, std::uint16_t channels,
                                 double amplitude) {
    // All other fields keep their defaults: a sine wave with sustain 1, no envelope ramps and no
    // at.
    SoundDescription d;
    d.rate = rate;
    d.channels = channels;
    SoundPart p;
    p.frequency = frequency;
    p.seconds = seconds;
    p.amplitude = amplitude;
    d.parts.push_back(p);
    return d;
}

PcmSound SynthesizePcm(const SoundDescription& d) {
    const std::vector<std::int16_t> samples = Synthesize(d);
    PcmSound sound;
    sound.format = platform::sound::Pcm16Format(d.rate, std::max<std::uint16_t>(1, d.channels));
    // 8-bit output is derived from the 16-bit samples: the upper byte plus 128 gives unsigned
    // samples, so -32767 >> 8 = -128 gives 0 and 32767 gives 255. With one byte per sample,
    // blockAlign equals channels.
    if (d.bits == 8) {
        sound.format.bitsPerSample = 8;
        sound.format.blockAlign = sound.format.channels;
        sound.format.avgBytesPerSec = d.rate * sound.format.blockAlign;
        for (std::int16_t s : samples) sound.data.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
    } else {
        sound.data = Pcm16Bytes(samples);
    }
    return sound;
}

}  // namespace qvtools
