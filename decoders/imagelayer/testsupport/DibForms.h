// A bottom-up packed DIB in the other forms callers hand in: rows stored
// top-down (negative biHeight), a colour table cut to biClrUsed entries, a
// header at an odd address.  Each form lives in a heap block of exactly its
// own size, so a read past its end is caught by the address checker.
#pragma once

#include "QxWinTypes.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace dibforms {

enum : int { TopDown = 1, ShortTable = 2, OddAddress = 4 };

class Form {
public:
    // `entries`: biClrUsed of the short-table form (the first entries of
    // the table are kept; a 24- or 32-bit DIB gets that many blank ones).
    Form(const std::vector<uint8_t> &bottomUp, int flags, uint32_t entries) : flags_(flags)
    {
        BITMAPINFOHEADER h;
        memcpy(&h, bottomUp.data(), sizeof h);
        const size_t full = h.biBitCount <= 8 ? size_t(1) << h.biBitCount : 0;
        const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
        const size_t height = size_t(h.biHeight);
        const size_t table = (flags & ShortTable) ? entries : full;
        const size_t rowsAt = sizeof h + table * sizeof(RGBQUAD);
        offset_ = (flags & OddAddress) ? 1 : 0;
        size_ = rowsAt + stride * height;
        block_.reset(new uint8_t[offset_ + size_]);
        uint8_t *out = block_.get() + offset_;
        memset(out, 0, size_);
        if (flags & TopDown)
            h.biHeight = -h.biHeight;
        h.biClrUsed = (flags & ShortTable) ? entries : 0;
        memcpy(out, &h, sizeof h);
        memcpy(out + sizeof h, bottomUp.data() + sizeof h, std::min(table, full) * sizeof(RGBQUAD));
        const uint8_t *rows = bottomUp.data() + sizeof h + full * sizeof(RGBQUAD);
        for (size_t y = 0; y < height; ++y) {
            const size_t from = (flags & TopDown) ? height - 1 - y : y;
            memcpy(out + rowsAt + y * stride, rows + from * stride, stride);
        }
    }
    const void *dib() const { return block_.get() + offset_; }
    size_t size() const { return size_; }
    int flags() const { return flags_; }
    std::string name() const
    {
        if (!flags_)
            return "bottom-up";
        std::string n;
        if (flags_ & TopDown)
            n += "top-down ";
        if (flags_ & ShortTable)
            n += "short-table ";
        if (flags_ & OddAddress)
            n += "odd-address ";
        n.pop_back();
        return n;
    }

private:
    std::unique_ptr<uint8_t[]> block_;
    size_t offset_ = 0, size_ = 0;
    int flags_ = 0;
};

// Every combination of the three, the plain form first.
inline std::vector<std::unique_ptr<Form>> everyForm(const std::vector<uint8_t> &bottomUp, uint32_t entries)
{
    std::vector<std::unique_ptr<Form>> forms;
    for (int flags = 0; flags < 8; ++flags)
        forms.push_back(std::make_unique<Form>(bottomUp, flags, entries));
    return forms;
}

}  // namespace dibforms
