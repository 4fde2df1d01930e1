// A fit program made of the job starter, the driver frame with a probe core
// and the external-model layer: it evaluates the start vector and its
// neighbours (±0.5 in each free parameter) in one batch and hands back the
// best sites. With algorithm setting 4 = 1 it evaluates only vectors outside
// the limits. Algorithm setting 5 chooses the profile (0 swarm: several
// sites, 1 annealing: one site).
#include "algorithms/driver_frame.h"
#include "fixtures/probe/probe_core.h"
#include "model/external/external_layer.h"
#include "model/model.h"
#include "starter/starter.h"
#include "support/text.h"

namespace {

using velor::JobArgs;

class NeighbourCore : public velor::fixtures::ProbeCore {
 public:
  void store_settings(const JobArgs& args) override {
    ProbeCore::store_settings(args);
    outside_ = args.algorithmsettings(4) == 1.0;
  }
  void take_fit_flags(const velor::Array<int, 1>& ia) override {
    ProbeCore::take_fit_flags(ia);
    const auto& P = velor::variables.paramset;
    std::vector<double> start;
    for (int i = 1; i <= static_cast<int>(ia.size()); ++i)
      if (ia(i)) start.push_back(outside_ ? P(4, i) + 1.0 : P(1, i));
    vectors = {start};
    for (size_t k = 0; k < start.size() && !outside_; ++k)
      for (const double d : {-0.5, 0.5}) {
        std::vector<double> v = start;
        v[k] += d;
        vectors.push_back(v);
      }
  }

 private:
  bool outside_ = false;
};

void mainalg(JobArgs& args) {
  NeighbourCore core;
  const bool one_site = args.algorithmsettings(5) == 1.0;
  velor::run_driver(args, velor::driver_profile(one_site ? velor::DriverKind::Annealing : velor::DriverKind::Swarm),
                    core);
}

}  // namespace

int main(int argc, char** argv) {
  velor::install_external_layer();
  velor::set_parallelization_method_source([] { return velor::trim(velor::model.parallelizationmethod); });
  return velor::program_exit_status(velor::run_job(argc, argv, mainalg, velor::slaveloop));
}
