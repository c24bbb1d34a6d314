// Image files held in memory decoded into what a PDF image needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PageImage {
    int32_t width = 0, height = 0;
    double dpiX = 200, dpiY = 200;
    bool rgb = false;        // else grey
    int bits = 8;            // 1 or 8 per component
    bool invert = false;     // 1 bit: a set bit is black
    bool jpeg = false;       // data is the JPEG file, passed through
    std::string data;        // else rows top first, packed
};

// 0 decoded; else a reason in `why`.  page counts from 1 (TIFF only).
bool DecodeImageFile(const uint8_t *bytes, size_t size, int page, PageImage &out, std::string &why);
