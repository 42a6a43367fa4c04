// The rivurov command-line tool: shared pieces of its commands.
#ifndef RIVUROV_CLI_H
#define RIVUROV_CLI_H

#include <chrono>
#include <cstdint>
#include <cstdio>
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

double Seconds(std::chrono::steady_clock::duration d);
std::string Mbps(double bytes, double seconds);  // "123.4 MB/s" or "-"

}  // namespace rivurov_cli

#endif
