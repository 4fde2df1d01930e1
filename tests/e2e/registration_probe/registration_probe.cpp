// Prints what registrationmask made of a job's registration files, for
// end-to-end tests that need to know the registered state without running a
// fit.
//
//   registration_probe <jobid> <numberinputfiles> <numberoutputfiles>
//                      <maxinputlines> <maxparameter> [last]
//
// The job root comes from VELORTempDirectory; "last" sets lastalgorithmflag
// (the registration files are removed after reading). One tab-separated
// record per line:
//   calculationmethod  <method>
//   debugflag          <0|1>
//   inputdatapath      <text>   xdata  <x-data file name in the run directory>
//   input     <file> <model input file name>
//   position  <file> <line> <position> <name> <format> <true|false> <leading> <trailing>
//   output    <file> <name> <format> <onlyycolumn> <headerlines> <comment marker>
//             <resampling> <interpolation> <lsr shift> <lsr flag> <normalization>
//             <value for an empty file>
//   outputshift  <format of output-shift parameters>
//   alloutput    <allinoneoutputfile> <numoutputfilesequalnumexpfiles>
// Leading and trailing strings are shown as the model input writer uses them
// (without the closing "|"). Exit status 0 after a complete read; 2 when the
// tables could not be allocated; 1 after an input error (message on stderr).
#include <cstdlib>
#include <iostream>
#include <string>

#include "framework/functioncalling.h"
#include "framework/registration.h"
#include "framework/variables.h"
#include "support/format.h"

using namespace velor;

namespace {

std::string frame_text(const std::string& stored) {
  const size_t bar = stored.rfind('|');
  return bar == std::string::npos ? stored : stored.substr(0, bar);
}

void print_record(std::initializer_list<std::string> fields) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) std::cout << '\t';
    std::cout << f;
    first = false;
  }
  std::cout << '\n';
}

std::string num(double x) { return free_form(x); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: registration_probe <jobid> <nin> <nout> <maxinputlines> <maxparameter> [last]\n";
    return 2;
  }
  Variables& v = variables;
  const char* root = std::getenv("VELORTempDirectory");
  v.tempdirectory = root ? root : "";
  v.jobid = std::atoi(argv[1]);
  v.numberinputfiles = std::atoi(argv[2]);
  v.numberoutputfiles = std::atoi(argv[3]);
  v.maxinputlines = std::atoi(argv[4]);
  v.maxparameter = std::atoi(argv[5]);
  v.lastalgorithmflag = argc > 6 && std::string(argv[6]) == "last";

  int status = 0;
  registrationmask(status);
  if (status != 0) return 2;

  const FunctionCalling& fc = functioncalling;
  print_record({"calculationmethod", fc.calculationmethod});
  print_record({"debugflag", std::to_string(fc.debugflag)});
  print_record({"inputdatapath", fc.inputdatapath, "xdata", xdata_file_name(fc.inputdatapath)});
  for (int f = 1; f <= v.numberinputfiles; ++f) {
    print_record({"input", std::to_string(f), fc.fitfktinput(f)});
    for (int l = 1; l <= v.maxinputlines; ++l)
      for (int c = 1; c <= fc.numberparamperline(f, l); ++c)
        print_record({"position", std::to_string(f), std::to_string(l), std::to_string(c),
                      fc.parametername(f, l, c), fc.parameterformat(f, l, c),
                      frame_text(fc.paramvisible(f, l, c)), frame_text(fc.leadingstring(f, l, c)),
                      frame_text(fc.trailingstring(f, l, c))});
  }
  for (int n = 1; n <= v.numberoutputfiles; ++n)
    print_record({"output", std::to_string(n), fc.fitfktoutput(n), std::to_string(v.outputfileformat(n)),
                  std::to_string(v.onlyycolumn(n)), std::to_string(v.numberheaderlines(n)),
                  v.characterforcomments(n), v.resamplingmethod(n), v.interpolationmethod(n),
                  num(v.lsradjustement(n)), std::to_string(v.lsradjustementfitflag(n)),
                  std::to_string(v.normalizationflag(n)), num(v.valueemptyoutputfile(n))});
  print_record({"outputshift", fc.parameterformat(0, 0, 0)});
  print_record({"alloutput", std::to_string(v.allinoneoutputfile),
                std::to_string(v.numoutputfilesequalnumexpfiles)});
  return 0;
}
