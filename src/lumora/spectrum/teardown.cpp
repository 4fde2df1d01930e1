#include "lumora/spectrum/teardown.h"

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"

namespace velor {

namespace {

template <class... A>
bool any_allocated(const A&... arrays) {
  return (arrays.allocated() || ...);
}

// The work arrays of the evaluation, which the module's own reset does not
// count when it reports whether it released anything.
bool evaluation_arrays_allocated() {
  const auto& lc = lumoracore;
  return any_allocated(lc.centralopticaldepth, lc.dopplershiftedtransfreq, lc.dopplershiftedtransfreqindex,
                       lc.tauemabsarray, lc.intpercomparray, lc.taupercomparray, lc.tdpercomparray,
                       lc.tauhelperarrayem, lc.tauhelperarrayabs, lc.tauhelperarray2, lc.localintarray,
                       lc.intensityperpeak, lc.previntperpeak, lc.integhelperarray1, lc.integhelperarray2);
}

}  // namespace

void lumoraparamfree(int& status) {
  // The framework modules keep their scalars: only their arrays go.
  bool released = variables.free_arrays();
  released = functioncalling.free_arrays() || released;
  released = evaluation_arrays_allocated() || released;
  released = lumoracore.reset() || released;
  if (released) status = 0;
}

}  // namespace velor
