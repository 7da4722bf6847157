// The decoder on FFmpeg, built as a module of its own that the launcher loads on first use, so
// that a start without songs to decode never loads the media libraries.
#include "host/media_foundation/media_module.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace host::media_foundation {
namespace {

// Demuxers of the containers behind the music folder's extensions (wav, mp3, flac, ogg and opus,
// m4a and mp4, wma, aac, webm, wv, aif). Playlist and concatenating demuxers are left out on
// purpose: they open further files.
constexpr const char* FORMAT_WHITELIST =
    "wav,mp3,flac,ogg,mov,mp4,m4a,3gp,3g2,mj2,asf,aac,matroska,webm,wv,aiff";

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct SwrCloser {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// The libraries' own console output is noise for a launcher: errors travel as codes.
void QuietLibraryLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A layout swr can work with: unspecified orders become the default layout of that count.
AVChannelLayout UsableLayout(const AVChannelLayout& layout) {
    AVChannelLayout result{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0) {
        av_channel_layout_default(&result, layout.nb_channels);
    } else {
        av_channel_layout_copy(&result, &layout);
    }
    return result;
}

// Converts decoded frames of any sample format to interleaved S16 at a fixed output format,
// reconfiguring itself when the decoder's output changes mid-stream.
class Converter {
public:
    Converter(const AVChannelLayout& out_layout, int out_rate) : m_out_rate(out_rate) {
        av_channel_layout_copy(&m_out_layout, &out_layout);
    }
    ~Converter() {
        av_channel_layout_uninit(&m_out_layout);
        av_channel_layout_uninit(&m_in_layout);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one frame (or flushes with frame null); the samples land in m_buffer.
    int Convert(const AVFrame* frame, std::vector<int16_t>& buffer) {
        if (frame) {
            int rc = Configure(*frame);
            if (rc < 0) {
                return rc;
            }
        }
        if (!m_swr) {
            buffer.clear();
            return 0;
        }
        int in_frames = frame ? frame->nb_samples : 0;
        int capacity = swr_get_out_samples(m_swr.get(), in_frames);
        if (capacity < 0) {
            return capacity;
        }
        buffer.resize(static_cast<size_t>(capacity) * m_out_layout.nb_channels);
        auto* out = reinterpret_cast<uint8_t*>(buffer.data());
        int produced = swr_convert(
            m_swr.get(), &out, capacity,
            frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in_frames);
        if (produced < 0) {
            return produced;
        }
        buffer.resize(static_cast<size_t>(produced) * m_out_layout.nb_channels);
        return 0;
    }

private:
    int Configure(const AVFrame& frame) {
        AVChannelLayout in_layout = UsableLayout(frame.ch_layout);
        bool same = m_swr && frame.format == m_in_format && frame.sample_rate == m_in_rate &&
                    av_channel_layout_compare(&in_layout, &m_in_layout) == 0;
        if (same) {
            av_channel_layout_uninit(&in_layout);
            return 0;
        }
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &m_out_layout, AV_SAMPLE_FMT_S16, m_out_rate, &in_layout,
                                     static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                     0, nullptr);
        if (rc >= 0) {
            rc = swr_init(raw);
        }
        if (rc < 0) {
            swr_free(&raw);
            av_channel_layout_uninit(&in_layout);
            return rc;
        }
        m_swr.reset(raw);
        av_channel_layout_uninit(&m_in_layout);
        m_in_layout = in_layout;
        m_in_format = frame.format;
        m_in_rate = frame.sample_rate;
        return 0;
    }

    std::unique_ptr<SwrContext, SwrCloser> m_swr;
    AVChannelLayout m_out_layout{};
    AVChannelLayout m_in_layout{};
    int m_out_rate = 0;
    int m_in_format = -1;
    int m_in_rate = 0;
};

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

DecodeResult Decode(const std::string& path, const AudioSink& sink,
                    const std::atomic<bool>* cancel) {
    QuietLibraryLogs();
    AVFormatContext* raw_format = avformat_alloc_context();
    if (!raw_format) {
        return {DecodeStatus::CannotOpen, AVERROR(ENOMEM)};
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", FORMAT_WHITELIST, 0);
    // The "file:" prefix keeps a name with a colon from being read as another protocol.
    const std::string url = "file:" + path;
    int rc = avformat_open_input(&raw_format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        return {DecodeStatus::CannotOpen, rc}; // the context is freed on failure
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw_format);
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        return {DecodeStatus::CannotOpen, rc};
    }

    // The lowest-index audio stream, as the platform's reader picks it, not the "best" one.
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (index < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            index = static_cast<int>(i);
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    if (index < 0) {
        return {DecodeStatus::NoDecoder, AVERROR_STREAM_NOT_FOUND};
    }
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        return {DecodeStatus::NoDecoder, AVERROR_DECODER_NOT_FOUND};
    }
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        return {DecodeStatus::NoDecoder, AVERROR(ENOMEM)};
    }
    rc = avcodec_parameters_to_context(decoder.get(), parameters);
    if (rc >= 0) {
        rc = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (rc < 0) {
        return {DecodeStatus::NoDecoder, rc};
    }
    const int channels = decoder->ch_layout.nb_channels;
    const int sample_rate = decoder->sample_rate;
    if (channels <= 0 || sample_rate <= 0) {
        return {DecodeStatus::UnexpectedFormat, 0};
    }
    AVChannelLayout out_layout = UsableLayout(decoder->ch_layout);
    Converter converter(out_layout, sample_rate);
    av_channel_layout_uninit(&out_layout);
    sink.format(sample_rate, channels);

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) {
        return {DecodeStatus::ReadFailed, AVERROR(ENOMEM)};
    }
    std::vector<int16_t> buffer;
    bool stopped = false;
    // Takes every frame the decoder has ready; false on a failure (rc set) or a stop.
    auto drain = [&]() -> bool {
        for (;;) {
            rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                rc = 0;
                return true;
            }
            if (rc == AVERROR_INVALIDDATA) {
                continue; // a damaged frame is skipped, the stream goes on
            }
            if (rc < 0) {
                return false;
            }
            rc = converter.Convert(frame.get(), buffer);
            av_frame_unref(frame.get());
            if (rc < 0) {
                return false;
            }
            if (!buffer.empty() && !sink.samples(buffer.data(), buffer.size())) {
                stopped = true;
                return false;
            }
        }
    };

