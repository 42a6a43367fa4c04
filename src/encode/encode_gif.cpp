// The GIF-order encode workers (mode 1): the TIFF-order machine with codes
// written least significant bit first, over whole bytes or packed samples.
#include "code_writer_lsb.h"
#include "encoder_machine.h"

namespace rivurov {

int32_t LzwEncodeGif8(KelLzwRecord *w) { return LzwEncodeRun<LzwWriteCodeLsb, ByteSymbols>(w); }

int32_t LzwEncodeGifPacked(KelLzwRecord *w) { return LzwEncodeRun<LzwWriteCodeLsb, PackedSymbols>(w); }

}  // namespace rivurov
