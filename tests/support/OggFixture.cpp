/*
 * Builds small Ogg/Theora clips in memory for tests. encodeOgg configures a libtheora encoder and
 * an Ogg stream and writes the header packets. It then has a painter callback fill the Y, Cb and
 * Cr planes of each frame and appends every page produced to one string. makeOggVideo paints a
 * moving pattern, makeSolidOggVideo paints one colour, and the write functions save those bytes to
 * a file. Builds without the encoder get stubs that return empty or false.
 */
#include "support/OggFixture.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#ifdef QV_HAVE_THEORAENC
#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#endif

namespace qvtest {

#ifdef QV_HAVE_THEORAENC
namespace {

// With flush, ogg_stream_flush also emits a page that is not yet full, so nothing queued stays
// behind; otherwise ogg_stream_pageout returns only complete pages, which lets later packets share
// one.
void appendPages(ogg_stream_state& os, std::string& out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
}

// Fills the planes of frame f (luma fw x fh, chroma fw/2 x fh/2).
using FramePainter =
    std::function<void(int f, int fw, int fh, unsigned char* y, unsigned char* cb, unsigned char* cr)>;

std::string encodeOgg(int width, int height, int frames, int fps, int serial, const FramePainter& paint) {
    // Non-positive arguments give an empty string, the same result a build without the encoder
    // gives.
    if (width <= 0 || height <= 0 || frames <= 0 || fps <= 0) return std::string();
    th_info info;
    th_info_init(&info);
    // Theora codes whole 16x16 macroblocks, so the coded frame rounds up to a multiple of 16
    // (160x120 becomes 160x128) while pic_width and pic_height keep the visible size at offset
    // 0,0.
    info.frame_width = static_cast<ogg_uint32_t>((width + 15) & ~15);
    info.frame_height = static_cast<ogg_uint32_t>((height + 15) & ~15);
    info.pic_width = static_cast<ogg_uint32_t>(width);
    info.pic_height = static_cast<ogg_uint32_t>(height);
    info.pic_x = 0;
    info.pic_y = 0;
    info.fps_numerator = static_cast<ogg_uint32_t>(fps);
    info.fps_denominator = 1;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    info.target_bitrate = 0;
    info.quality = 40;
    info.keyframe_granule_shift = 6;

    th_enc_ctx* enc = th_encode_alloc(&info);
    th_info_clear(&info);
    if (!enc) return std::string();

    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::string out;

    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    bool first = true;
    while (th_encode_flushheader(enc, &comment, &packet) > 0) {
        ogg_stream_packetin(&os, &packet);
        // The identification header sits alone on the first page.
        if (first) appendPages(os, out, true);
        first = false;
    }
    // The remaining header packets are flushed so that the first video packet starts on a fresh
    // page.
    appendPages(os, out, true);
    th_comment_clear(&comment);

    const int fw = (width + 15) & ~15, fh = (height + 15) & ~15;
    // These are 4:2:0 planes over the padded frame: each chroma plane is half width and half
    // height, so it holds a quarter of the luma bytes, and every stride equals its plane width.
    std::vector<unsigned char> y(static_cast<size_t>(fw * fh)), cb(static_cast<size_t>(fw * fh / 4)),
        cr(static_cast<size_t>(fw * fh / 4));
    th_ycbcr_buffer buffer;
    buffer[0] = {fw, fh, fw, y.data()};
    buffer[1] = {fw / 2, fh / 2, fw / 2, cb.data()};
    buffer[2] = {fw / 2, fh / 2, fw / 2, cr.data()};

    for (int f = 0; f < frames; ++f) {
        paint(f, fw, fh, y.data(), cb.data(), cr.data());
        // On a submit failure the loop stops, and the bytes encoded so far are still flushed and
        // returned.
        if (th_encode_ycbcr_in(enc, buffer) != 0) break;
        // last is 1 only on the final frame, which tells the encoder to end the stream.
        const int last = f == frames - 1;
        while (th_encode_packetout(enc, last, &packet) > 0) {
            ogg_stream_packetin(&os, &packet);
            appendPages(os, out, false);
        }
    }
    appendPages(os, out, true);
    ogg_stream_clear(&os);
    th_encode_free(enc);
    return out;
}

}  // namespace

bool haveOggEncoder() { return true; }

std::string makeOggVideo(int width, int height, int frames, int fps, int seed) {
    return encodeOgg(width, height, frames, fps, 0x5156 + seed,
                     [seed](int f, int fw, int fh, unsigned char* y, unsigned char* cb, unsigned char* cr) {
                         // Stripes are 8 pixels wide, with luma 200 or 50 chosen by the parity of
                         // (col+row+shift)/8; shift grows by 4 per frame and by 16 per seed step.
                         // For frame 0, seed 0, pixel 0,0, that gives 0/8=0, which is even, so 50.
                         const int shift = f * 4 + seed * 16;
                         for (int row = 0; row < fh; ++row)
                             for (int col = 0; col < fw; ++col) {
                                 // Diagonal stripes that move right, and a bright square that moves down.
                                 unsigned char v =
                                     static_cast<unsigned char>(((col + row + shift) / 8) % 2 ? 200 : 50);
                                 // The square's top row wraps modulo fh-24: in the default 128-row
                                 // padded frame, frame 40 gives 120 mod 104 = 16. Padding rows and
                                 // columns are painted too.
                                 int sq = (f * 3 + seed * 10) % (fh > 24 ? fh - 24 : 1);
                                 if (col >= 20 && col < 44 && row >= sq && row < sq + 24) v = 235;
                                 y[static_cast<size_t>(row * fw + col)] = v;
                             }
                         for (int row = 0; row < fh / 2; ++row)
                             for (int col = 0; col < fw / 2; ++col) {
                                 cb[static_cast<size_t>(row * (fw / 2) + col)] =
                                     static_cast<unsigned char>(128 + ((col + shift) % 64) - 32);
                                 cr[static_cast<size_t>(row * (fw / 2) + col)] =
                                     static_cast<unsigned char>(128 + ((row + seed * 8) % 64) - 32);
                             }
                     });
}

std::string makeSolidOggVideo(unsigned char r, unsigned char g, unsigned char b, int width, int height,
                              int frames, int fps) {
    // Studio-range BT.601, as players assume for Theora.
    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    // Values below 0 clamp to 0 and values above 255 clamp to 255; the rest round to nearest.
    const auto clamp = [](double v) {
        return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
    };
    // White gives Y=255, so luma 16+219=235 and Cb and Cr 128; black gives 16, 128, 128.
    const unsigned char yv = clamp(16 + Y * 219.0 / 255.0);
    const unsigned char cbv = clamp(128 + (b - Y) / 1.772 * 224.0 / 255.0);
    const unsigned char crv = clamp(128 + (r - Y) / 1.402 * 224.0 / 255.0);
    // The colour is folded into the stream serial, just as the seed is in makeOggVideo.
    return encodeOgg(width, height, frames, fps, 0x5157 + r * 65536 + g * 256 + b,
                     [=](int, int fw, int fh, unsigned char* y, unsigned char* cb, unsigned char* cr) {
                         std::fill(y, y + fw * fh, yv);
                         std::fill(cb, cb + fw * fh / 4, cbv);
                         std::fill(cr, cr + fw * fh / 4, crv);
                     });
}

bool writeSolidOggVideo(const std::filesystem::path& file, unsigned char r, unsigned char g, unsigned char b,
                        int width, int height, int frames, int fps) {
    const std::string bytes = makeSolidOggVideo(r, g, b, width, height, frames, fps);
    if (bytes.empty()) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

#else

bool haveOggEncoder() { return false; }
std::string makeOggVideo(int, int, int, int, int) { return std::string(); }
std::string makeSolidOggVideo(unsigned char, unsigned char, unsigned char, int, int, int, int) {
    return std::string();
}
bool writeSolidOggVideo(const std::filesystem::path&, unsigned char, unsigned char, unsigned char, int, int,
                        int, int) {
    return false;
}

#endif

// Without an encoder makeOggVideo returns empty, so this returns false without touching the file.
bool writeOggVideo(const std::filesystem::path& file, int width, int height, int frames, int fps, int seed) {
    const std::string bytes = makeOggVideo(width, height, frames, fps, seed);
    if (bytes.empty()) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace qvtest
