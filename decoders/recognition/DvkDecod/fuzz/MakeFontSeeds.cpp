// The font fuzzer's seeds from a real font file: the same font with one
// template left, in its first class, and every other class kept with no
// template (about ten kilobytes, where the kit's files are megabytes: the
// fuzzer mutates and runs small inputs many times faster), as a whole file
// and as its plain body.
// Usage: MakeFontSeeds FONTFILE OUTDIR
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "DvkFont.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: MakeFontSeeds FONTFILE OUTDIR\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto font = dvk::ParseFontFile(file.data(), file.size());
    if (!font) {
        std::cerr << argv[1] << ": not a font\n";
        return 1;
    }
    dvk::ClassifierTable &t = font->classifier;
    std::vector<dvk::ClassTemplates> classes(t.blocks.size());
    // blocks[0] is the last class.
    for (size_t k = 0; k < t.blocks.size(); ++k) {
        const dvk::ClassifierTable::Block &b = t.blocks[t.blocks.size() - 1 - k];
        classes[k].code = b.code;
        if (b.templateCount == 0 || k > 0) continue;
        std::vector<int16_t> scores(t.TemplateSize());
        for (size_t i = 0; i < scores.size(); ++i) scores[i] = int16_t(t.Score(b.first + i));
        classes[k].templates.push_back(std::move(scores));
    }
    // The reads of the one template kept, where the font has them.
    if (!font->templateReads.empty() && !t.blocks.empty() && t.blocks.back().templateCount > 0)
        font->templateReads = {font->templateReads[t.blocks.back().firstTemplate]};
    else
        font->templateReads.clear();
    dvk::ClassifierTable small;
    small.frameBits = t.frameBits, small.frameRows = t.frameRows, small.tupleBits = t.tupleBits;
    small.featureCount = t.featureCount, small.tupleValues = t.tupleValues, small.tuplesPerRow = t.tuplesPerRow;
    if (!dvk::BuildClassifierTable(small, classes)) {
        std::cerr << "the table did not build\n";
        return 1;
    }
    t = std::move(small);
    const std::string out = argv[2], id(1, font->id);
    const std::vector<uint8_t> body = dvk::FontBodyBytes(*font), whole = dvk::FontFileFromBody(body);
    std::ofstream(out + "/font" + id + "_file.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(whole.data()), std::streamsize(whole.size()));
    std::ofstream(out + "/font" + id + "_body.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(body.data()), std::streamsize(body.size()));
    std::cout << "font " << id << ": file " << whole.size() << " bytes, body " << body.size() << " bytes\n";
    return 0;
}
