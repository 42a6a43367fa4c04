// The installed C++ header, used as a program would: a GIF-order and a
// TIFF-order round trip through the one-shot calls.
#include <rivurov.hpp>

#include <cstdio>
#include <vector>

int main() {
    std::vector<uint8_t> data(10000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    for (const rivurov::Format &f : {rivurov::Format::tiff(), rivurov::Format::gif(8, 0)}) {
        const std::vector<uint8_t> lzw = rivurov::encode(data, f);
        if (rivurov::decode(lzw, f, data.size()) != data) {
            std::puts("round trip differs");
            return 1;
        }
    }
    std::puts("rivurov.hpp: round trips ok");
    return 0;
}
