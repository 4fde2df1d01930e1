/*
 * Evaluates the two factors of a line's optical depth at one frequency: a Gaussian shape around
 * the Doppler-shifted centre, and a line-centre optical depth from one row of the molecular data
 * table, by one formula for molecules and another for recombination lines.
 */
#include "lumora/spectrum/line_profiles.h"

#include <cmath>

#include "lumora/lumoracore.h"

namespace velor {

double lineprofile(int r, int c, double nu, double nu0, double voff, double width) {
  if (lumoracore.lineprofilefunction(c) != 1) return 1.0;
  const double centre = shifted_centre(voff, lumoracore.globalvlsr(r), nu0);
  return gaussianfunction(nu, centre, line_fwhm(width, centre));
}

namespace {

double molecule_tau(int t, double q, double t_kin, double n) {
  const auto& md = lumoracore.moleculardata;
  const double nu = md(t, 1);
  const double a = md(t, 2);
  const double e_low = md(t, 3);
  const double g_up = md(t, 4);
  // Written in the order of the formula: c^2 / (8 pi nu^2) A N g e^(-E/T)/Q
  // (1 - e^(-h nu / k T)), with 1e-8 turning c^2/nu^2 (nu in MHz) into cm^2.
  return 8.987551787368176e16 / (nu * nu * 25.132741228718345) * a * n * g_up *
         (expsave_inline(-(e_low / t_kin)) / q) *
         (1.0 - expsave_inline(-(kHOverK * nu) / t_kin)) * 1e-8;
}

double recombination_tau(int t, double t_kin, double n) {
  const auto& md = lumoracore.moleculardata;
  const double nu = md(t, 1);
  return 33.91508455234682 * n * md(t, 2) / std::pow(t_kin, 1.5) *
         expsave_inline(std::fabs(md(t, 3)) / t_kin) *
         (1.0 - expsave_inline(-(kHOverK * md(t, 5)) * nu / t_kin));
}

}  // namespace

double computecentralopticaldepthlte(int c, int t, double q, double ratio, double t_kin, double& n) {
  // The ratio is applied before the kind is tested, so the caller's copy is scaled even when the
  // result is 0.
  if (lumoracore.isoflag) n = n * ratio;
  switch (lumoracore.kindofmolecule(c)) {
    case 0:
      // A zero partition function would divide by zero in molecule_tau, so such a component gives
      // no optical depth; the same holds for a component not marked LTE.
      if (!lumoracore.lteflag(c) || q == 0.0) return 0.0;
      return molecule_tau(t, q, t_kin, n);
    case 1:
      return recombination_tau(t, t_kin, n);
    default:
      return 0.0;
  }
}

}  // namespace velor
