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

bool LzwHasPartialByte(const KelLzwRecord *r) {
    if (r->mode != LZW_MODE_GIF) return false;
    switch (r->bitsPerSample) {
    case 4: return LzwPackString4::State(r).bitPos != 0;
    case 2: return LzwPackString2::State(r).bitPos != 0;
    case 1: return LzwPackString1::State(r).bitPos != 0;
    default: return false;
    }
}

// The flush's padding of a partly filled packed byte, by depth.
bool LzwPadPartialByte(KelLzwRecord *w) {
    auto pad = [w](auto stage) {
        using Stage = decltype(stage);
        typename Stage::State st(w);
        if (!Stage::HasPartialByte(st)) return false;
        Stage::Pad(st, w->stageWrite);
        st.StoreTo(w);
        return true;
    };
    if (w->mode != LZW_MODE_GIF) return false;
    switch (w->bitsPerSample) {
    case 4: return pad(LzwPackString4{});
    case 2: return pad(LzwPackString2{});
    case 1: return pad(LzwPackString1{});
    default: return false;
    }
}

}  // namespace rivurov
