// Separate contexts on separate threads at once: many encoders and decoders
// of every mode and depth run side by side, each with its own cuts of input
// and output, and every one of them produces exactly the bytes the same
// work gave on one thread. A context may also pass from thread to thread
// between calls (one thread at a time). The ThreadSanitizer stage of
// tools/test.sh runs these tests to show that no two contexts share
// anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lzw_driver.h"
#include "rivurov.h"
#include "test_data.h"

namespace {

using rivurov_test::Bytes;

// One piece of work: data to encode in a mode and depth, and the stream to
// decode, with what one thread made of each.
struct Job {
    std::string name;
    uint8_t mode = LZW_MODE_TIFF;  // encoding and decoding mode
    uint32_t bitsPerSample = 8;    // modes 1 and 3
    uint32_t samplesPerPixel = 1;  // mode 3
    uint16_t rowPixels = 0;        // modes 1 and 3
    Bytes data;                    // what is encoded
    Bytes stream;                  // the encoded stream (mode 3: mode 2's)
    Bytes decoded;                 // what decoding the stream gives
    bool clean = false;            // the decoding ended in LZW_END_OF_DATA
};

// Cuts of the input into pieces and the output into buffers, drawn from a
// seeded generator: always the same for one seed.
class Cutter {
public:
    enum Kind { kWhole, kTiny, kRandom, kLarge, kSmall, kAny };
    explicit Cutter(uint32_t seed, Kind kind = kAny)
        : rng_(seed), kind_(kind == kAny ? static_cast<unsigned>(rng_() % 4) : static_cast<unsigned>(kind)) {}
    std::size_t Piece(std::size_t remaining) {
        std::size_t n = remaining;
        switch (kind_) {
        case kWhole: break;
        case kTiny: n = 1 + rng_() % 7; break;
        case kRandom: n = 1 + rng_() % 4096; break;
        case kSmall: n = 1 + rng_() % 300; break;
        default: n = 1 + rng_() % 40000; break;
        }
        return std::min({n, remaining, std::size_t{65535}});
    }
    std::size_t Out() {
        if (kind_ == kTiny) return 1 + rng_() % 5;
        return 1 + rng_() % (kind_ == kSmall ? 300 : 8192);
    }

private:
    std::mt19937 rng_;
    unsigned kind_;
};

void SetInput(KelLzwRecord *r, const uint8_t *p, std::size_t n) {
    r->inStart = r->inNext = p;
    r->inEnd = p + n;
    r->inLeft = static_cast<uint16_t>(n);
}

using WorkCall = int32_t (*)(KelLzwRecord *);

// Makes each work call in place, on the calling thread.
struct Direct {
    int32_t operator()(WorkCall fn, KelLzwRecord *r) const { return fn(r); }
};

// Makes each work call on a thread of its own, with the record moved to
// that thread's stack and back: one context, one thread at a time, but
// never the same thread twice. The join orders each call after the last.
struct OnFreshThread {
    int32_t operator()(WorkCall fn, KelLzwRecord *r) const {
        int32_t res = 0;
        std::thread th([&] {
            KelLzwRecord moved;
            std::memcpy(&moved, r, sizeof moved);
            res = fn(&moved);
            std::memcpy(r, &moved, sizeof moved);
        });
        th.join();
        return res;
    }
};

// Encodes the job's data with the cutter's cuts; `call` makes the work
// calls.
template <class Call>
Bytes Encode(const Job &job, Cutter &cut, Call &&call) {
    KelLzwRecord rec;
    Bytes out;
    Bytes buf;
    auto newOut = [&] {
        buf.assign(cut.Out(), 0);
        KelLzwEncodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    };
    if (KelLzwEncodeInit(&rec, job.mode) != LZW_OK) return {};
    if (job.mode == LZW_MODE_GIF) {
        KelLzwEncodeSetBitsPerSample(&rec, job.bitsPerSample);
        rec.rowPixels = job.rowPixels;
    }
    std::size_t pos = cut.Piece(job.data.size());
    KelLzwEncodeInitInputData(&rec, static_cast<uint32_t>(pos), job.data.data());
    newOut();
    for (;;) {
        const int32_t res = call(KelLzwEncode, &rec);
        if (res == LZW_OUTPUT_FULL) {
            out.insert(out.end(), buf.begin(), buf.end());
            newOut();
            continue;
        }
        if (res != LZW_NEED_INPUT) return {};
        if (pos == job.data.size()) break;
        const std::size_t n = cut.Piece(job.data.size() - pos);
        SetInput(&rec, job.data.data() + pos, n);
        pos += n;
    }
    for (;;) {
        const int32_t res = call(KelLzwEncodeDone, &rec);
        if (res == LZW_OUTPUT_FULL) {
            out.insert(out.end(), buf.begin(), buf.end());
            newOut();
            continue;
        }
        out.insert(out.end(), rec.outStart, rec.outNext);
        break;
    }
    return out;
}

// Decodes the job's stream in the job's mode with the cutter's cuts; the
// stream is decoded `times` times on the one context, restarted with
// KelLzwDecodeInitNoMalloc, and the outputs are joined. *clean tells
// whether every stream ended in LZW_END_OF_DATA.
template <class Call>
Bytes Decode(const Job &job, Cutter &cut, int times, Call &&call, bool *clean = nullptr) {
    KelLzwRecord rec;
    Bytes out;
    Bytes buf;
    auto newOut = [&] {
        buf.assign(cut.Out(), 0);
        KelLzwDecodeInitOutputData(&rec, static_cast<uint32_t>(buf.size()), buf.data());
    };
    if (clean) *clean = true;
    if (KelLzwDecodeInit(&rec, job.mode) != LZW_OK) return {};
    if (job.mode != LZW_MODE_TIFF) KelLzwDecodeSetBitsPerSample(&rec, job.bitsPerSample);
    KelLzwDecodeSetSamplesPerPixel(&rec, job.samplesPerPixel);
    rec.rowPixels = job.rowPixels;
    for (int t = 0; t < times; ++t) {
        if (t > 0) KelLzwDecodeInitNoMalloc(&rec);
        std::size_t pos = cut.Piece(job.stream.size());
        KelLzwDecodeInitInputData(&rec, static_cast<uint32_t>(pos), job.stream.data());
        newOut();
        for (;;) {
            const int32_t res = call(KelLzwDecode, &rec);
            if (res == LZW_OUTPUT_FULL) {
                out.insert(out.end(), rec.outStart, rec.outNext == rec.outStart ? rec.outEnd : rec.outNext);
                newOut();
                continue;
            }
            out.insert(out.end(), rec.outStart, rec.outNext);
            if (res == LZW_NEED_INPUT && pos < job.stream.size()) {
                const std::size_t n = cut.Piece(job.stream.size() - pos);
                SetInput(&rec, job.stream.data() + pos, n);
                pos += n;
                newOut();
                continue;
            }
            if (res != LZW_END_OF_DATA && clean) *clean = false;
            if (res == LZW_NEED_INPUT) {
                newOut();
                for (;;) {
                    const int32_t f = call(KelLzwDecodeFlush, &rec);
                    if (f != LZW_OUTPUT_FULL) break;
                    out.insert(out.end(), buf.begin(), buf.end());
                    newOut();
                }
                out.insert(out.end(), rec.outStart, rec.outNext);
            }
            break;
        }
    }
    KelLzwDecodeDone(&rec);
    return out;
}

// The jobs: every mode and depth, with and without rows, on data that fills
// the table (so that clear codes come) and data of long runs.
std::vector<Job> MakeJobs() {
    std::vector<Job> jobs;
    const Bytes photo = rivurov_test::PhotoLike(160, 100, 3, 11);
    const Bytes runs = rivurov_test::Runs(30000, 5);
    const Bytes noise = rivurov_test::RandomBytes(20000, 9);
    auto add = [&](std::string name, uint8_t mode, uint32_t bits, uint32_t spp, uint16_t row, const Bytes &data) {
        Job j;
        j.name = std::move(name);
        j.mode = mode;
        j.bitsPerSample = bits;
        j.samplesPerPixel = spp;
        j.rowPixels = row;
        j.data = data;
        jobs.push_back(std::move(j));
    };
    add("tiff photo", LZW_MODE_TIFF, 8, 1, 0, photo);
    add("tiff runs", LZW_MODE_TIFF, 8, 1, 0, runs);
    add("tiff noise", LZW_MODE_TIFF, 8, 1, 0, noise);
    add("predictor rgb", LZW_MODE_TIFF_PREDICTOR, 8, 3, 160, photo);
    add("predictor gray", LZW_MODE_TIFF_PREDICTOR, 8, 1, 500, runs);
    add("predictor 4-bit", LZW_MODE_TIFF_PREDICTOR, 4, 1, 333, noise);
    add("predictor 1-bit", LZW_MODE_TIFF_PREDICTOR, 1, 1, 999, runs);
    for (uint32_t bits : {8u, 4u, 2u, 1u}) {
        const std::string d = std::to_string(bits);
        add("gif " + d + " photo", LZW_MODE_GIF, bits, 1, 0, photo);
        add("gif " + d + " noise", LZW_MODE_GIF, bits, 1, 0, noise);
        if (bits != 8) add("gif " + d + " rows", LZW_MODE_GIF, bits, 1, 37, runs);
    }
    // What one thread makes of each.
    for (Job &j : jobs) {
        Cutter whole(0, Cutter::kWhole);
        Job enc = j;
        if (enc.mode == LZW_MODE_TIFF_PREDICTOR) enc.mode = LZW_MODE_TIFF;  // mode 3 encodes as mode 2
        j.stream = Encode(enc, whole, Direct());
        Cutter whole2(0, Cutter::kWhole);
        j.decoded = Decode(j, whole2, 2, Direct(), &j.clean);
    }
    return jobs;
}

const std::vector<Job> &Jobs() {
    static const std::vector<Job> jobs = MakeJobs();
    return jobs;
}

unsigned ThreadCount() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::max(4u, std::min(hw * 2, 16u));
}

