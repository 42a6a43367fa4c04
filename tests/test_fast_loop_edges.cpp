// Edges of the decoder's fast loops that ordinary streams and buffers
// rarely meet:
//   - input pieces that end at the end of mapped memory. The loops read the
//     input eight bytes at a time, and none of those reads may pass the
//     piece's end (an address sanitizer checks an unaligned eight-byte read
//     by its first byte, so it would not see one byte too many).
//   - output windows that end at the end of mapped memory. The loops copy
//     strings 16 bytes at a time, reading and writing up to 15 bytes past a
//     string; a string copied from where it was delivered earlier in the
//     same call may end just before the window's end, and then no chunk
//     may cross it. Each window here ends right where a page that can be
//     neither read nor written begins, and its size runs over the sizes at
//     which a delivery leaves the window a few bytes short of full.
//   - 1-bit GIF-order pixels with the code values 2 and 3 (the code size is
//     2, so these are roots too): OR-ed into their place they spill into
//     the pixel before them, which may be the last pixel of a string placed
//     earlier, so that a string placed there no longer matches its chain
//     and cannot be copied from its place. Long strings of 0 and 1 with
//     such roots among them, in rows of several widths, held to the
//     reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "gif_reference.h"
#include "lzw_driver.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define RIVUROV_TEST_HAVE_MMAN 1
#endif

using namespace rivurov_test;

namespace {

// Text-like data: phrases of a small vocabulary of random words, so that
// most strings are 9 to 100 bytes long and are copied rather than spelled.
Bytes Phrases(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> words(48);
    for (Bytes &w : words) {
        w.resize(3 + rng() % 38);
        for (uint8_t &b : w) b = static_cast<uint8_t>(rng());
    }
    Bytes out;
    while (out.size() < n) {
        const Bytes &w = words[rng() % words.size()];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(n);
    return out;
}

#if defined(RIVUROV_TEST_HAVE_MMAN)

// Pages of memory followed by one that cannot be touched.
class GuardedPages {
public:
    explicit GuardedPages(std::size_t pages) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (pages + 1) * page_;
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(p);
        if (mprotect(base_ + pages * page_, page_, PROT_NONE) != 0) {
            munmap(base_, size_);
            base_ = nullptr;
        }
    }
    ~GuardedPages() {
        if (base_) munmap(base_, size_);
    }
    bool Ok() const { return base_ != nullptr; }
    // The first byte that cannot be touched.
    uint8_t *End() const { return base_ + size_ - page_; }
    std::size_t Usable() const { return size_ - page_; }

private:
    uint8_t *base_ = nullptr;
    std::size_t page_ = 0, size_ = 0;
};

// Decodes a whole stream (one input piece) into a window of `window`
// bytes that ends at `end`, taken after every call.
Bytes DecodeIntoWindow(uint8_t mode, const Bytes &stream, uint8_t *end, std::size_t window, int32_t *last) {
    KelLzwRecord r;
    EXPECT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
    KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(stream.size()), stream.data());
    Bytes out;
    int32_t res = LZW_OK;
    for (int calls = 0; calls < 100000; ++calls) {
        KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(window), end - window);
        res = KelLzwDecode(&r);
        if (res == LZW_OUTPUT_FULL) {
            out.insert(out.end(), r.outStart, r.outNext == r.outStart ? r.outEnd : r.outNext);
            continue;
        }
        out.insert(out.end(), r.outStart, r.outNext);
        if (res == LZW_NEED_INPUT) {
            // The encoder's end code one bit narrow at the stream's last bit.
            KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(window), end - window);
            while (KelLzwDecodeFlush(&r) == LZW_OUTPUT_FULL) {
                out.insert(out.end(), r.outStart, r.outEnd);
                KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(window), end - window);
            }
            out.insert(out.end(), r.outStart, r.outNext);
        }
        break;
    }
    KelLzwDecodeDone(&r);
    *last = res;
    return out;
}

#endif

