// The GIF-order encode workers (mode 1): the TIFF-order machine with codes
// written least significant bit first, over whole bytes or packed samples.
#include <algorithm>

#include "code_writer_lsb.h"
#include "encoder_machine.h"

namespace rivurov {

int32_t LzwEncodeGif8(KelLzwRecord *w) { return LzwEncodeRun<LzwWriteCodeLsb, ByteSymbols>(w); }

int32_t LzwEncodeGifPacked(KelLzwRecord *w) { return LzwEncodeRun<LzwWriteCodeLsb, PackedSymbols>(w); }

// Code sizes 3, 5, 6 and 7: one sample per byte, each below the clear code.
// The 8-bit worker is lent the input in windows that end before the first
// byte of 2^bitsPerSample or more; once it has taken everything up to such
// a byte, the call refuses it (LZW_ERR_CODE) and leaves inNext on it, with
// inLeft counting it and everything after it, so that the record is the one
// an input ending just before it would have left. The first window is about
// what the output can take (16 input bytes for each byte of room, at least
// 256), and each further one twice the one before, so that a small output
// buffer does not make every call look at the whole input.
int32_t LzwEncodeGifNarrow(KelLzwRecord *w) {
    const uint32_t limit = uint32_t{1} << w->bitsPerSample;
    uint32_t window = std::max<uint32_t>(256, uint32_t{w->outLeft} * 16);
    uint32_t rest = w->inLeft;  // bytes after the lent ones
    w->inLeft = 0;
    for (;; window *= 2) {
        const uint8_t *const from = w->inNext + w->inLeft;
        const uint32_t n = std::min(rest, window);
        uint32_t good = 0;
        while (good < n && from[good] < limit) ++good;
        const bool refused = good < n;
        w->inLeft = static_cast<uint16_t>(w->inLeft + good);
        rest -= good;
        const int32_t r = LzwEncodeGif8(w);
        if (r != LZW_NEED_INPUT || rest == 0) {
            w->inLeft = static_cast<uint16_t>(w->inLeft + rest);
            return r;
        }
        if (refused) {
            w->inLeft = static_cast<uint16_t>(rest);
            return LZW_ERR_CODE;
        }
    }
}

}  // namespace rivurov
