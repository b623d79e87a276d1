// Ogg Vorbis streams over the package reader.
#include "engine/input_sound/sound_ogg.h"

#include <vorbis/vorbisfile.h>

#include <cstring>
#include <limits>

#include "framework/package_reader.h"
#include "framework/package_reader_source.h"

namespace ZQ4 {

namespace {

// A package reader with its byte source, owned together by a stream.
class ReaderSource final : public ByteSource {
public:
    bool Open(const std::string& path, const PackageSet* set) { return reader_.Open(path.c_str(), set); }
    std::size_t Read(void* dst, std::size_t count) override { return source_.Read(dst, count); }
    bool SeekTo(std::uint64_t position) override { return source_.SeekTo(position); }
    std::uint64_t Tell() override { return source_.Tell(); }
    std::uint64_t Size() override { return source_.Size(); }

private:
    PackageReader reader_;
    PackageReaderSource source_{reader_};
};

std::size_t OggRead(void* ptr, std::size_t size, std::size_t count, void* datasource) {
    if (size == 0 || count == 0) return 0;
    if (count > std::numeric_limits<std::size_t>::max() / size)
        count = std::numeric_limits<std::size_t>::max() / size;
    auto* source = static_cast<ByteSource*>(datasource);
    return source->Read(ptr, size * count) / size;
}

int OggSeek(void* datasource, ogg_int64_t offset, int origin) {
    auto* source = static_cast<ByteSource*>(datasource);
    std::int64_t base = 0;
    switch (origin) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(source->Tell());
            break;
        case SEEK_END:
            base = static_cast<std::int64_t>(source->Size());
            break;
        default:
            return -1;
    }
    const std::int64_t size = static_cast<std::int64_t>(source->Size());
    if (offset < -base || offset > size - base) return -1;
    return source->SeekTo(static_cast<std::uint64_t>(base + offset)) ? 0 : -1;
}

// The time of the next sample to decode. ov_time_tell looks the position up among the links of a
// seekable stream and, when a damaged file puts it before the first link, reads outside its link
// table; this lookup stops at the first link instead.
double TellSeconds(OggVorbis_File* file) {
    const ogg_int64_t pcm = ov_pcm_tell(file);
    if (pcm < 0) return -1.0;
    if (!ov_seekable(file)) return ov_time_tell(file);
    ogg_int64_t pcmBefore = ov_pcm_total(file, -1);
    double timeBefore = ov_time_total(file, -1);
    for (int link = ov_streams(file) - 1; link >= 0; --link) {
        pcmBefore -= ov_pcm_total(file, link);
        timeBefore -= ov_time_total(file, link);
        const vorbis_info* info = ov_info(file, link);
        if (pcm >= pcmBefore && info != nullptr && info->rate > 0)
            return timeBefore + static_cast<double>(pcm - pcmBefore) / static_cast<double>(info->rate);
    }
    return 0.0;
}

long OggTell(void* datasource) {
    return static_cast<long>(static_cast<ByteSource*>(datasource)->Tell());
}

}  // namespace

struct Ogg::State {
    OggVorbis_File file{};
    std::unique_ptr<ByteSource> source;
    bool open = false;
    int channels = 0;
    long rate = 0;

    // One ov_read of at most kReadBytes: > 0 bytes, 0 at the end, < 0 an error. A piece in another
    // channel layout than the stream began with is an error (the buffer is laid out for the first).
    long ReadPiece(char* out, std::uint32_t want) {
        int section = 0;
        const long n =
            ov_read(&file, out, static_cast<int>(want < kReadBytes ? want : kReadBytes), 0, 2, 1, &section);
        if (n <= 0) return n;
        const vorbis_info* info = ov_info(&file, section);
        if (info == nullptr || info->channels != channels) return OV_EBADLINK;
        return n;
    }
};

Ogg::Ogg() : state_(std::make_unique<State>()) {}

Ogg::~Ogg() {
    Close();
}

void Ogg::Close() {
    if (state_->open) ov_clear(&state_->file);
    state_->open = false;
    state_->source.reset();
    state_->channels = 0;
    state_->rate = 0;
}

bool Ogg::IsOpen() const {
    return state_->open;
}
int Ogg::Channels() const {
    return state_->channels;
}
long Ogg::Rate() const {
    return state_->rate;
}
std::uint64_t Ogg::FileSize() const {
    return state_->source ? state_->source->Size() : 0;
}

bool Ogg::Open(const std::string& path, const PackageSet* set) {
    Close();
    auto source = std::make_unique<ReaderSource>();
    if (!source->Open(path, set)) return false;
    return Open(std::move(source));
}

bool Ogg::Open(std::unique_ptr<ByteSource> source) {
    Close();
    if (!source) return false;
    state_->source = std::move(source);
    // The source stays ours: vorbisfile gets no close callback.
    const ov_callbacks callbacks{OggRead, OggSeek, nullptr, OggTell};
    if (ov_open_callbacks(state_->source.get(), &state_->file, nullptr, 0, callbacks) != 0) {
        state_->source.reset();
        return false;
    }
    state_->open = true;
    const vorbis_info* info = ov_info(&state_->file, -1);
    if (info == nullptr || info->channels < 1 || info->rate <= 0) {
        Close();
        return false;
    }
    state_->channels = info->channels;
    state_->rate = info->rate;
    return true;
}

double Ogg::TimeTotal() {
    return state_->open ? ov_time_total(&state_->file, -1) : -1.0;
}

double Ogg::TimeTell() {
    return state_->open ? TellSeconds(&state_->file) : -1.0;
}

bool Ogg::TimeSeek(double seconds) {
    return state_->open && ov_time_seek(&state_->file, seconds) == 0;
}

namespace {

// Reads pieces until `bytes` bytes are there: afterPiece (false: stop) may seek after each piece
// that produced data, atEnd (false: stop) at the end of the stream. Holes are skipped a bounded
// number of times in a row, other errors stop. Silence fills what was not decoded.
template <class State, class AfterPiece, class AtEnd>
std::uint32_t Fill(State& state, void* destination, std::uint32_t bytes, AfterPiece afterPiece, AtEnd atEnd) {
    auto* out = static_cast<char*>(destination);
    std::uint32_t done = 0;
    int holes = 0;
    while (state.open && done < bytes) {
        const long n = state.ReadPiece(out + done, bytes - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            holes = 0;
            if (!afterPiece()) break;
        } else if (n == 0) {
            if (!atEnd()) break;
        } else if (n != OV_HOLE || ++holes > Ogg::kMaxHoles) {
            break;
        }
    }
    std::memset(out + done, 0, bytes - done);
    return done;
}

}  // namespace

std::uint32_t Ogg::Decode(void* destination, std::uint32_t bytes) {
    return Fill(
        *state_, destination, bytes, [] { return true; }, [] { return false; });
}

std::uint32_t Ogg::DecodeLooped(void* destination, std::uint32_t bytes, double loopEnd, double loopStart) {
    OggVorbis_File* file = &state_->file;
    bool rewound = false;  // the end came again with no data since the last rewind: nothing decodes
    return Fill(
        *state_, destination, bytes,
        [&] {
            rewound = false;
            const double t = TellSeconds(file);
            return !(t > loopEnd) || ov_time_seek(file, loopStart + (t - loopEnd)) == 0;
        },
        [&] {
            // The end of the data goes on at the loop start (0 without loop points): a loop
            // ending where the file ends loops its body, not the whole file.
            if (rewound || ov_time_seek(file, loopStart) != 0) return false;
            rewound = true;
            return true;
        });
}

}  // namespace ZQ4
