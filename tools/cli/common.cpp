// Progress line, file reading and speed formatting for the commands.
#include <cerrno>
#include <algorithm>
#include <cstring>

#include "cli.h"

namespace rivurov_cli {

// Gives the commands their shared helpers: timing and speed text, ranking of exit statuses, size
// bounds and decoding for image files, whole-file reading and the progress line. ProgressBar uses
// Seconds and Mbps for its own display. Failures come back to the caller as a return value or
// through an error argument, and nothing here ends the program.
double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string Mbps(double bytes, double seconds) {
    // Avoids dividing by zero when the clock shows no elapsed time.
    if (seconds <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB/s", bytes / seconds / 1e6);
    return buf;
}

int WorseStatus(int a, int b) {
    // A difference outranks a bad file, which outranks a damaged stream.
    static const int kRank[] = {0, 5, 1, 2, 2, 2, 4, 6, 3, 2};
    // Statuses outside the table get the highest rank. On a tie the first argument stays, so
    // WorseStatus(3, 4) is 3, while WorseStatus(3, 8) is 8.
    auto rank = [](int s) { return s >= 0 && s <= 9 ? kRank[s] : 7; };
    return rank(b) > rank(a) ? b : a;
}

uint64_t LzwExpansionBound(uint64_t stream_bytes, unsigned min_code_bits) {
    constexpr uint64_t kLongest = 4096;
    if (stream_bytes > (uint64_t{1} << 56)) return UINT64_MAX;
    const uint64_t codes = stream_bytes * 8 / min_code_bits;
    // The k-th code gives at most k bytes, so 9 stream bytes with 9-bit codes hold 8 codes and at
    // most 36 bytes. Beyond 4,096 codes each further one adds 4,096: 8,000 codes give 8,390,656 +
    // 3,904 * 4,096 = 24,381,440.
    if (codes <= kLongest) return codes * (codes + 1) / 2;
    return kLongest * (kLongest + 1) / 2 + (codes - kLongest) * kLongest;
}

std::size_t DecodeGrowing(rivurov::Decoder &dec, rivurov::ByteView in, uint64_t expected, std::vector<uint8_t> &out,
                          std::optional<rivurov::Error> *error) {
    constexpr uint64_t kFirst = uint64_t{1} << 20;
    error->reset();
    std::size_t made = 0;
    try {
        // Clears the state of an earlier stream, so one decoder can serve many pieces.
        dec.reset();
        dec.expect(static_cast<std::size_t>(expected));
        out.resize(static_cast<std::size_t>(std::min(expected, kFirst)));
        for (std::size_t used = 0;;) {
            const rivurov::Progress p =
                dec.decode(in.subspan(used), rivurov::MutableByteView(out).subspan(made), true);
            used += p.consumed;
            made += p.produced;
            if (p.status == rivurov::Status::finished) break;
            // An expected size of 3 MiB gives buffers of 1, 2 and 3 MiB. Once `out` has reached
            // expected it stops growing, and the loop ends only when the decoder finishes or
            // throws.
            out.resize(static_cast<std::size_t>(std::min(expected, 2 * uint64_t{out.size()})));
        }
    } catch (const rivurov::Error &e) {
        made += e.produced();
        error->emplace(e);
    }
    return made;
}

bool StdoutFailed() {
    return std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}

// If the file cannot be opened, *out is left as it was; after a read error it holds the bytes read
// so far.
bool ReadFile(const std::string &path, std::vector<uint8_t> *out, std::string *error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    out->clear();
    uint8_t buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) != 0) out->insert(out->end(), buf, buf + n);
    const bool bad = std::ferror(f) != 0;
    // Saved before fclose can change errno.
    const int err = errno;
    std::fclose(f);
    if (bad) {
        *error = path + ": read error: " + std::strerror(err);
        return false;
    }
    return true;
}

// The terminal test is made once, here. last_ copies start_, which relies on start_ being declared
// before it.
ProgressBar::ProgressBar(const char *label, uint64_t total, bool enabled)
    : label_(label), total_(total), enabled_(enabled && StderrIsTerminal()),
      start_(Clock::now()), last_(start_) {}

// Shown after half a second of work, redrawn at most ten times a second.
void ProgressBar::Update(uint64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (Seconds(now - start_) < 0.5 || (shown_ && Seconds(now - last_) < 0.1)) return;
    last_ = now;
    shown_ = true;
    const double secs = Seconds(now - start_);
    const std::string speed = Mbps(static_cast<double>(done), secs);
    if (total_ != 0) {
        // Capped at 1 in case the input grew after its size was taken. For 50 of 200 bytes, filled
        // is 7 and 23 dots follow.
        const double frac = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
        const int width = 30, filled = static_cast<int>(frac * width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f MB  %s\033[K", label_.c_str(), bar.c_str(),
                     static_cast<int>(frac * 100), static_cast<double>(done) / 1e6, speed.c_str());
    } else {
        std::fprintf(stderr, "\r%s %.1f MB  %s\033[K", label_.c_str(), static_cast<double>(done) / 1e6,
                     speed.c_str());
    }
    std::fflush(stderr);
}

// Erases the line so that a following message starts on a clean one. It can be called repeatedly,
// as the destructor does, and later updates show nothing.
void ProgressBar::Finish() {
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }
    enabled_ = false;
}

}  // namespace rivurov_cli
