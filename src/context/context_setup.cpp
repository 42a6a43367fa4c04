// Set-up and tear-down of a context: the table block (allocation, carving,
// root entries, release), the restarts, the sample-layout calls and the
// lending of buffers. All of these act on the caller's record directly.
#include <cstring>

#include "codec_internal.h"

namespace rivurov {
namespace {

void FillRoots(KelLzwRecord *r, int32_t count) {
    // Local pointers: stores through the record's own would make the
    // compiler reload them after every byte written.
    uint8_t *const suffix = r->suffix;
    uint16_t *const prefix = r->prefix;
    uint16_t *const length = r->length;
    for (int32_t i = 0; i < count; ++i) suffix[i] = static_cast<uint8_t>(i);
    for (int32_t i = 0; i < count; ++i) prefix[i] = LZW_NO_CODE;
    for (int32_t i = 0; i < count; ++i) length[i] = 1;
}

void SetCodeSpace(KelLzwRecord *r, int32_t symbolBits) {
    r->clearCode = int32_t{1} << symbolBits;
    r->eoiCode = r->clearCode + 1;
    r->initialWidth = symbolBits + 1;
    r->codeWidth = symbolBits + 1;
    r->nextCode = r->clearCode + 2;
}

// Code size of a GIF-order stream: one bit per sample still uses two.
int32_t GifSymbolBits(uint32_t bits) { return bits == 1 ? 2 : static_cast<int32_t>(bits); }

int32_t InitCommon(KelLzwRecord *r, uint8_t mode, bool encoder) {
    r->mode = mode;
    if (mode == LZW_MODE_GIF) {
        r->bitsPerSample = 8;
        r->samplesPerPixel = 0;
    }
    r->clearCode = 256;
    r->eoiCode = 257;
    r->codeWidth = 9;
    r->widthLimit = 512;
    r->nextCode = 258;
    r->initialWidth = 9;

    const BlockLayout &L = encoder ? kEncoderLayout : kDecoderLayout;
    auto *block = static_cast<uint8_t *>(LzwBlockAlloc(L.size));
    if (block == nullptr) return LZW_ERR_NO_MEMORY;

    r->prefix = reinterpret_cast<uint16_t *>(block + L.prefix);
    r->suffix = block + L.suffix;
    r->length = reinterpret_cast<uint16_t *>(block + L.length);
    r->firstChild = L.hasChildLists ? reinterpret_cast<uint16_t *>(block + L.firstChild) : nullptr;
    r->nextSibling = L.hasChildLists ? reinterpret_cast<uint16_t *>(block + L.nextSibling) : nullptr;
    r->stageStart = block + L.stage;
    r->stageRead = r->stageStart;
    r->stageWrite = r->stageStart;
    r->stageLimit = r->stageStart + kStageThreshold;
    r->work = reinterpret_cast<KelLzwRecord *>(block + L.work);
    // The byte a packed decoder would go on in, were the bit position set
    // before the first pixel: never the heap's leftovers.
    if (!encoder) *r->stageStart = 0;

    FillRoots(r, 256);
    r->prefix[256] = LZW_NO_CODE;
    r->prefix[257] = LZW_NO_CODE;
    if (encoder) {
        LzwClearLinks(r->firstChild, 256);
        LzwClearLinks(r->nextSibling, 256);
    }

    r->pixelCount = 0;
    r->rowPixels = 0;
    r->bitBuffer = 0;
    r->bitCount = encoder ? 0 : 8;
    if (encoder) {
        r->earlyChange = mode == LZW_MODE_GIF ? 0 : 1;
    } else {
        r->earlyChange = mode == LZW_MODE_GIF ? 1 : 2;
    }
    r->prevCode = LZW_NO_CODE;
    r->state = 1;
    return LZW_OK;
}

void RestartCommon(KelLzwRecord *r) {
    LzwResetTable(r);
    r->bitBuffer = 0;
    r->prevCode = LZW_NO_CODE;
    r->state = 1;
}

}  // namespace

void LzwReleaseBlock(KelLzwRecord *r) {
    if (r->prefix != nullptr) LzwBlockFree(r->prefix);
    r->stageStart = nullptr;
    r->prefix = nullptr;
    r->suffix = nullptr;
    r->length = nullptr;
    r->firstChild = nullptr;
    r->nextSibling = nullptr;
}

}  // namespace rivurov

using namespace rivurov;

