// Pieces of the head model shared by the signal and waveform code.
#ifndef QX_MICR_SIGNAL_H
#define QX_MICR_SIGNAL_H

#include "MicrSynth.h"

namespace qxmicr::detail {

// A step of ink amount (in full-height columns) at x inch.
struct InkEdge {
    double x;
    double delta;
};

// Gap width of a head, as the sigma of its pulse.
double HeadSigmaInch(MicrFont head);
// The ink edges of a codeline, sorted and merged.
std::vector<InkEdge> CodelineEdges(MicrFont font, std::string_view text, const std::vector<double> &cellOffset,
                                   const std::vector<double> &inkFactor);
// Sum of the edges' pulses at each position (in full-edge units).
void HeadResponse(const std::vector<InkEdge> &edges, double sigma, const double *x, size_t count, double *out);

}  // namespace qxmicr::detail

#endif
