// rivurov demo: a generated image encoded and decoded in every order and
// depth, with sizes, ratios, checks and speeds.
#include <cmath>
#include <cstring>
#include <functional>

#include "cli.h"

namespace rivurov_cli {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A smooth scene with hard edges and a little noise: gradients, rings, a
// block of stripes and a few flat areas; value in 0..1 for pixel (x, y) and
// channel c.
double Scene(std::size_t x, std::size_t y, std::size_t w, std::size_t h, unsigned c, uint32_t &noise) {
    const double u = static_cast<double>(x) / static_cast<double>(w);
    const double v = static_cast<double>(y) / static_cast<double>(h);
    // Channel 0 rises from left to right, channel 1 from top to bottom, and the others fall along
    // the diagonal. The areas below replace this value, later ones winning where they overlap.
    double val = 0.25 + 0.5 * (c == 0 ? u : c == 1 ? v : 1.0 - 0.5 * (u + v));
    const double dx = u - 0.35, dy = v - 0.45;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r < 0.25) val = 0.5 + 0.45 * std::cos(r * 60.0 + c);
    // Uses pixel coordinates, not u and v, so the cells stay 3 by 5 pixels at any image size.
    if (u > 0.65 && u < 0.9 && v > 0.1 && v < 0.4) val = ((x / 3 + y / 5) % 2) ? 0.9 : 0.1;
    if (u > 0.6 && v > 0.7) val = 0.2 + 0.1 * c;
    // The generator's state belongs to the caller and advances once per call, wrapping at 32 bits.
    // The same starting value and call order therefore give the same image on every run.
    noise = noise * 1664525u + 1013904223u;
    // The top 8 bits, 0 to 255, become an offset between -0.002 and +0.002.
    val += (static_cast<double>(noise >> 24) - 127.5) / 255.0 * 0.004;
    // The callers scale the result to integers and rely on 0..1. Values do leave that range:
    // channel 9 of the flat area is 0.2 + 0.9 = 1.1.
    return val < 0 ? 0 : val > 1 ? 1 : val;
}

// Samples are interleaved by pixel. Adding 0.5 rounds to nearest, and the maximum 255.5 still
// truncates to 255.
Bytes Image8(std::size_t w, std::size_t h, unsigned spp) {
    Bytes b(w * h * spp);
    uint32_t noise = 1;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < spp; ++c)
                b[(y * w + x) * spp + c] = static_cast<uint8_t>(Scene(x, y, w, h, c, noise) * 255.0 + 0.5);
    return b;
}

// 16-bit gray, little-endian.
Bytes Image16(std::size_t w, std::size_t h) {
    Bytes b(w * h * 2);
    uint32_t noise = 2;
    for (std::size_t i = 0; i < w * h; ++i) {
        const auto v = static_cast<uint16_t>(Scene(i % w, i / w, w, h, 1, noise) * 65535.0);
        // The bytes are split by hand, so the order is little-endian on any machine, matching the
        // layout l16 in RunDemo.
        b[2 * i] = static_cast<uint8_t>(v);
        b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return b;
}

// 32-bit float gray, native order.
Bytes ImageFloat(std::size_t w, std::size_t h) {
    Bytes b(w * h * 4);
    uint32_t noise = 3;
    for (std::size_t i = 0; i < w * h; ++i) {
        const float v = static_cast<float>(Scene(i % w, i / w, w, h, 0, noise) * 1000.0);
        // Copies the machine's own representation, which is why RunDemo describes this data with
        // ByteOrder::native.
        std::memcpy(&b[4 * i], &v, 4);
    }
    return b;
}

// Palette indices of `bits` bits (ordered dither of the luminance), packed
// first pixel in the most significant bits, rows on byte boundaries.
Bytes ImagePacked(std::size_t w, std::size_t h, unsigned bits) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Depths passed here must be 1, 2, 4 or 8, so that no index crosses a byte boundary; for 3
    // bits the shift below would become negative at the third pixel.
    const std::size_t stride = rivurov::row_bytes(w, bits);
    Bytes b(stride * h, 0);
    const unsigned levels = 1u << bits;
    uint32_t noise = 4;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double lum = Scene(x, y, w, h, 1, noise);
            // Thresholds run from 1/32 to 31/32. With 4 levels and luminance 0.5, the sum is 1.5 +
            // t, so half of each 4 by 4 tile becomes 1 and the other half 2.
            const double t = (kBayer[y % 4][x % 4] + 0.5) / 16.0;
            unsigned q = static_cast<unsigned>(lum * (levels - 1) + t);
            if (q > levels - 1) q = levels - 1;
            const std::size_t bit = x * bits;
            // For 2 bits and x = 3, bit is 6 and the shift is 0, the lowest two bits of the byte.
            // The OR needs the buffer to start out zeroed.
            b[y * stride + bit / 8] |= static_cast<uint8_t>(q << (8 - bits - bit % 8));
        }
    return b;
}

