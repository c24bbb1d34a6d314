// Our readers bound by name, as the kit binds them, and called through
// their C exports on a whole page.
#pragma once

#include "QxWin.h"
#include "SuitePages.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace suite {

// Holds the three reader libraries for as long as the object lives. Check ready() before read(),
// which calls the bound functions without testing them.
class OurReaders {
public:
    explicit OurReaders(const std::string &binDir)
    {
        // A library or export that cannot be found leaves its pointer null, and ready() then
        // returns false.
        qr_ = LoadLibraryA((binDir + "/DvkQRCode.DLL").c_str());
        dm_ = LoadLibraryA((binDir + "/DvkDataMatrix.DLL").c_str());
        bar_ = LoadLibraryA((binDir + "/Stripex.DLL").c_str());
        if (qr_)
            qrDecode_ = reinterpret_cast<Decode2D>(GetProcAddress(qr_, "QRCODE_Decode"));
        if (dm_)
            dmDecode_ = reinterpret_cast<Decode2D>(GetProcAddress(dm_, "DATAMATRIX_Decode"));
        if (bar_)
            barDecode_ = reinterpret_cast<Decode1D>(GetProcAddress(bar_, "BAR_DecodeImage"));
    }
    ~OurReaders()
    {
        for (HMODULE m : {qr_, dm_, bar_})
            if (m)
                FreeLibrary(m);
    }
    bool ready() const { return qrDecode_ && dmDecode_ && barDecode_; }

    // The texts read off the page for its kind.
    std::vector<std::string> read(const Page &p, const std::vector<uint8_t> &dib) const
    {
        std::vector<char> text(8192, '\0');
        // A variant folder is read like its base kind: "qr-sweep" becomes "qr". Without a dash the
        // whole name is kept.
        const std::string kind = p.kind.substr(0, p.kind.find('-'));
        if (kind == "qr" || kind == "dm") {
            int capacity = int(text.size());
            const int rc = (kind == "qr" ? qrDecode_ : dmDecode_)(dib.data(), 0, 0, 0, 0, 0, &capacity, text.data());
            // For "dm" a return of 1 also counts as a result; any other non-zero code gives an
            // empty list.
            return rc == 0 || (kind == "dm" && rc == 1) ? splitList(text.data(), text.size())
                                                         : std::vector<std::string>{};
        }
        // A kind not named here falls through to 54.
        const int type = kind == "i25" ? 50 : kind == "c39" ? 51 : kind == "c128" ? 52 : kind == "ean13" ? 53 : 54;
        int direction = 0;
        const int rc = barDecode_(dib.data(), 0, 0, 0, 0, 0, type, int(text.size()), text.data(), &direction);
        return rc == 0 ? splitList(text.data(), text.size()) : std::vector<std::string>{};
    }

private:
    using Decode2D = int (*)(const void *, int, int, int, int, int, int *, char *);
    using Decode1D = int (*)(const void *, int, int, int, int, int, int, int, char *, int *);
    HMODULE qr_ = nullptr, dm_ = nullptr, bar_ = nullptr;
    Decode2D qrDecode_ = nullptr, dmDecode_ = nullptr;
    Decode1D barDecode_ = nullptr;
};

}  // namespace suite
