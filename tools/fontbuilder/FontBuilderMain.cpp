// QxFontBuilder FOLDER: writes the recogniser's font files into FOLDER.
#include <cstdio>
#include <string>

#include "FontBuilder.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string error;
    if (fontbuilder::WriteFonts(argv[1], error) != 0) {
        std::fprintf(stderr, "QxFontBuilder: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
