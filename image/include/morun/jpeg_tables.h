// A check every JPEG reader of ours makes before stb_image sees the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Whether every Huffman table of the JPEG file holds at most 256 codes, as the
// format allows. The stb_image of Debian 12 builds a table before it checks
// that and writes past its arrays (found by the texture fuzzer), so a file
// that fails this must be refused first. A table cut short by the end of the
// file counts what is there (the decoder reads zeros past the end).
inline bool jpegHuffmanTablesFit(const uint8_t* file, size_t size) {
    size_t at = 2;
    while (at + 4 <= size) {
        const int marker = file[at + 1];
        if (file[at] != 0xff || marker == 0xff) {  // scan data, or fill bytes
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += 2;  // a stuffed byte or a marker without a length
            continue;
        }
        if (marker == 0xd9) break;
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        if (marker == 0xc4) {
            const size_t end = std::min(at + 2 + length, size);
            for (size_t p = at + 4; p < end;) {
                size_t codes = 0;
                for (size_t i = p + 1; i <= p + 16 && i < size; ++i) codes += file[i];
                if (codes > 256) return false;
                p += 17 + codes;
            }
        }
        at += 2 + length;
    }
    return true;
}
