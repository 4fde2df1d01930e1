// The two factors of a line's optical depth at one frequency: the line-centre
// optical depth of a transition of one component, and the normalised line
// shape of that component.
#pragma once

#include "lumora/spectrum/spectrum_common.h"

namespace velor {

// Width parameters of a normalised Gaussian, formed once and reused for every
// frequency at which the same line is evaluated.
struct GaussianShape {
  double two_s2 = 0.0;  // 2 s^2 (MHz^2), s the standard deviation
  double norm = 0.0;    // 1 / (s sqrt(2 pi))
};

inline GaussianShape gaussian_shape(double fwhm) {
  const double s = fwhm / kFwhmToSigma;
  return GaussianShape{2.0 * (s * s), 1.0 / (s * kSqrtTwoPi)};
}

// The Gaussian at distance dx from its centre, per Hz (the factor 1e-6 turns
// the density per MHz into one per Hz).
inline double gaussian_value(double dx, const GaussianShape& g) {
  return expsave_inline(-(dx * dx) / g.two_s2) * g.norm * 1e-6;
}

// Normalised Gaussian of full width at half maximum `fwhm` centred on x0.
inline double gaussianfunction(double x, double x0, double fwhm) {
  return gaussian_value(x - x0, gaussian_shape(fwhm));
}

// Line centre nu0 shifted by the component offset and the range velocity.
inline double shifted_centre(double voff, double vlsr, double nu0) {
  return (1.0 - (voff + vlsr) / kSpeedOfLight) * nu0;
}

// Full width at half maximum (MHz) of a line of `width` at the shifted centre:
// a non-negative width is a velocity width, a negative one (or one that is not
// a number) a full width in MHz. A velocity width below the set-up's floor
// (zero in particular, which would divide by zero) counts as the floor.
inline double line_fwhm(double width, double centre) {
  if (width >= 0.0) return (width < kMinLineWidth ? kMinLineWidth : width) / kSpeedOfLight * centre;
  return std::fabs(width);
}

// Line shape of component c in range r at nu for a transition of rest
// frequency nu0: the Gaussian when the component's profile function is 1,
// otherwise 1 (no frequency dependence).
double lineprofile(int r, int c, double nu, double nu0, double voff, double width);

// Line-centre optical depth of transition t (a row of moleculardata) for
// component c, with partition function q of the transition's molecule, the
// isotopologue ratio, temperature t_kin and column density n. With isotopologue
// ratios in use, n is scaled by the ratio in place, so callers pass a copy. The
// same value serves the emission and the absorption sum.
double computecentralopticaldepthlte(int c, int t, double q, double ratio, double t_kin, double& n);

}  // namespace velor
