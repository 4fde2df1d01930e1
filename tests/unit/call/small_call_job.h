// A small call-mode job run in-process on the fake model layer: one
// observation file, every parameter registered in one model input file, the
// sets to evaluate written to new-parameters.dat.
#pragma once

#include <omp.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "model/fake_layer.h"

namespace velor::fixtures {

struct CallParameter {
  std::string name;  // registered name; the job's is name + "[[1]]"
  double value, fitflag, lower, upper;
  std::string format = "F10.4";
};

class SmallCallJob : public InProcessRun {
 protected:
  using InProcessRun::InProcessRun;

  // The fake layer with the model `values`, evaluated in one thread.
  void install_model(std::function<void(const Array<double, 1>&, Array<double, 3>&)> values) {
    omp_set_num_threads(1);
    FakeModel m;
    m.values = std::move(values);
    install_fake_layer(m);
  }

  JobArgs make(int jobid, const std::vector<double>& x, const std::vector<double>& y,
               const std::vector<double>& e, const std::vector<CallParameter>& parameters, int nres,
               const std::string& sets) {
    const int np = static_cast<int>(parameters.size());
    JobArgs job = make_job({1, static_cast<int>(x.size()), 1, 1, 1, np, nres, jobid});
    set_one_observation_file(job, x, y, e);
    InputRegistration reg;
    reg.fit_function_in = "model.in";
    for (int j = 1; j <= np; ++j) {
      const CallParameter& p = parameters[j - 1];
      set_parameter(job, j, p.name + "[[1]]", std::to_string(p.value), p.value, p.fitflag, p.lower, p.upper);
      reg.parameters.push_back({0, j - 1, p.name, p.format, " " + p.name + "=", "", "true"});
    }
    job.numberinputfiles = 1;
    job.maxinputlines = 1;
    job.maxparameter = np;
    job.fitlog = (job_dir() / "call.log").string();
    write_input_registration(job_dir(), 1, reg);
    write_text_file(job_dir() / "new-parameters.dat", sets);
    return job;
  }
};

}  // namespace velor::fixtures