TEST(FastLoopEdges, InputPiecesEndingAtAnUnmappedPage) {
#if !defined(RIVUROV_TEST_HAVE_MMAN)
    GTEST_SKIP() << "needs mmap and mprotect";
#else
    GuardedPages pages(1);
    ASSERT_TRUE(pages.Ok());
    const Bytes data = Phrases(30000, 12);
    for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_GIF}}) {
        const Bytes stream = EncodeStream(mode, data, Cuts::Whole(), 65535);
        for (std::size_t piece = 1; piece <= 96; ++piece) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", pieces of " + std::to_string(piece));
            KelLzwRecord r;
            ASSERT_EQ(KelLzwDecodeInit(&r, mode), LZW_OK);
            Bytes out(65535), got;
            KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
            std::size_t pos = 0;
            int32_t res = LZW_NEED_INPUT;
            // Each piece copied to the end of the mapped page.
            while (res == LZW_NEED_INPUT && pos < stream.size()) {
                const std::size_t n = std::min(piece, stream.size() - pos);
                uint8_t *at = pages.End() - n;
                std::memcpy(at, stream.data() + pos, n);
                pos += n;
                if (pos == n) {
                    KelLzwDecodeInitInputData(&r, static_cast<uint32_t>(n), at);
                } else {
                    r.inStart = r.inNext = at;
                    r.inEnd = at + n;
                    r.inLeft = static_cast<uint16_t>(n);
                }
                for (;;) {
                    res = KelLzwDecode(&r);
                    if (res != LZW_OUTPUT_FULL) break;
                    got.insert(got.end(), r.outStart, r.outEnd);
                    KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
                }
                got.insert(got.end(), r.outStart, r.outNext);
                KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
            }
            if (res == LZW_NEED_INPUT) {
                while (KelLzwDecodeFlush(&r) == LZW_OUTPUT_FULL) {
                    got.insert(got.end(), r.outStart, r.outEnd);
                    KelLzwDecodeInitOutputData(&r, static_cast<uint32_t>(out.size()), out.data());
                }
                got.insert(got.end(), r.outStart, r.outNext);
            }
            KelLzwDecodeDone(&r);
            ASSERT_EQ(got, data);
        }
    }
#endif
}

TEST(FastLoopEdges, OutputWindowsEndingAtAnUnmappedPage) {
#if !defined(RIVUROV_TEST_HAVE_MMAN)
    GTEST_SKIP() << "needs mmap and mprotect";
#else
    GuardedPages pages(3);
    ASSERT_TRUE(pages.Ok());
    // A pattern of three bytes repeated: the strings grow one byte at a
    // time and each code often repeats the previous string, copied from
    // where it was just delivered. Text-like data: strings of all lengths.
    Bytes periodic(24000);
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<uint8_t>("abc"[i % 3]);
    // Window sizes: every size up to 1,500, where the deliveries of the
    // calls leave a window a few bytes short of full at many places; and
    // those at which a delivery of the 4,096 and more bytes staged does.
    std::vector<std::size_t> windows;
    for (std::size_t w = 1; w <= 1500; ++w) windows.push_back(w);
    for (std::size_t w = 4097; w <= 4096 + 320; ++w) windows.push_back(w);
    // TIFF order and GIF order at 8 bits: both decode byte strings with the
    // same loop.
    for (const Bytes &data : {periodic, Phrases(24000, 11)}) {
        for (uint8_t mode : {uint8_t{LZW_MODE_TIFF}, uint8_t{LZW_MODE_GIF}}) {
            const Bytes stream = EncodeStream(mode, data, Cuts::Whole(), 65535);
            for (std::size_t window : windows) {
                ASSERT_LE(window, pages.Usable());
                int32_t last = 0;
                const Bytes got = DecodeIntoWindow(mode, stream, pages.End(), window, &last);
                ASSERT_TRUE(last == LZW_END_OF_DATA || last == LZW_NEED_INPUT)
                    << "mode " << int{mode} << " window " << window;
                ASSERT_EQ(got, data) << "mode " << int{mode} << " window " << window;
            }
        }
    }
#endif
}

TEST(FastLoopEdges, OneBitPixelsWithTheRootsTwoAndThree) {
    std::mt19937 rng(5);
    // A pattern of 0 and 1 repeated, so that the strings grow long, with a
    // 2 or a 3 in place of about one pixel in 300 (or none): the string
    // before such a pixel often ends one pixel early, and the entry made of
    // it and that pixel comes back later in the call.
    for (std::size_t period : {std::size_t{23}, std::size_t{37}}) {
        for (bool odd : {false, true}) {
            Bytes pattern(period);
            for (uint8_t &v : pattern) v = static_cast<uint8_t>(rng() & 1);
            std::vector<uint8_t> px(100000);
            for (std::size_t i = 0; i < px.size(); ++i) {
                px[i] = pattern[i % period];
                if (odd && rng() % 300 == 0) px[i] = static_cast<uint8_t>(2 + (rng() & 1));
            }
            const Bytes stream = GifEncodeReference(1, px);
            for (uint16_t rowPixels : {uint16_t{0}, uint16_t{8}, uint16_t{37}, uint16_t{64}, uint16_t{333}, uint16_t{4000}}) {
                SCOPED_TRACE("period " + std::to_string(period) + (odd ? ", roots 2 and 3" : "") + ", rows of " +
                             std::to_string(rowPixels));
                DecodeSetup s;
                s.mode = LZW_MODE_GIF;
                s.bitsPerSample = 1;
                s.rowPixels = rowPixels;
                const Bytes want = GifReferenceOutput(1, rowPixels, stream);
                for (std::size_t outSize : {std::size_t{65535}, std::size_t{777}}) {
                    const DecodeOutcome o = DecodeStream(s, stream, Cuts::Whole(), outSize);
                    EXPECT_EQ(o.result, LZW_END_OF_DATA);
                    EXPECT_EQ(o.out, want) << "output buffers of " << outSize;
                }
            }
        }
    }
}

}  // namespace
