#include "lumora/lumoracore.h"

namespace velor {

LumoraCore lumoracore;

namespace {

template <class... A>
bool any_allocated(const A&... arrays) {
  return (arrays.allocated() || ...);
}

}  // namespace

bool LumoraCore::reset() {
  // The status of the free-all routine only tells whether something was
  // released; every array is freed by the reassignment below, including the
  // work arrays other parts append to the struct.
  const bool released = any_allocated(
      startfrequency, endfrequency, stepfrequency, spectrumindexforfreqrange, tbflag,
      backgroundtemperaturerange, temperaturesloperange, backgroundfilennames,
      hydrogencolumndensityrange, dustbetarange, kapparange, dust_flag_range, dustfilennames,
      contphen_range, phen_flag_range, globalvlsr, redshift_range, telescopesize, telescopebmin,
      telescopebmaj, telescopebpa, interflag, datapointindexfreqrange, observationaldatalist,
      backgroundfromfile, dusttaufromfile, moleculenames, isomolecule, isomasters, isoratio,
      globalisoratioparameter, isoratioconversiontable, isonfitconversiontable,
      numbercomponentspermolecule, lumoraparameter, compmoleculeindex, geometryflag, tdflag,
      nhflag, vwidthlimits, vofflimits, kindofmolecule, lineprofilefunction, lteflag, thinflag,
      sorteddistances, conversiontablevelorlumoraparam, puredistances, distanceorderingarray,
      layermap, configlist, configindex, gausssianbeammap, columnnamespartfunc, temppartfunc,
      numentriesranges, moleculardata, moleculardataindices, lowerqnstring, upperqnstring,
      numtransfreqperobsfreq, molnamepartfunc, lgq, emsabsfunc, intcompfilename,
      taucompfilename);
  *this = LumoraCore{};
  return released;
}

}  // namespace velor