TEST(Threads, JobsAreSound) {
    // The single-threaded results the threads are held to: streams that
    // decode (at 8 bits, back to the data), nothing empty.
    for (const Job &j : Jobs()) {
        SCOPED_TRACE(j.name);
        ASSERT_FALSE(j.stream.empty());
        ASSERT_FALSE(j.decoded.empty());
        EXPECT_TRUE(j.clean);
        if (j.mode == LZW_MODE_TIFF || (j.mode == LZW_MODE_GIF && j.bitsPerSample == 8)) {
            Bytes twice = j.data;
            twice.insert(twice.end(), j.data.begin(), j.data.end());
            EXPECT_EQ(j.decoded, twice);
        }
    }
}

TEST(Threads, ManyContextsAtOnceGiveTheSingleThreadedBytes) {
    const std::vector<Job> &jobs = Jobs();
    const unsigned threads = ThreadCount();
    constexpr int kRounds = 3;
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    // failures[t] lists what thread t found wrong; read after the joins.
    std::vector<std::vector<std::string>> failures(threads);
    std::vector<unsigned long> runs(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    // Each thread walks the jobs in its own order.
                    const Job &j = jobs[(k + t * 5) % jobs.size()];
                    const uint32_t seed = 1000u * t + 17u * static_cast<uint32_t>(k) + static_cast<uint32_t>(round);
                    Job enc = j;
                    if (enc.mode == LZW_MODE_TIFF_PREDICTOR) enc.mode = LZW_MODE_TIFF;
                    Cutter c1(seed);
                    if (Encode(enc, c1, Direct()) != j.stream) failures[t].push_back(j.name + ": encoded stream differs");
                    Cutter c2(seed + 1);
                    if (Decode(j, c2, 2, Direct()) != j.decoded) failures[t].push_back(j.name + ": decoded bytes differ");
                    runs[t] += 2;
                }
            }
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    go.store(true);
    for (std::thread &th : pool) th.join();
    unsigned long total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        total += runs[t];
        for (const std::string &f : failures[t]) ADD_FAILURE() << "thread " << t << ": " << f;
    }
    EXPECT_EQ(total, static_cast<unsigned long>(threads) * kRounds * jobs.size() * 2);
}

// One context, one thread at a time: every work call of a stream comes
// from a thread of its own, the record moved there and back.
TEST(Threads, AContextPassesFromThreadToThread) {
    for (const Job &j : Jobs()) {
        SCOPED_TRACE(j.name);
        Job small = j;
        if (small.mode == LZW_MODE_TIFF_PREDICTOR) small.mode = LZW_MODE_TIFF;
        small.data.resize(std::min<std::size_t>(small.data.size(), 6000));
        Cutter whole(0, Cutter::kWhole);
        small.stream = Encode(small, whole, Direct());
        Cutter cut(3, Cutter::kSmall);  // some dozens of calls
        EXPECT_EQ(Encode(small, cut, OnFreshThread()), small.stream);

        Job dec = j;
        dec.stream = small.stream;
        Cutter whole2(0, Cutter::kWhole);
        const Bytes want = Decode(dec, whole2, 1, Direct());
        Cutter cut2(4, Cutter::kSmall);
        EXPECT_EQ(Decode(dec, cut2, 1, OnFreshThread()), want);
    }
}

}  // namespace
