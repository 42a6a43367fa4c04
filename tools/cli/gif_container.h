// A small reader of the GIF container: the images of a file with their
// LZW minimum code size and their data sub-blocks joined into one bare
// code stream (by rivurov::GifUnblocker). It looks at nothing else
// (extensions are skipped).
#ifndef RIVUROV_CLI_GIF_CONTAINER_H
#define RIVUROV_CLI_GIF_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rivurov_cli {

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int table_bits = 0;     // size of the colour table in force: 2^table_bits entries (0: none)
    int min_code_size = 0;  // the byte before the data sub-blocks
    std::vector<uint8_t> lzw;
    std::size_t offset = 0;  // of the image descriptor in the file
};

struct GifContainer {
    int screen_width = 0, screen_height = 0;
    std::vector<GifFrame> frames;
    // Set when the structure is damaged (frames read before the damage are
    // kept), or when the file is not a GIF file at all (not_gif).
    std::string damage;
    bool not_gif = false;
};

GifContainer ReadGifContainer(const std::vector<uint8_t> &file);

}  // namespace rivurov_cli

#endif
