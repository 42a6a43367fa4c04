/*
 * Walks the blocks of a GIF file held in memory and returns its images, each with its geometry,
 * code size and joined LZW data. The signature and screen descriptor come first, then the global
 * colour table is stepped over, and one loop takes extensions and images until the trailer or
 * damage ends it. A single position, `pos`, runs through all these steps and is checked against
 * the file size before bytes are read at it. Damage is written into the result, next to the images
 * found before it.
 */
#include "gif_container.h"

#include <algorithm>

#include "rivurov.hpp"

namespace rivurov_cli {

GifContainer ReadGifContainer(const std::vector<uint8_t> &f) {
    GifContainer g;
    const std::size_t n = f.size();
    // Does no range check, so the caller must have made sure of both bytes. The low byte comes
    // first: 0x40 0x01 gives 320.
    auto le16 = [&](std::size_t at) { return static_cast<int>(f[at] | (f[at + 1] << 8)); };
    // Returns a copy of `g` as it stands, so a frame that is to be kept must be pushed before this
    // is called.
    auto fail = [&](std::size_t at, const std::string &what) {
        g.damage = what + " at byte " + std::to_string(at);
        return g;
    };
    // 13 bytes are the 6 of the signature and the 7 of the screen descriptor, enough for every
    // fixed offset read below.
    if (n < 13 || f[0] != 'G' || f[1] != 'I' || f[2] != 'F' || f[3] != '8' || (f[4] != '7' && f[4] != '9') ||
        f[5] != 'a') {
        g.not_gif = true;
        g.damage = "not a GIF file (no GIF87a or GIF89a signature)";
        return g;
    }
    g.screen_width = le16(6);
    g.screen_height = le16(8);
    std::size_t pos = 13;
    int global_bits = 0;
    if (f[10] & 0x80) {
        global_bits = (f[10] & 7) + 1;
        // Three bytes for each of 2^bits entries: low bits 7 give 8 bits and 3 << 8 = 768 bytes.
        pos += 3u << global_bits;
        if (pos > n) return fail(13, "global colour table cut off");
    }
    // Past the sub-blocks from `p` and their terminator.
    auto skip_blocks = [&](std::size_t &p) {
        for (;;) {
            if (p >= n) return false;
            const std::size_t len = f[p++];
            if (len == 0) return true;
            // p is at most n here, so n - p cannot wrap.
            if (len > n - p) return false;
            p += len;
        }
    };
    for (;;) {
        if (pos >= n) return fail(pos, "file ends without its trailer");
        const std::size_t at = pos;
        const uint8_t kind = f[pos++];
        if (kind == 0x3B) return g;
        if (kind == 0x21) {
            if (pos >= n) return fail(at, "extension cut off");
            ++pos;  // label
            if (!skip_blocks(pos)) return fail(at, "extension cut off");
            continue;
        }
        if (kind != 0x2C) return fail(at, "unknown block type " + std::to_string(kind));
        if (pos + 9 > n) return fail(at, "image descriptor cut off");
        GifFrame fr;
        fr.offset = at;
        fr.left = le16(pos);
        fr.top = le16(pos + 2);
        fr.width = le16(pos + 4);
        fr.height = le16(pos + 6);
        const uint8_t packed = f[pos + 8];
        pos += 9;
        fr.interlaced = (packed & 0x40) != 0;
        fr.table_bits = global_bits;
        if (packed & 0x80) {
            fr.table_bits = (packed & 7) + 1;
            pos += 3u << fr.table_bits;
            if (pos > n) return fail(at, "local colour table cut off");
        }
        if (pos >= n) return fail(at, "image data cut off");
        fr.min_code_size = f[pos++];
        // The data sub-blocks to the bare stream, into a buffer that grows
        // with it (the rest of the file may be far larger than one image).
        rivurov::GifUnblocker unblocker;
        std::size_t made = 0;
        for (;;) {
            // Doubling nothing gives nothing, hence the floor: 4096, then 8192 and so on. Each
            // call thus has room to write, without which output_full would repeat forever.
            if (made == fr.lzw.size()) fr.lzw.resize(std::max<std::size_t>(4096, 2 * fr.lzw.size()));
            const rivurov::Progress p =
                unblocker.unblock(rivurov::ByteView(f).subspan(pos), rivurov::MutableByteView(fr.lzw).subspan(made));
            pos += p.consumed;
            made += p.produced;
            if (p.status != rivurov::Status::output_full) break;
        }
        fr.lzw.resize(made);
        fr.lzw.shrink_to_fit();  // many small images: memory as the file's
        if (!unblocker.finished()) {
            g.frames.push_back(std::move(fr));  // its data so far: decoding will say what it holds
            return fail(at, "image data cut off");
        }
        g.frames.push_back(std::move(fr));
    }
}

}  // namespace rivurov_cli
