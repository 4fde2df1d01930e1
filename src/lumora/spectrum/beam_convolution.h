// Gaussian telescope beam and FFT convolution of the sub-beam pixel maps.
//
// The telescope sees the model sky map of a range through its beam: the model
// value of a channel is the map convolved with the normalised elliptical
// Gaussian beam and read at the map centre. The transforms are FFTW's in-place
// complex two-dimensional transforms in double precision; their plans are made
// once per map size and thread, and the beam transform once per range (it
// does not change within a run). Because the map is constant over each pixel
// configuration, the centre value of a channel is a weighted sum of the
// configurations' values, with weights from one inverse transform of the beam;
// the whole convolved map (output mode only) is transformed channel by
// channel.
#pragma once

#include "support/array.h"

namespace velor {

// Offset (in pixels, times the pixel edge for arcsec) of map index i along an
// axis of n pixels in the beam's FFT layout: 0, 1, ... up to n / 2 - 1 (at
// least index 1), then the negative offsets ending with -1.
int beam_offset(int i, int n);

// Fills lumoracore.gausssianbeammap with the real part of the forward DFT of
// the normalised beam of range r sampled on the nx by ny grid of pixel edge
// lumoracore.sizeofpixel_deg.
void computegaussianbeammap(int r, int nx, int ny);

// Convolves the map of range r with the beam, channel by channel, and keeps
// the value at the centre pixel (nx / 2, ny / 2; at least 1).
//  kind 0: the total intensity from modelpixelspectra (configuration,
//          channel): the value (capped at 1e20) goes to
//          modelfunclist(first point + channel - 1) when `store` is set and
//          its residual into chi2; in output mode the whole convolved map also
//          goes to lumoracore.inttotalsubbeam.
//  kind +c / -c: the intensity / optical depth of component c in isotopologue
//          slot `slot` from the per-configuration output arrays, into
//          intpercomparray / taupercomparray.
// Pixels that no configuration covers carry the range's background continuum.
void convolvemodelmap(double& chi2, Array<double, 1>& modelfunclist, int kind, int r, int nch, int nx, int ny,
                      bool store, int slot, int numberconfig, const Array<double, 2>& modelpixelspectra);

}  // namespace velor
