// One PDF417 read of a packed DIB, shared by both reader libraries.
#pragma once

#include <cstdint>
#include <string>

struct Pdf417Read {
    int32_t reply = 0;
    int level = 0;
    std::string bytes;
};

Pdf417Read ReadPdf417(const void *dib);
