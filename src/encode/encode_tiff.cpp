// The TIFF-order encode worker (every mode but GIF order).
#include "code_writer_msb.h"
#include "encoder_machine.h"

namespace rivurov {

int32_t LzwEncodeTiff(KelLzwRecord *w) { return LzwEncodeRun<LzwWriteCodeMsb, ByteSymbols>(w); }

}  // namespace rivurov
