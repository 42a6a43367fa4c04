// The GIF-order decode workers: 8-bit symbols staged one byte each, and
// 4-, 2- and 1-bit pixels packed several to a byte. Decoded bytes stay
// staged across returns for input; they are delivered in batches, at the
// end code, after an invalid code, or by the flush.
#include "code_reader_lsb.h"
#include "decoder_machine.h"
#include "pixel_packer.h"

namespace rivurov {

int32_t LzwDecodeGif8(KelLzwRecord *w) { return LzwDecodeRun<LzwReadCodeLsb, PlainStage, false>(w); }
int32_t LzwDecodeGif4(KelLzwRecord *w) { return LzwDecodeRun<LzwReadCodeLsb, LzwPackString4, false>(w); }
int32_t LzwDecodeGif2(KelLzwRecord *w) { return LzwDecodeRun<LzwReadCodeLsb, LzwPackString2, false>(w); }
int32_t LzwDecodeGif1(KelLzwRecord *w) { return LzwDecodeRun<LzwReadCodeLsb, LzwPackString1, false>(w); }

namespace {

// Run f with the packer of the record's depth (mode 1 at 4, 2 or 1 bits);
// false for every other record.
template <class F>
bool WithPackedStage(const KelLzwRecord *r, F f) {
    if (r->mode != LZW_MODE_GIF) return false;
    switch (r->bitsPerSample) {
    case 4: return f(LzwPackString4{});
    case 2: return f(LzwPackString2{});
    case 1: return f(LzwPackString1{});
    default: return false;
    }
}

}  // namespace

bool LzwHasPartialByte(const KelLzwRecord *r) {
    return WithPackedStage(r, [r](auto stage) {
        using Stage = decltype(stage);
        return Stage::HasPartialByte(typename Stage::State(r));
    });
}

// The flush's padding of a partly filled packed byte.
bool LzwPadPartialByte(KelLzwRecord *w) {
    return WithPackedStage(w, [w](auto stage) {
        using Stage = decltype(stage);
        typename Stage::State st(w);
        if (!Stage::HasPartialByte(st)) return false;
        Stage::Pad(st, w->stageWrite);
        st.StoreTo(w);
        return true;
    });
}

}  // namespace rivurov