extern "C" {

int32_t RIVUROV_CALL KelLzwDecodeInit(KelLzwRecord *rec, uint8_t mode) {
    return InitCommon(rec, mode, false);
}

int32_t RIVUROV_CALL KelLzwEncodeInit(KelLzwRecord *rec, uint8_t mode) {
    return InitCommon(rec, mode, true);
}

int32_t RIVUROV_CALL KelLzwDecodeInitNoMalloc(KelLzwRecord *rec) {
    RestartCommon(rec);
    rec->bitCount = 8;
    rec->earlyChange = rec->mode == LZW_MODE_GIF ? 1 : 2;
    // The bit position stays, and with it a partly filled packed byte: it
    // moves to stageStart, as a delivery that empties the staging buffer
    // moves it, so that the next stream goes on in that byte and not in
    // whatever the staging buffer held there.
    const auto at = reinterpret_cast<uintptr_t>(rec->stageWrite);
    const auto start = reinterpret_cast<uintptr_t>(rec->stageStart);
    if (rec->stageStart != nullptr && at > start && at < start + kStageBytes) *rec->stageStart = *rec->stageWrite;
    rec->stageRead = rec->stageStart;
    rec->stageWrite = rec->stageStart;
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwEncodeInitNoMalloc(KelLzwRecord *rec) {
    RestartCommon(rec);
    rec->bitCount = 0;
    rec->earlyChange = rec->mode == LZW_MODE_GIF ? 0 : 1;
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwDecodeDone(KelLzwRecord *rec) {
    LzwReleaseBlock(rec);
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwDecodeSetBitsPerSample(KelLzwRecord *rec, uint32_t bits) {
    if (rec->mode != LZW_MODE_GIF) {
        rec->bitsPerSample = bits;
        return LZW_OK;
    }
    if (rec->prefix == nullptr) return LZW_ERR_CODE;  // no live block: ended by Done
    rec->bitsPerSample = bits;
    // A depth with no GIF-order decoder is kept (KelLzwDecode then does
    // nothing) but sets up no code space: its roots would not fit the tables.
    if (!LzwGifDepthSupported(bits)) return LZW_ERR_CODE;
    SetCodeSpace(rec, GifSymbolBits(bits));
    FillRoots(rec, rec->clearCode);
    if (rec->firstChild != nullptr) LzwClearLinks(rec->firstChild, rec->clearCode);
    if (rec->nextSibling != nullptr) LzwClearLinks(rec->nextSibling, rec->clearCode);
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwEncodeSetBitsPerSample(KelLzwRecord *rec, uint32_t bits) {
    if (rec->mode != LZW_MODE_GIF) return LZW_OK;
    if (rec->prefix == nullptr) return LZW_ERR_CODE;  // no live block: ended by Done
    // GIF order knows 1, 2, 4 and 8 bits per sample; any other value is
    // refused and nothing is stored.
    if (!LzwGifDepthSupported(bits)) return LZW_ERR_CODE;
    rec->bitsPerSample = bits;
    SetCodeSpace(rec, GifSymbolBits(bits));
    rec->widthLimit = int32_t{1} << rec->initialWidth;
    FillRoots(rec, rec->clearCode);
    if (rec->firstChild != nullptr) {
        LzwClearLinks(rec->firstChild, rec->clearCode);
        LzwClearLinks(rec->nextSibling, rec->clearCode);
    }
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwDecodeSetSamplesPerPixel(KelLzwRecord *rec, uint32_t samples) {
    if (rec->mode == LZW_MODE_TIFF_PREDICTOR) rec->samplesPerPixel = samples;
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwDecodeInitInputData(KelLzwRecord *rec, uint32_t size, const uint8_t *buffer) {
    if (size > kMaxBufferSize) return LZW_ERR_CODE;  // the 16-bit count could not hold it
    LzwResetTable(rec);
    rec->inStart = buffer;
    rec->inNext = buffer;
    rec->inLeft = static_cast<uint16_t>(size);
    rec->inEnd = buffer + size;
    return LZW_OK;
}

int32_t RIVUROV_CALL KelLzwDecodeInitOutputData(KelLzwRecord *rec, uint32_t size, uint8_t *buffer) {
    if (size > kMaxBufferSize) return LZW_ERR_CODE;  // the 16-bit count could not hold it
    rec->outStart = buffer;
    rec->outNext = buffer;
    rec->outEnd = buffer + size;
    rec->outLeft = static_cast<uint16_t>(size);
    return LZW_OK;
}

}  // extern "C"

// The encode family shares three calls with the decode family. ELF builds
// export the encode names as aliases of the same functions; a Windows DLL
// gets them from its module-definition file; anything else forwards.
#if defined(_WIN32) && defined(RIVUROV_BUILDING_DLL)
// Aliased in rivurov.def.
#elif defined(__ELF__)
extern "C" {
int32_t RIVUROV_CALL KelLzwEncodeSetSamplesPerPixel(KelLzwRecord *, uint32_t)
    __attribute__((alias("KelLzwDecodeSetSamplesPerPixel")));
int32_t RIVUROV_CALL KelLzwEncodeInitInputData(KelLzwRecord *, uint32_t, const uint8_t *)
    __attribute__((alias("KelLzwDecodeInitInputData")));
int32_t RIVUROV_CALL KelLzwEncodeInitOutputData(KelLzwRecord *, uint32_t, uint8_t *)
    __attribute__((alias("KelLzwDecodeInitOutputData")));
}
#else
extern "C" {
int32_t RIVUROV_CALL KelLzwEncodeSetSamplesPerPixel(KelLzwRecord *rec, uint32_t samples) {
    return KelLzwDecodeSetSamplesPerPixel(rec, samples);
}
int32_t RIVUROV_CALL KelLzwEncodeInitInputData(KelLzwRecord *rec, uint32_t size, const uint8_t *buffer) {
    return KelLzwDecodeInitInputData(rec, size, buffer);
}
int32_t RIVUROV_CALL KelLzwEncodeInitOutputData(KelLzwRecord *rec, uint32_t size, uint8_t *buffer) {
    return KelLzwDecodeInitOutputData(rec, size, buffer);
}
}
#endif
