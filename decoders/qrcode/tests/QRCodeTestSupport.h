// Shared by the QR reader's tests: the support libraries bound from the
// build's bin folder, symbols made by qrencode and zint, and matrices.
#pragma once

#include "QRCodeReader.h"
#include "SymbolFixtures.h"

#include <string>

namespace qrtest {

// Binds DvkRS and DvkBarcodeLocate into the module state (once).
void useSupportLibraries();
std::string binDir();

// zint --dump of a QR symbol with its level (1 L .. 4 H), version (0 any)
// and mask (-1 any); extra arguments go before the data.
std::string zintQR(const std::string &text, int level, int version, int mask, qxfix::Matrix &m,
                   const std::vector<std::string> &extra = {});

// qrencode's matrix of exactly the version asked for, margins cut off.
std::string qrencode(const std::string &text, char level, int version, qxfix::Matrix &m,
                     const std::vector<std::string> &extra = {});

// A module matrix (1 light) from a printed one.
QRCode::Bitmap toBitmap(const qxfix::Matrix &m);
// The text of a symbol matrix through the symbol model and data decoding.
std::string decodeMatrix(const qxfix::Matrix &m, int *corrected = nullptr);

}  // namespace qrtest
