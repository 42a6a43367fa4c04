// What the library takes from the heap, counted: one table block per
// context at Init, of exactly the carving's size; nothing at all in the
// set-up calls that follow, in any work call, flush or restart; the block
// given back by Done (or by KelLzwEncodeDone once it returns LZW_OK); and
// an Init whose heap refuses returns LZW_ERR_NO_MEMORY with the record
// changed only where Init writes before it allocates.
//
// The codec's objects are linked here with a block heap of this file that
// counts and can be told to refuse. Beneath it every allocation of the
// process is counted as well: by replacing malloc and its kin (forwarding
// to the C library's own), or under a sanitizer, which owns malloc, by its
// allocation hooks. So an allocation anywhere in the codec, through any
// path, shows up.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "context/codec_internal.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RIVUROV_TEST_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define RIVUROV_TEST_SANITIZER_HOOKS 1
#endif
#endif

namespace {

// Counts of the whole process; only the test's own thread allocates while
// they are read. Volatile: a compiler may take it that malloc and free
// leave the program's variables alone, and must not fold the counts.
struct HeapCounts {
    unsigned long allocs = 0, frees = 0;
};
volatile bool g_counting = false;
volatile unsigned long g_allocs = 0, g_frees = 0;

void CountAlloc() {
    if (g_counting) g_allocs = g_allocs + 1;
}
void CountFree(const void *p) {
    if (g_counting && p != nullptr) g_frees = g_frees + 1;
}

// The table-block heap of the codec.
struct BlockHeap {
    bool refuse = false;
    unsigned long allocs = 0, frees = 0, refused = 0;
    std::size_t lastSize = 0;
    void *lastBlock = nullptr, *lastFreed = nullptr;
    long live = 0;
};
BlockHeap g_blocks;

}  // namespace

#if defined(RIVUROV_TEST_SANITIZER_HOOKS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));
namespace {
void MallocHook(const volatile void *, std::size_t) { CountAlloc(); }
void FreeHook(const volatile void *p) { CountFree(const_cast<const void *>(p)); }
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
}  // namespace
#elif defined(__GLIBC__)
// The C library's own allocator under its internal names.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t n) {
    CountAlloc();
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t k) {
    CountAlloc();
    return __libc_calloc(n, k);
}
void *realloc(void *p, std::size_t n) {
    CountAlloc();
    return __libc_realloc(p, n);
}
void *memalign(std::size_t a, std::size_t n) {
    CountAlloc();
    return __libc_memalign(a, n);
}
void *aligned_alloc(std::size_t a, std::size_t n) {
    CountAlloc();
    return __libc_memalign(a, n);
}
int posix_memalign(void **out, std::size_t a, std::size_t n) {
    CountAlloc();
    void *p = __libc_memalign(a, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void *p) {
    CountFree(p);
    __libc_free(p);
}
}
namespace {
const bool g_hooked = true;
}  // namespace
#else
namespace {
const bool g_hooked = false;
}  // namespace
#endif

namespace rivurov {
void *LzwBlockAlloc(std::size_t size) {
    g_blocks.lastSize = size;
    if (g_blocks.refuse) {
        ++g_blocks.refused;
        return nullptr;
    }
    ++g_blocks.allocs;
    ++g_blocks.live;
    g_blocks.lastBlock = std::malloc(size);
    return g_blocks.lastBlock;
}
void LzwBlockFree(void *block) {
    ++g_blocks.frees;
    --g_blocks.live;
    g_blocks.lastFreed = block;
    std::free(block);
}
}  // namespace rivurov

