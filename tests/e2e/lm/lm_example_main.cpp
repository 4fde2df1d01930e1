// Front-end helper of the example fit and the end-to-end tests.
//
//   lm-example-job write <root> <jobid> <processes> <version> <noise> [print]
//       writes database, job files and registration under <root> (the value
//       of VELORTempDirectory) and prints the eight command-line values of
//       the fit program on one line; the true and start values of the free
//       parameters go to <root>/job_<jobid>/true-values.txt.
//   lm-example-job report <root> <jobid>
//       prints the fitted parameters of the result file beside the true ones.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "lm_example_job.h"

namespace fs = std::filesystem;
using namespace velor;

namespace {

int usage() {
  std::cerr << "usage: lm-example-job write <root> <jobid> <processes> <version> <noise> [print]\n"
               "       lm-example-job report <root> <jobid>\n";
  return 2;
}

int write(const std::vector<std::string>& a) {
  lmjob::Options o;
  o.jobid = std::stoi(a[3]);
  o.processes = std::stoi(a[4]);
  o.version = std::stoi(a[5]);
  o.noise = std::stod(a[6]);
  o.printflag = a.size() > 7 && a[7] == "print" ? 1 : 0;
  const lmjob::ExampleJob ex = lmjob::write_example_job(a[2], o);
  std::ofstream truth(ex.dir / "true-values.txt");
  truth.precision(17);
  truth << ex.job.parameternumber << '\n';
  for (const auto& f : ex.free) truth << f.index << ' ' << f.name << ' ' << f.truth << ' ' << f.start << '\n';
  for (size_t i = 0; i < ex.arguments.size(); ++i) std::cout << (i ? " " : "") << ex.arguments[i];
  std::cout << '\n';
  return truth ? 0 : 1;
}

int report(const std::vector<std::string>& a) {
  const fs::path dir = fs::path(a[2]) / ("job_" + a[3]);
  std::ifstream truth(dir / "true-values.txt");
  int np = 0;
  truth >> np;
  const lmjob::ResultTable t = lmjob::read_result_table(dir / "result-variables__output.dat", np);
  std::printf("  status of the fit: %d\n\n", t.status);
  std::printf("  %-22s %12s %12s %12s %12s %10s\n", "parameter", "true", "start", "fitted", "error", "|dev|/err");
  int index = 0;
  std::string name;
  double value = 0, start = 0;
  int outside = 0;
  while (truth >> index >> name >> value >> start) {
    if (index < 1 || index > static_cast<int>(t.rows.size())) return 1;
    const auto& row = t.rows[index - 1];
    const double dev = row[1] > 0 ? std::fabs(row[0] - value) / row[1] : 0.0;
    if (dev > 3.0) ++outside;
    std::printf("  %-22s %12.6f %12.6f %12.6f %12.6f %10.2f\n", name.c_str(), value, start, row[0], row[1], dev);
  }
  std::printf("\n  %s\n", outside == 0 ? "every fitted value lies within three error estimates of the true one"
                                       : "some fitted values lie further than three error estimates from the true ones");
  return t.status == 0 && outside == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv, argv + argc);
  try {
    if ((a.size() == 7 || a.size() == 8) && a[1] == "write") return write(a);
    if (a.size() == 4 && a[1] == "report") return report(a);
  } catch (const std::exception& e) {
    std::cerr << "lm-example-job: " << e.what() << '\n';
    return 1;
  }
  return usage();
}
