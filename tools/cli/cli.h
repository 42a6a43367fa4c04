// The rivurov command-line tool: shared pieces of its commands.
#ifndef RIVUROV_CLI_H
#define RIVUROV_CLI_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "rivurov.hpp"

namespace rivurov_cli {

// Exit statuses (documented in --help and the README).
enum Exit : int {
    kOk = 0,
    kInternal = 1,   // out of memory, or a fault of the tool itself
    kUsage = 2,      // bad arguments
    kDamaged = 3,    // damaged LZW stream (the message gives the input byte)
    kTruncated = 4,  // the input ended before the end code (or before --size bytes)
    kShort = 5,      // the end code came before --size bytes
    kIo = 6,         // a file could not be opened, read or written
    kMismatch = 7,   // tiff/gif/demo: rivurov and the reference disagree
    kBadFile = 8,    // tiff/gif: not a TIFF or GIF file, or its structure is damaged
    kTooLarge = 9,   // decode: the stream decodes to more than --max-size bytes
};

// The exit status for an error of the C++ interface.
int ExitFor(const rivurov::Error &e);

// A bad argument: message on stderr, exit kUsage.
struct UsageError {
    std::string message;
};

struct Args {
    std::vector<std::string> items;
    std::size_t next = 0;
    bool More() const { return next < items.size(); }
};

// Commands; each returns the exit status.
int RunEncodeDecode(bool decode, Args &args);
int RunDemo(Args &args);
int RunTiff(Args &args);
int RunGif(Args &args);

// A progress line on stderr, shown only when stderr is a terminal and the
// work has run for a while. total 0: size unknown (bytes and speed only).
class ProgressBar {
public:
    ProgressBar(const char *label, uint64_t total, bool enabled);
    ~ProgressBar() { Finish(); }
    void Update(uint64_t done);
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    uint64_t total_;
    bool enabled_, shown_ = false;
    Clock::time_point start_, last_;
};

bool StderrIsTerminal();
bool StdoutIsTerminal();
bool StdinIsTerminal();

// Of two exit statuses of checks over several files, the one to report.
int WorseStatus(int a, int b);

// Reads a whole file (kIo message on failure).
bool ReadFile(const std::string &path, std::vector<uint8_t> *out, std::string *error);

// The most bytes that `stream_bytes` bytes of LZW data can decode to, its
// codes being at least `min_code_bits` wide: the k-th code after a clear
// code stands for at most k bytes, and no string is longer than the
// 4,096-entry table allows. A piece whose header asks for more is
// impossible, whatever its data.
uint64_t LzwExpansionBound(uint64_t stream_bytes, unsigned min_code_bits);

// Decodes a whole stream that should give `expected` bytes into `out`,
// which starts small and doubles as the decoder fills it: memory follows
// the data decoded, not the size a file's header claims. Returns the bytes
// decoded (out.size() may be larger); a failure is kept in *error, the bytes
// before it counted.
std::size_t DecodeGrowing(rivurov::Decoder &dec, rivurov::ByteView in, uint64_t expected, std::vector<uint8_t> &out,
                          std::optional<rivurov::Error> *error);

// Whether standard output has failed (a full disk, a closed descriptor);
// flushes it first. The report commands then end with kIo.
bool StdoutFailed();

// Runs the check of one file of a tiff or gif command: a failure of the
// tool itself on that file (no memory, say) is reported with the file's
// name, and the run goes on to the next file.
template <class Check>
int GuardFile(const std::string &path, Check &&check) {
    try {
        return check();
    } catch (const std::bad_alloc &) {
        std::printf("%s: out of memory while checking it\n", path.c_str());
    } catch (const std::exception &e) {
        std::printf("%s: %s\n", path.c_str(), e.what());
    }
    return kInternal;
}

double Seconds(std::chrono::steady_clock::duration d);
std::string Mbps(double bytes, double seconds);  // "123.4 MB/s" or "-"

}  // namespace rivurov_cli

#endif
