// QxFontBuilder FOLDER [LETTERS]: writes the recogniser's font files into
// FOLDER, all seven or only those LETTERS names (while trying a training).
#include <cstdio>
#include <string>

#include "FontBuilder.h"

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [LETTERS]\n", argv[0]);
        return 2;
    }
    std::string error;
    if (fontbuilder::WriteFonts(argv[1], error, argc == 3 ? argv[2] : "") != 0) {
        std::fprintf(stderr, "QxFontBuilder: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
