// RIFF WAVE, "ZQWA", loop files and Ogg Vorbis.
#include "tools/writers/sound_writers.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>

#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// Writes the format fields, 18 bytes including cbSize, then resizes to bytes: 16 drops cbSize, and
// a larger value pads with zeros.
void PutFormat(Bytes& out, const platform::sound::WaveFormat& f, std::uint32_t bytes) {
    Bytes fmt;
    PutU16(fmt, f.formatTag);
    PutU16(fmt, f.channels);
    PutU32(fmt, f.samplesPerSec);
    PutU32(fmt, f.avgBytesPerSec);
    PutU16(fmt, f.blockAlign);
    PutU16(fmt, f.bitsPerSample);
    PutU16(fmt, f.cbSize);
    fmt.resize(bytes, 0);
    PutBytes(out, fmt);
}

// RIFF chunks are padded to an even length; the size field counts the body without the pad byte.
void PutChunk(Bytes& out, std::string_view id, const Bytes& body) {
    PutText(out, id);
    PutU32(out, static_cast<std::uint32_t>(body.size()));
    PutBytes(out, body);
    if (body.size() % 2 != 0) PutU8(out, 0);
}

// Overwrites the four bytes at at in place, least significant first.
void PatchU32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes Pcm16Bytes(const std::vector<std::int16_t>& samples) {
    Bytes out;
    out.reserve(samples.size() * 2);
    for (std::int16_t s : samples) PutU16(out, static_cast<std::uint16_t>(s));
    return out;
}

Bytes WriteRiffWave(const PcmSound& sound, const RiffOptions& options) {
    Bytes out;
    PutText(out, "RIFF");
    // A placeholder for the RIFF size, which is patched once the whole file is built.
    PutU32(out, 0);
    PutText(out, "WAVE");
    PutText(out, "fmt ");
    PutU32(out, options.formatBytes);
    PutFormat(out, sound.format, options.formatBytes);
    for (const auto& [id, body] : options.between) PutChunk(out, id, body);
    PutText(out, "data");
    // An overriding dataSize changes only this field; the sample bytes written are always the real
    // ones.
    PutU32(out, options.dataSize.value_or(static_cast<std::uint32_t>(sound.data.size())));
    PutBytes(out, sound.data);
    if (sound.data.size() % 2 != 0) PutU8(out, 0);
    for (const auto& [id, body] : options.after) PutChunk(out, id, body);
    // The RIFF size counts everything after its own field, so it is the total minus the 4-byte id
    // and the 4-byte size.
    PatchU32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

Bytes WritePackedWave(const PcmSound& sound, std::optional<std::uint32_t> dataSize) {
    Bytes out;
    PutText(out, "ZQWA");
    PutU8(out, 0);
    // The packed form has no chunk headers, and its format block is always the full 18 bytes.
    PutFormat(out, sound.format, 18);
    PutU32(out, dataSize.value_or(static_cast<std::uint32_t>(sound.data.size())));
    PutBytes(out, sound.data);
    return out;
}

Bytes WriteLoopFile(std::uint32_t start, std::uint32_t length, std::uint32_t rate, std::uint16_t channels) {
    // The data chunk stays empty; the loop is carried only by the cue and the region chunks
    // written after it.
    PcmSound empty;
    empty.format = platform::sound::Pcm16Format(rate, channels);
    // cue: one cue point (id 1) at the loop start.
    Bytes cue;
    PutU32(cue, 1);        // points
    PutU32(cue, 1);        // id
    PutU32(cue, start);    // position
    PutText(cue, "data");  // chunk
    PutU32(cue, 0);        // chunk start
    PutU32(cue, 0);        // block start
    // The position and the sample offset both hold the loop start.
    PutU32(cue, start);    // sample offset
    // LIST "adtl" with one labelled-text region of the loop length on cue point 1.
    Bytes list;
    PutText(list, "adtl");
    Bytes ltxt;
    PutU32(ltxt, 1);        // cue point id
    PutU32(ltxt, length);   // sample length
    PutText(ltxt, "rgn ");  // purpose
    PutU16(ltxt, 0);        // country, language, dialect, code page
    PutU16(ltxt, 0);
    PutU16(ltxt, 0);
    PutU16(ltxt, 0);
    // The ltxt body is 20 bytes: id, length, purpose and four 16-bit zeros.
    PutChunk(list, "ltxt", ltxt);
    RiffOptions options;
    options.after = {{"cue ", cue}, {"LIST", list}};
    return WriteRiffWave(empty, options);
}

Bytes WriteOggVorbis(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint16_t channels,
                     const OggOptions& options) {
    Bytes out;
    // Zero channels would divide by zero when frames are counted below.
    if (channels == 0) return out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // On failure here only vi exists, so it alone is cleared before returning empty.
    if (vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), options.quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, options.serial);

    auto putPage = [&](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };

    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    while (ogg_stream_flush(&os, &page) != 0) putPage(page);

    // Frames are whole groups of channels samples; trailing samples that do not fill a frame are
    // ignored.
    const std::size_t frames = samples.size() / channels;
    std::size_t done = 0;
    bool eos = false;
    while (!eos) {
        // Feeds at most 1024 frames per round. Once all frames are fed, n is 0 and writing 0
        // frames tells the encoder the input has ended, so it emits the final packets and an
        // end-of-stream page.
        const std::size_t n = std::min<std::size_t>(1024, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i)
                for (std::uint16_t c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet) != 0) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0) {
                    putPage(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        // If the end-of-stream page has not come out yet, whatever the stream still holds is
        // flushed and the loop ends either way.
        if (n == 0 && !eos) {
            while (ogg_stream_flush(&os, &page) != 0) {
                putPage(page);
                if (ogg_page_eos(&page)) eos = true;
            }
            eos = true;
        }
    }

    // Encoder state is released in the reverse order of its creation.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

}  // namespace qvtools