namespace {

using Bytes = std::vector<uint8_t>;

// Counts the heap between construction and Stop().
class Watch {
public:
    Watch() {
        g_allocs = 0;
        g_frees = 0;
        g_blocks.allocs = g_blocks.frees = g_blocks.refused = 0;
        g_counting = true;
    }
    ~Watch() { g_counting = false; }
    HeapCounts Stop() {
        g_counting = false;
        HeapCounts h;
        h.allocs = g_allocs;
        h.frees = g_frees;
        return h;
    }
};

struct Case {
    uint8_t mode;
    uint32_t bits;       // modes 1 and 3
    uint32_t samples;    // mode 3
    uint16_t rowPixels;  // modes 1 and 3
};

// Every mode and depth, with and without rows.
const Case kCases[] = {
    {LZW_MODE_TIFF, 8, 1, 0},   {LZW_MODE_TIFF_PREDICTOR, 8, 3, 50}, {LZW_MODE_TIFF_PREDICTOR, 1, 1, 77},
    {LZW_MODE_GIF, 8, 1, 0},    {LZW_MODE_GIF, 4, 1, 0},             {LZW_MODE_GIF, 4, 1, 33},
    {LZW_MODE_GIF, 2, 1, 0},    {LZW_MODE_GIF, 2, 1, 9},             {LZW_MODE_GIF, 1, 1, 0},
    {LZW_MODE_GIF, 1, 1, 100},
};

Bytes SampleData(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Runs and noise: long strings, a full table and clear codes.
    for (std::size_t i = 0; i < n;) {
        const std::size_t run = 1 + rng() % 40;
        const auto v = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0x55);
        for (std::size_t k = 0; k < run && i < n; ++k) b[i++] = rng() % 7 == 0 ? static_cast<uint8_t>(rng()) : v;
    }
    return b;
}

void SetInput(KelLzwRecord *r, const uint8_t *p, std::size_t n) {
    r->inStart = r->inNext = p;
    r->inEnd = p + n;
    r->inLeft = static_cast<uint16_t>(n);
}

// Runs a whole encode with small pieces and outputs; the heap is counted
// around the work calls only (the buffers of the test itself are taken
// outside). Returns the stream.
Bytes EncodeCounted(const Case &c, const Bytes &data, HeapCounts *during, int32_t *lastResult) {
    KelLzwRecord rec;
    EXPECT_EQ(KelLzwEncodeInit(&rec, c.mode), LZW_OK);
    if (c.mode == LZW_MODE_GIF) {
        KelLzwEncodeSetBitsPerSample(&rec, c.bits);
        rec.rowPixels = c.rowPixels;
    }
    Bytes out, buf(97);
    out.reserve(data.size() * 2 + 64);
    std::size_t pos = std::min<std::size_t>(data.size(), 1000);
    KelLzwEncodeInitInputData(&rec, static_cast<uint32_t>(pos), data.data());
    KelLzwEncodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    *during = HeapCounts{};
    for (;;) {
        Watch w;
        const int32_t res = KelLzwEncode(&rec);
        const HeapCounts h = w.Stop();
        during->allocs += h.allocs;
        during->frees += h.frees;
        if (res == LZW_OUTPUT_FULL) {
            out.insert(out.end(), buf.begin(), buf.end());
            KelLzwEncodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
            continue;
        }
        if (pos == data.size()) break;
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 1 + pos % 1500);
        SetInput(&rec, data.data() + pos, n);
        pos += n;
    }
    out.insert(out.end(), rec.outStart, rec.outNext);
    KelLzwEncodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    // The flush of a partly filled byte, on a copy of the context that is
    // then dropped (its byte would not belong in this stream).
    {
        KelLzwRecord copy = rec;
        Bytes scratch(4);
        KelLzwEncodeInitOutputData(&copy, static_cast<uint32_t>(scratch.size()), scratch.data());
        Watch w;
        KelLzwEncodeFlush(&copy);
        const HeapCounts h = w.Stop();
        during->allocs += h.allocs;
        during->frees += h.frees;
    }
    const long liveBefore = g_blocks.live;
    for (;;) {
        Watch w;
        const int32_t res = KelLzwEncodeDone(&rec);
        const HeapCounts h = w.Stop();
        *lastResult = res;
        if (res == LZW_OUTPUT_FULL) {
            // Not released until the stream is complete.
            EXPECT_EQ(h.allocs + h.frees, 0u);
            EXPECT_EQ(g_blocks.live, liveBefore);
            out.insert(out.end(), buf.begin(), buf.end());
            KelLzwEncodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
            continue;
        }
        // LZW_OK: the block, and only it, went back.
        EXPECT_EQ(h.allocs, 0u);
        EXPECT_EQ(h.frees, 1u);
        EXPECT_EQ(g_blocks.live, liveBefore - 1);
        EXPECT_EQ(rec.prefix, nullptr);
        out.insert(out.end(), rec.outStart, rec.outNext);
        break;
    }
    return out;
}

