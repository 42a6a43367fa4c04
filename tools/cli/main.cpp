// rivurov: LZW for TIFF and GIF data at the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli.h"

#if defined(_WIN32)
#include <io.h>
// Both branches define the same pair of names, so the three terminal tests further down are
// written once for all platforms.
#define RIVUROV_ISATTY _isatty
#define RIVUROV_FILENO _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#define RIVUROV_ISATTY isatty
#define RIVUROV_FILENO fileno
#endif

namespace rivurov_cli {
namespace {

// This text is a printf format: PrintHelp fills the three %d with the version, so a literal
// percent sign added here must be doubled. The exit status table describes what ExitFor and the
// commands return and has to change together with them.
const char kHelp[] =
    "rivurov %d.%d.%d: LZW for TIFF and GIF image data\n"
    "\n"
    "usage:\n"
    "  rivurov decode [options] [INPUT [OUTPUT]]   LZW stream -> data\n"
    "  rivurov encode [options] [INPUT [OUTPUT]]   data -> LZW stream\n"
    "  rivurov demo [WIDTH HEIGHT [SAMPLES]]        encode and decode a generated image\n"
    "                                               in every order and depth\n"
    "  rivurov tiff FILE...     decode every LZW strip and tile (old-style ones too)\n"
    "                           with rivurov and with libtiff and compare (built\n"
    "                           with libtiff only)\n"
    "  rivurov gif FILE...      decode every image's LZW data at its code size with\n"
    "                           rivurov and compare with giflib's pixels (built with\n"
    "                           giflib only)\n"
    "  rivurov --help | --version\n"
    "\n"
    "INPUT and OUTPUT default to standard input and output (\"-\" names them too);\n"
    "-o FILE names the output. Streams are bare LZW code sequences (a TIFF strip,\n"
    "or a GIF image's data sub-blocks joined), of any size.\n"
    "\n"
    "options of decode and encode:\n"
    "  --order tiff|gif     code-stream order (default tiff; decode takes old-style\n"
    "                       TIFF strips, GIF order over bytes, as tiff too)\n"
    "  --bits N             bits per sample: gif 1 to 8 (packed rows at 1, 2 and 4,\n"
    "                       a byte a pixel otherwise);\n"
    "                       tiff with --predictor 2: 1, 2, 4, 8, 16, 32 or 64;\n"
    "                       --predictor 3: 16, 32 or 64 (default 8)\n"
    "  --samples N          samples per pixel, for the predictor (default 1)\n"
    "  --row N              pixels per row: the predictor's rows, or gif packed rows\n"
    "                       that start on byte boundaries (default 0: no rows)\n"
    "  --predictor 1|2|3    TIFF predictor: 1 none, 2 horizontal differencing,\n"
    "                       3 floating point (default 1)\n"
    "  --byte-order little|big   of 16- to 64-bit samples (default little)\n"
    "  --size N             decode: the expected decoded size; decoding stops there\n"
    "                       and a stream that gives fewer bytes is reported\n"
    "  --max-size N         decode without --size: stop with status 9 once N bytes\n"
    "                       are out (default: no bound; the output is streamed)\n"
    "  -q, --quiet          no progress line\n"
    "\n"
    "A progress line appears on standard error when it is a terminal and the work\n"
    "takes more than a moment. When a stream is damaged or cut short, the bytes\n"
    "decoded before the fault are still written out.\n"
    "\n"
    "exit status:\n"
    "  0 success                      5 short: the end code came before --size bytes\n"
    "  1 internal error, no memory    6 I/O error\n"
    "  2 bad arguments                7 tiff, gif, demo: a difference was found\n"
    "  3 damaged stream (the message  8 tiff, gif: not a TIFF/GIF file, or its\n"
    "    names the input byte)          structure is damaged or impossible\n"
    "  4 truncated: the input ended before the end code (or before --size bytes)\n"
    "  9 too large: the stream decodes to more than --max-size bytes\n"
    "\n"
    "examples:\n"
    "  rivurov decode --size 65536 strip.lzw strip.raw\n"
    "  rivurov decode --predictor 2 --bits 8 --samples 3 --row 640 < strip.lzw > rgb.raw\n"
    "  rivurov encode --predictor 2 --bits 16 --row 1024 gray16.raw -o strip.lzw\n"
    "  rivurov encode --order gif --bits 4 --row 320 packed.raw image.lzw\n"
    "  rivurov decode --order gif --bits 1 --row 33 image.lzw | xxd | head\n"
    "  rivurov decode --order gif --bits 5 --max-size 100000000 image.lzw indices.raw\n"
    "  rivurov demo 1024 768\n"
    "  rivurov tiff scans/*.tif\n"
    "  rivurov gif animation.gif\n";

// Takes the stream because help has two uses: asked for, it is the output and goes to stdout with
// kOk; after a call without arguments it goes to stderr with kUsage.
void PrintHelp(FILE *f) {
    std::fprintf(f, kHelp, RIVUROV_VERSION_MAJOR, RIVUROV_VERSION_MINOR, RIVUROV_VERSION_PATCH);
}

}  // namespace

// Maps the library's error kinds to the exit statuses in the help text. The switch has no default,
// so a compiler can warn about a kind that is added and not handled; the return after it covers
// any such value. The tiff and gif checks test for `usage` before calling this, as there the
// format is the tool's own choice.
int ExitFor(const rivurov::Error &e) {
    switch (e.kind()) {
    case rivurov::Error::Kind::damaged: return kDamaged;
    case rivurov::Error::Kind::truncated: return kTruncated;
    case rivurov::Error::Kind::short_stream: return kShort;
    case rivurov::Error::Kind::usage: return kUsage;
    // Shares its status with std::bad_alloc, which Run catches separately: memory running out
    // gives the same exit status whether the library or the tool meets it.
    case rivurov::Error::Kind::no_memory: return kInternal;
    case rivurov::Error::Kind::too_large: return kTooLarge;
    }
    return kInternal;
}

// A standard descriptor that the caller closed is held by /dev/null, opened
// the wrong way round, so that no file the tool opens takes its number
// (and receives messages or a report meant for it), while reading or
// writing it still fails as it would have.
void HoldClosedStandardDescriptors() {
#if !defined(_WIN32)
    // Goes upwards because open() returns the lowest free number. With 0 dealt with first, a
    // closed 1 is normally the number open() then returns.
    for (int fd = 0; fd <= 2; ++fd) {
        // EBADF is what says that the descriptor is closed. If fcntl fails for another reason, the
        // descriptor is left as it is.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // When open() returned fd itself the gap is already filled, and closing `held` would open
        // it again. Only a descriptor that landed on another number is moved by dup2 and then
        // closed.
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
#endif
}

bool StderrIsTerminal() { return RIVUROV_ISATTY(RIVUROV_FILENO(stderr)) != 0; }
bool StdoutIsTerminal() { return RIVUROV_ISATTY(RIVUROV_FILENO(stdout)) != 0; }
bool StdinIsTerminal() { return RIVUROV_ISATTY(RIVUROV_FILENO(stdin)) != 0; }

}  // namespace rivurov_cli

namespace {

// Needs at least one argument, which main has checked. It picks the command and turns the
// exceptions caught below into a message on stderr and an exit status, so that main still gets to
// check standard output after a command has failed.
int Run(rivurov_cli::Args &args) {
    using namespace rivurov_cli;
    // Moves args.next past the command name, so each command finds its own first argument there.
    const std::string cmd = args.items[args.next++];
    try {
        if (cmd == "--help" || cmd == "-h" || cmd == "help") {
            PrintHelp(stdout);
            return kOk;
        }
        if (cmd == "--version" || cmd == "-V") {
            std::printf("rivurov %d.%d.%d\n", RIVUROV_VERSION_MAJOR, RIVUROV_VERSION_MINOR, RIVUROV_VERSION_PATCH);
            return kOk;
        }
        if (cmd == "decode" || cmd == "encode") return RunEncodeDecode(cmd == "decode", args);
        if (cmd == "demo") return RunDemo(args);
        // This and RunGif have one definition each: the comparing one in a build with the library,
        // or the one in missing_checks.cpp that prints a message and returns kUsage.
        if (cmd == "tiff") return RunTiff(args);
        if (cmd == "gif") return RunGif(args);
        throw UsageError{"unknown command '" + cmd + "' (rivurov --help lists them)"};
    } catch (const UsageError &e) {
        std::fprintf(stderr, "rivurov: %s\n", e.message.c_str());
        return kUsage;
    } catch (const rivurov::Error &e) {
        // Printed without the "rivurov: " that the other handlers add, since what() begins with
        // its own; the tiff and gif checks cut nine characters off it for the same reason.
        std::fprintf(stderr, "%s\n", e.what());
        return ExitFor(e);
    } catch (const std::bad_alloc &) {
        // This handler must stand before the one for std::exception, the base class of
        // std::bad_alloc, which would otherwise take it. The text is fixed, so no string has to be
        // built while memory is short.
        std::fprintf(stderr, "rivurov: out of memory\n");
        return kInternal;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "rivurov: %s\n", e.what());
        return kInternal;
    }
}

}  // namespace

int main(int argc, char **argv) {
    using namespace rivurov_cli;
    // Has to come first: any file opened earlier could already have taken the number of a closed
    // standard descriptor.
    HoldClosedStandardDescriptors();
    Args args;
    // Starts at 1, so items[0] is the command and not the program's name.
    for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
    if (!args.More()) {
        PrintHelp(stderr);
        return kUsage;
    }
    const int status = Run(args);
    // A report or output that did not reach standard output is an I/O error,
    // whatever the command found.
    errno = 0;
    // errno was cleared just before, so a value other than zero stems from this call. With zero
    // the message below goes out without a reason.
    if (StdoutFailed()) {
        const int err = errno;
        // If the command already returned kIo, no second message is printed; the exit status is
        // the same either way.
        if (status != kIo)
            std::fprintf(stderr, "rivurov: standard output: write error%s%s\n", err != 0 ? ": " : "",
                         err != 0 ? std::strerror(err) : "");
        return kIo;
    }
    return status;
}
