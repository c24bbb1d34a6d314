// QX170 shading tables: per sensor position an offset (7 bits) and a gain
// (9 bits), read from the unit at open for the builders that shade on the
// host.
#include <cstdio>
#include <cstring>
#include <string>

#include "Qx170Front.h"
#include "Qx170Link.h"
#include "services/QxStartup.h"

namespace {

// Each table is 1296 entries of two bytes, low byte first, 2592 bytes in all.
constexpr uint32_t kTableBytes = 2 * 1296;

// A file that cannot be opened is skipped silently, so the dumps never affect the reply.
void Dump(const char *name, const void *data, size_t bytes) {
    std::string path = std::string(QxLibraryFolder()) + "DvkTraceImagesUV/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, bytes, f);
        std::fclose(f);
    }
}

} // namespace

ShadingTables_Qx170 &Qx170Shading() {
    static ShadingTables_Qx170 tables;
    return tables;
}

void ClearShadingTables_Qx170() { std::memset(&Qx170Shading(), 0, sizeof(ShadingTables_Qx170)); }

// Reads each table in two steps, its length and then its entries, and unpacks it into its slot. A
// slot whose read fails keeps its earlier contents, and only a wrong size changes the answer, to
// -22; a failed exchange still leaves 0.
int32_t ReadCompensationTables_Qx170(uint16_t handle) {
    static const struct {
        uint8_t side, table;
        int slot;
        const char *offsetFile, *gainFile;
    } kTables[] = {
        {'F', 0, kQx170ShadeFront, "SottrattoreFronte.bin", "MoltiplicatoreFronte.bin"},
        {'B', 0, kQx170ShadeRear, nullptr, nullptr},
        {'F', 4, kQx170ShadeUVL, "SottrattoreFronteUVL.bin", "MoltiplicatoreFronteUVL.bin"},
        {'F', 5, kQx170ShadeUVH, "SottrattoreFronteUVH.bin", "MoltiplicatoreFronteUVH.bin"},
    };
    ShadingTables_Qx170 &t = Qx170Shading();
    int32_t answer = 0;
    for (const auto &k : kTables) {
        uint8_t lengthBytes[4] = {};
        uint8_t entries[kTableBytes] = {};
        bool ok = USB_ReadScannerData_Qx170(handle, k.side, k.table, 0, 4, lengthBytes) == 0;
        const uint32_t n = lengthBytes[0] | (lengthBytes[1] << 8) | (lengthBytes[2] << 16) |
                           (static_cast<uint32_t>(lengthBytes[3]) << 24);
        // A table of another size does not fit the sensor: keep the old one
        // and say so.
        if (ok && n != kTableBytes) {
            Qx170Trace("ReadCompensationTables_Qx170 - table %c%d of %u bytes refused", k.side, k.table, n);
            answer = -22;
            ok = false;
        }
        // The entries are requested only after the length has matched, so n cannot exceed the
        // buffer.
        ok = ok && USB_ReadScannerData_Qx170(handle, k.side, k.table, 1, n, entries) == 0;
        if (!ok) {
            if (k.slot == kQx170ShadeUVH)
                break;
            continue;
        }
        uint16_t offsets[1296];
        for (int i = 0; i < 1296; ++i) {
            const uint16_t e = static_cast<uint16_t>(entries[2 * i] | (entries[2 * i + 1] << 8));
            // The gain is the upper nine bits and the offset the lower seven: 0x4403 gives gain
            // 136 and offset 3.
            t.gain[k.slot][i] = static_cast<uint16_t>(e >> 7);
            // Only the UVH table has UVADValue added. The sum can pass 255, so the stored byte is
            // capped there, while the dump keeps the uncapped 16-bit value.
            const int off = (e & 0x7F) + (k.slot == kQx170ShadeUVH ? Qx170().UVADValue : 0);
            t.offset[k.slot][i] = static_cast<uint8_t>(off > 255 ? 255 : off);
            offsets[i] = static_cast<uint16_t>(off);
        }
        if (k.offsetFile != nullptr) {
            Dump(k.offsetFile, offsets, sizeof offsets);
            Dump(k.gainFile, t.gain[k.slot], sizeof t.gain[k.slot]);
        }
    }
    return answer;
}