// Decodes a stream with small pieces and outputs, then flushes and ends;
// counts the work calls.
void DecodeCounted(const Case &c, const Bytes &stream, HeapCounts *during) {
    KelLzwRecord rec;
    ASSERT_EQ(KelLzwDecodeInit(&rec, c.mode), LZW_OK);
    KelLzwDecodeSetBitsPerSample(&rec, c.bits);
    KelLzwDecodeSetSamplesPerPixel(&rec, c.samples);
    rec.rowPixels = c.rowPixels;
    Bytes buf(61);
    std::size_t pos = std::min<std::size_t>(stream.size(), 700);
    KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(pos), stream.data());
    KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    *during = HeapCounts{};
    auto counted = [&](int32_t (*fn)(KelLzwRecord *)) {
        Watch w;
        const int32_t res = fn(&rec);
        const HeapCounts h = w.Stop();
        during->allocs += h.allocs;
        during->frees += h.frees;
        return res;
    };
    for (long calls = 0; calls < 1000000; ++calls) {
        const int32_t res = counted(KelLzwDecode);
        KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
        if (res == LZW_OUTPUT_FULL) continue;
        if (res == LZW_NEED_INPUT && pos < stream.size()) {
            const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + pos % 900);
            SetInput(&rec, stream.data() + pos, n);
            pos += n;
            continue;
        }
        while (counted(KelLzwDecodeFlush) == LZW_OUTPUT_FULL) {
            KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
        }
        // Once finished, a further call is a work call too.
        counted(KelLzwDecode);
        break;
    }
    // A restart on the live block, and a second stream, allocate nothing.
    {
        Watch w;
        KelLzwDecodeInitNoMalloc(&rec);
        KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(std::min<std::size_t>(stream.size(), 300)), stream.data());
        KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
        const HeapCounts h = w.Stop();
        EXPECT_EQ(h.allocs + h.frees, 0u);
    }
    while (counted(KelLzwDecode) == LZW_OUTPUT_FULL)
        KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    const long liveBefore = g_blocks.live;
    void *const block = rec.prefix;
    Watch w;
    EXPECT_EQ(KelLzwDecodeDone(&rec), LZW_OK);
    const HeapCounts h = w.Stop();
    EXPECT_EQ(h.allocs, 0u);
    EXPECT_EQ(h.frees, 1u);
    EXPECT_EQ(g_blocks.live, liveBefore - 1);
    EXPECT_EQ(g_blocks.lastFreed, block);
    EXPECT_EQ(rec.prefix, nullptr);
    EXPECT_EQ(rec.stageStart, nullptr);
}

TEST(Memory, HeapIsCounted) {
    // The counting itself works in this build: a plain allocation is seen.
    if (!g_hooked) GTEST_SKIP() << "no way to count the C heap in this build";
    Watch w;
    void *volatile p = std::malloc(100);
    std::free(p);
    const HeapCounts h = w.Stop();
    EXPECT_GE(h.allocs, 1u);
    EXPECT_GE(h.frees, 1u);
}