    for (;;) {
        if (Cancelled(cancel)) {
            return {DecodeStatus::ReadFailed, AVERROR_EXIT};
        }
        rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF) {
            break;
        }
        if (rc < 0) {
            return {DecodeStatus::ReadFailed, rc};
        }
        if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        }
        rc = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (rc == AVERROR_INVALIDDATA) {
            continue; // a damaged packet is skipped, as players do
        }
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            return {DecodeStatus::ReadFailed, rc};
        }
        if (!drain()) {
            if (stopped) {
                return {DecodeStatus::Ok, 0};
            }
            return {DecodeStatus::ReadFailed, rc};
        }
    }
    // The decoder and the converter both hold a tail that only a flush gives out.
    rc = avcodec_send_packet(decoder.get(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
        return {DecodeStatus::ReadFailed, rc};
    }
    if (!drain()) {
        return stopped ? DecodeResult{DecodeStatus::Ok, 0}
                       : DecodeResult{DecodeStatus::ReadFailed, rc};
    }
    rc = converter.Convert(nullptr, buffer);
    if (rc < 0) {
        return {DecodeStatus::ReadFailed, rc};
    }
    if (!buffer.empty()) {
        sink.samples(buffer.data(), buffer.size());
    }
    return {DecodeStatus::Ok, 0};
}

std::string Text(int error_code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error_code, text, sizeof text);
    return text;
}

constexpr MediaModule MODULE{MEDIA_MODULE_VERSION, &Decode, &Text};

} // namespace

} // namespace host::media_foundation

extern "C" __attribute__((visibility("default"))) const host::media_foundation::MediaModule*
brux_media_module() {
    return &host::media_foundation::MODULE;
}