// Runs f repeatedly for about `budget` seconds; seconds per run.
double Time(const std::function<void()> &f, double budget = 0.15) {
    int runs = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    // Runs f at least once, so the division below is never by zero and work slower than the budget
    // still gets a time. The limit of 1,000 runs ends the loop early for tiny images.
    do {
        f();
        ++runs;
        elapsed = Seconds(Clock::now() - start);
    } while (elapsed < budget && runs < 1000);
    return elapsed / runs;
}

// One row of the table. data is the image before any pass and is what the decoded result must
// equal; empty functions mean that the codec needs no help.
struct Case {
    std::string name;
    rivurov::Format format;
    Bytes data;
    // Passes around the codec for layouts the Decoder does not undo itself.
    std::function<void(Bytes &)> before_encode, after_decode;
    std::string note;
};

}  // namespace

int RunDemo(Args &args) {
    std::vector<std::size_t> dims;
    while (args.More()) {
        const std::string a = args.items[args.next++];
        std::size_t used = 0;
        unsigned long v = 0;
        try {
            v = std::stoul(a, &used);
        } catch (const std::exception &) {
            // Marks text that is not a number, or is too large for stoul, as invalid for the test
            // below.
            used = 0;
        }
        // Also refuses a fourth number, because dims already holds three when it arrives.
        if (used == 0 || used != a.size() || v == 0 || v > 65535 || dims.size() == 3)
            throw UsageError{"demo takes WIDTH HEIGHT [SAMPLES], numbers from 1 to 65535"};
        dims.push_back(v);
    }
    if (dims.size() == 1) throw UsageError{"demo takes WIDTH HEIGHT [SAMPLES]"};
    const std::size_t w = dims.size() >= 2 ? dims[0] : 640, h = dims.size() >= 2 ? dims[1] : 480;
    const unsigned spp = dims.size() == 3 ? static_cast<unsigned>(dims[2]) : 3;
    if (spp > 16) throw UsageError{"demo: SAMPLES from 1 to 16"};

    std::printf("rivurov %d.%d.%d demo: a generated %zu x %zu image, each stream encoded and decoded back\n\n",
                RIVUROV_VERSION_MAJOR, RIVUROV_VERSION_MINOR, RIVUROV_VERSION_PATCH, w, h);

    std::vector<Case> cases;
    const Bytes rgb = Image8(w, h, spp);
    const std::string depth = "8-bit x " + std::to_string(spp);
    cases.push_back({"TIFF order, " + depth, rivurov::Format::tiff(), rgb, nullptr, nullptr, ""});
    {
        rivurov::Format f = rivurov::Format::tiff_predictor(8, spp, w);
        // Chooses the note in the table only; the format is the same either way.
        const bool mode3 = rivurov::detail::mode3_layout(8, spp, w);
        cases.push_back({"TIFF + predictor 2, " + depth, f, rgb, nullptr, nullptr,
                         mode3 ? "undone by mode 3" : "mode 2 + differencing pass"});
    }
    {
        // The functions below capture the layout by value, because they run after this block has
        // ended.
        const rivurov::SampleLayout l16{16, 1, w, rivurov::ByteOrder::little};
        cases.push_back({"TIFF + predictor 2, 16-bit", rivurov::Format::tiff(), Image16(w, h),
                         [l16](Bytes &b) { rivurov::apply_horizontal_predictor(b, l16); },
                         [l16](Bytes &b) { rivurov::undo_horizontal_predictor(b, l16); }, "mode 2 + C++ pass"});
        const rivurov::SampleLayout lf{32, 1, w, rivurov::ByteOrder::native};
        cases.push_back({"TIFF + predictor 3, 32-bit float", rivurov::Format::tiff(), ImageFloat(w, h),
                         [lf](Bytes &b) { rivurov::apply_float_predictor(b, lf); },
                         [lf](Bytes &b) { rivurov::undo_float_predictor(b, lf); }, "mode 2 + C++ pass"});
    }
    for (unsigned bits : {8u, 7u, 6u, 5u, 4u, 3u, 2u, 1u}) {
        // Depths 1, 2 and 4 are tested with packed rows, the others with one index per byte.
        const bool packed = bits == 1 || bits == 2 || bits == 4;
        Bytes image = ImagePacked(w, h, packed ? bits : 8);
        if (!packed)
            for (uint8_t &v : image) v = static_cast<uint8_t>(v >> (8 - bits));
        // Other depths start from 8-bit values and keep the top bits: for 5 bits, 200 >> 3 is 25.
        // Every index then fits the code size, and 8 bits are left unchanged.
        cases.push_back({"GIF order, " + std::to_string(bits) + (bits == 1 ? " bit" : " bits"),
                         rivurov::Format::gif(bits, w), image, nullptr, nullptr,
                         packed ? "packed rows" : "one byte a pixel"});
    }

    std::printf("  %-34s %10s %10s %6s  %-6s %12s %12s  %s\n", "stream", "data", "LZW", "ratio", "check", "encode",
                "decode", "");
    int failures = 0, skipped = 0;
    for (Case &c : cases) {
        // Each case has its own try block, so a library error in one is reported in its row and
        // the remaining cases still run.
        try {
            rivurov::Encoder enc(c.format);
            rivurov::Decoder dec(c.format);
            // The pass works in place, so it gets a copy and c.data stays intact for the
            // comparison.
            Bytes input = c.data;
            if (c.before_encode) c.before_encode(input);
            Bytes lzw = enc.encode_all(input);
            Bytes back = dec.decode_all(lzw, c.data.size());
            if (c.after_decode) c.after_decode(back);
            // Decided before the timing runs, which overwrite lzw and back.
            const bool ok = back == c.data;
            // Speed of the whole path, passes included.
            const double te = Time([&] {
                // Copied afresh for each run, as differencing the same buffer twice would give
                // other data. The time of the copy is included in the speed.
                Bytes in2 = c.data;
                if (c.before_encode) c.before_encode(in2);
                enc.reset();
                lzw = enc.encode_all(in2);
            });
            const double td = Time([&] {
                back = dec.decode_all(lzw, c.data.size());
                if (c.after_decode) c.after_decode(back);
            });
            const double size = static_cast<double>(c.data.size());
            std::printf("  %-34s %10zu %10zu %6.2f  %-6s %12s %12s  %s\n", c.name.c_str(), c.data.size(), lzw.size(),
                        lzw.empty() ? 0.0 : size / static_cast<double>(lzw.size()), ok ? "ok" : "FAILED",
                        Mbps(size, te).c_str(), Mbps(size, td).c_str(), c.note.c_str());
            if (!ok) ++failures;
        } catch (const rivurov::Error &e) {
            // A usage error on a GIF case counts as skipped and does not change the exit status;
            // other library errors count as failures.
            if (e.kind() == rivurov::Error::Kind::usage && c.format.order == rivurov::Order::gif) {
                std::printf("  %-34s skipped: GIF order is not available in this build of the library (%s)\n",
                            c.name.c_str(), e.what() + 9);
                ++skipped;
            } else {
                std::printf("  %-34s FAILED: %s\n", c.name.c_str(), e.what());
                ++failures;
            }
        }
    }
    std::printf("\n");
    if (failures != 0) {
        std::printf("%d of %zu checks FAILED\n", failures, cases.size());
        return kMismatch;
    }
    // Skipped cases are left out of the count: with 12 cases and 8 skipped, it reports 4 passed.
    std::printf("all %zu checks passed", cases.size() - skipped);
    if (skipped != 0) std::printf(" (%d skipped)", skipped);
    std::printf("; speeds are MB of image data per second\n");
    return kOk;
}

}  // namespace rivurov_cli