TEST(Memory, InitTakesOneBlockOfTheCarvingsSize) {
    for (const Case &c : kCases) {
        for (bool encoder : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << (encoder ? " encoder" : " decoder"));
            KelLzwRecord rec;
            std::memset(&rec, 0xCC, sizeof rec);
            Watch w;
            const int32_t res = encoder ? KelLzwEncodeInit(&rec, c.mode) : KelLzwDecodeInit(&rec, c.mode);
            const HeapCounts h = w.Stop();
            ASSERT_EQ(res, LZW_OK);
            EXPECT_EQ(g_blocks.allocs, 1u);
            if (g_hooked) {
                EXPECT_EQ(h.allocs, 1u);  // the block, and nothing else
                EXPECT_EQ(h.frees, 0u);
            }
            const rivurov::BlockLayout &layout = encoder ? rivurov::kEncoderLayout : rivurov::kDecoderLayout;
            EXPECT_EQ(g_blocks.lastSize, layout.work + sizeof(KelLzwRecord));
            EXPECT_EQ(static_cast<void *>(rec.prefix), g_blocks.lastBlock);
            EXPECT_EQ(reinterpret_cast<uint8_t *>(rec.work), static_cast<uint8_t *>(g_blocks.lastBlock) + layout.work);

            // The set-up calls after Init take nothing.
            Bytes in(10), out(10);
            Watch w2;
            if (encoder) {
                KelLzwEncodeSetBitsPerSample(&rec, c.bits);
                KelLzwEncodeSetSamplesPerPixel(&rec, c.samples);
                KelLzwEncodeInitInputData(&rec, 10, in.data());
                KelLzwEncodeInitOutputData(&rec, 10, out.data());
                KelLzwEncodeInitNoMalloc(&rec);
            } else {
                KelLzwDecodeSetBitsPerSample(&rec, c.bits);
                KelLzwDecodeSetSamplesPerPixel(&rec, c.samples);
                KelLzwDecodeInitInputData(&rec, 10, in.data());
                KelLzwDecodeInitOutputData(&rec, 10, out.data());
                KelLzwDecodeInitNoMalloc(&rec);
            }
            const HeapCounts h2 = w2.Stop();
            EXPECT_EQ(h2.allocs + h2.frees, 0u);
            EXPECT_EQ(g_blocks.allocs, 0u);

            Watch w3;
            EXPECT_EQ(KelLzwDecodeDone(&rec), LZW_OK);
            const HeapCounts h3 = w3.Stop();
            EXPECT_EQ(g_blocks.frees, 1u);
            if (g_hooked) {
                EXPECT_EQ(h3.frees, 1u);
            }
            EXPECT_EQ(h3.allocs, 0u);
            // A second Done gives back nothing.
            Watch w4;
            EXPECT_EQ(KelLzwDecodeDone(&rec), LZW_OK);
            const HeapCounts h4 = w4.Stop();
            EXPECT_EQ(h4.allocs + h4.frees + g_blocks.frees, 0u);
        }
    }
    EXPECT_EQ(g_blocks.live, 0);
}

TEST(Memory, NoWorkCallAllocates) {
    const Bytes data = SampleData(30000, 3);
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " bits " << c.bits << " rows " << c.rowPixels);
        const uint8_t encodeMode = c.mode == LZW_MODE_TIFF_PREDICTOR ? LZW_MODE_TIFF : c.mode;
        const Case enc{encodeMode, c.bits, c.samples, c.rowPixels};
        HeapCounts during;
        int32_t last = 0;
        const Bytes stream = EncodeCounted(enc, data, &during, &last);
        EXPECT_EQ(during.allocs + during.frees, 0u);
        EXPECT_EQ(last, LZW_OK);
        ASSERT_GT(stream.size(), 100u);

        DecodeCounted(c, stream, &during);
        EXPECT_EQ(during.allocs + during.frees, 0u);
        // Bad input: the stream cut short (the flush delivers), damaged in
        // the middle (a wind-down), and noise from the first byte.
        Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
        DecodeCounted(c, cut, &during);
        EXPECT_EQ(during.allocs + during.frees, 0u);
        Bytes damaged = stream;
        for (std::size_t i = damaged.size() / 3; i < damaged.size(); i += 37) damaged[i] = static_cast<uint8_t>(~damaged[i]);
        DecodeCounted(c, damaged, &during);
        EXPECT_EQ(during.allocs + during.frees, 0u);
        DecodeCounted(c, SampleData(5000, 8), &during);
        EXPECT_EQ(during.allocs + during.frees, 0u);
    }
    EXPECT_EQ(g_blocks.live, 0);
}

TEST(Memory, ManyContextsHoldOneBlockEach) {
    constexpr int kContexts = 40;
    std::vector<KelLzwRecord> recs(kContexts);
    for (int i = 0; i < kContexts; ++i) {
        const uint8_t mode = static_cast<uint8_t>(1 + i % 3);
        ASSERT_EQ(i % 2 ? KelLzwEncodeInit(&recs[static_cast<std::size_t>(i)], mode)
                        : KelLzwDecodeInit(&recs[static_cast<std::size_t>(i)], mode),
                  LZW_OK);
    }
    EXPECT_EQ(g_blocks.live, kContexts);
    // Distinct blocks.
    for (int i = 0; i < kContexts; ++i)
        for (int k = i + 1; k < kContexts; ++k)
            EXPECT_NE(recs[static_cast<std::size_t>(i)].prefix, recs[static_cast<std::size_t>(k)].prefix);
    for (KelLzwRecord &r : recs) KelLzwDecodeDone(&r);
    EXPECT_EQ(g_blocks.live, 0);
}

// Init with a heap that refuses: LZW_ERR_NO_MEMORY, and the record holds
// what Init writes before it allocates (the mode, in mode 1 the default
// depth, the code sizes) and is otherwise exactly as the caller left it,
// table pointers included. Nothing is taken from the heap.
TEST(Memory, InitThatCannotAllocate) {
    for (uint8_t mode : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{7}}) {
        for (bool encoder : {false, true}) {
            for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xA5}, uint8_t{0xFF}}) {
                SCOPED_TRACE(testing::Message() << "mode " << int{mode} << (encoder ? " encoder" : " decoder")
                                                << " fill " << int{fill});
                KelLzwRecord rec, want;
                std::memset(&rec, fill, sizeof rec);
                std::memset(&want, fill, sizeof want);
                want.mode = mode;
                if (mode == LZW_MODE_GIF) {
                    want.bitsPerSample = 8;
                    want.samplesPerPixel = 0;
                }
                want.clearCode = 256;
                want.eoiCode = 257;
                want.codeWidth = 9;
                want.widthLimit = 512;
                want.nextCode = 258;
                want.initialWidth = 9;
                g_blocks.refuse = true;
                Watch w;
                const int32_t res = encoder ? KelLzwEncodeInit(&rec, mode) : KelLzwDecodeInit(&rec, mode);
                const HeapCounts h = w.Stop();
                g_blocks.refuse = false;
                EXPECT_EQ(res, LZW_ERR_NO_MEMORY);
                EXPECT_EQ(g_blocks.refused, 1u);
                EXPECT_EQ(h.allocs + h.frees, 0u);
                EXPECT_EQ(std::memcmp(&rec, &want, sizeof rec), 0);
                EXPECT_EQ(rec.mode, mode);
                EXPECT_EQ(rec.nextCode, 258);

                // The record takes a later Init that can allocate, and works.
                ASSERT_EQ(encoder ? KelLzwEncodeInit(&rec, mode) : KelLzwDecodeInit(&rec, mode), LZW_OK);
                EXPECT_NE(rec.prefix, nullptr);
                KelLzwDecodeDone(&rec);
            }
        }
    }
    EXPECT_EQ(g_blocks.live, 0);
}

TEST(Memory, RefusalLeavesOtherContextsAlone) {
    // A live context goes on, byte for byte, while another one fails to start.
    const Bytes data = SampleData(8000, 21);
    KelLzwRecord a;
    ASSERT_EQ(KelLzwEncodeInit(&a, LZW_MODE_TIFF), LZW_OK);
    Bytes out(20000);
    KelLzwEncodeInitInputData(&a, 4000, data.data());
    KelLzwEncodeInitOutputData(&a, static_cast<uint32_t>(out.size()), out.data());
    ASSERT_EQ(KelLzwEncode(&a), LZW_NEED_INPUT);
    g_blocks.refuse = true;
    KelLzwRecord b;
    std::memset(&b, 0, sizeof b);
    EXPECT_EQ(KelLzwDecodeInit(&b, LZW_MODE_TIFF), LZW_ERR_NO_MEMORY);
    EXPECT_EQ(b.prefix, nullptr);
    EXPECT_EQ(KelLzwDecodeDone(&b), LZW_OK);  // nothing to release: pointers null
    g_blocks.refuse = false;
    SetInput(&a, data.data() + 4000, 4000);
    ASSERT_EQ(KelLzwEncode(&a), LZW_NEED_INPUT);
    ASSERT_EQ(KelLzwEncodeDone(&a), LZW_OK);
    const Bytes stream(out.data(), a.outNext);

    // The same data in one context with no refusal in between.
    KelLzwRecord c;
    ASSERT_EQ(KelLzwEncodeInit(&c, LZW_MODE_TIFF), LZW_OK);
    Bytes out2(20000);
    KelLzwEncodeInitInputData(&c, static_cast<uint32_t>(data.size()), data.data());
    KelLzwEncodeInitOutputData(&c, static_cast<uint32_t>(out2.size()), out2.data());
    ASSERT_EQ(KelLzwEncode(&c), LZW_NEED_INPUT);
    ASSERT_EQ(KelLzwEncodeDone(&c), LZW_OK);
    EXPECT_EQ(stream, Bytes(out2.data(), c.outNext));
    EXPECT_EQ(g_blocks.live, 0);
}

}  // namespace
