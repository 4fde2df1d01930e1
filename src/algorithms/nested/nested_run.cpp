/*
 * Carries out one nested-sampling run from the driver's settings. The steps run in order: reset
 * the generator, build the prior box from the free parameters' limits, run ndim_nest, show ln Z,
 * count the filled best sites, list them into finalparameterset, and write the two result files.
 * The site count replaces variables.qualitylimit, and the driver passes it back to the job.
 * Result-file problems come back as text, with an empty text meaning success.
 */
#include "algorithms/nested/nested_run.h"

#include <cmath>
#include <filesystem>
#include <ostream>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "algorithms/nested/nested_loop.h"
#include "algorithms/nested/nestedsamplingvariables.h"
#include "framework/functioncalling.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/list_reader.h"
#include "support/messages.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor {

namespace {

namespace fs = std::filesystem;

void seed_generator() {
  // idum is set to -1 and one deviate is drawn and thrown away, so every call starts the loop's
  // draws from the same generator state.
  functioncalling.idum = -1;
  double discarded = 0.0;
  ran1(discarded, functioncalling.idum);
}

void build_prior_box(int nfit) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  const Variables& V = variables;
  N.optparamlowlimit.allocate(nfit);
  N.optparamupperlimit.allocate(nfit);
  N.optparamlowlimit.fill(0.0);
  N.optparamupperlimit.fill(0.0);
  // k counts free parameters in order; paramset row 3 holds the lower limit and row 4 the upper
  // one, so ia = (0, 1, 1) takes limit 1 from parameter 2 and limit 2 from parameter 3.
  for (int j = 1, k = 0; j <= V.parameternumber && k < nfit; ++j)
    if (N.ia(j)) {
      ++k;
      N.optparamlowlimit(k) = V.paramset(3, j);
      N.optparamupperlimit(k) = V.paramset(4, j);
    }
  // The prior box starts equal to the limits, and every object copies its bounds from it.
  N.objectminval = N.optparamlowlimit;
  N.objectmaxval = N.optparamupperlimit;
}

void show_evidence(const NestResult& r) {
  if (!variables.printflag) return;
  write_block({" ", fmt("(11x,\"Evidence: ln(Z) = \",F20.10,\" +/- \",F20.10)", {r.logz, r.logzerror})}, kOut);
}

void list_best_sites(int sites, int nfit, Array<double, 2>& finalparameterset) {
  const NestedSamplingVariables& N = nestedsamplingvariables;
  const Block heading{" ", " ", indent(11, "Best results:")};
  if (variables.printflag) write_block(heading, kOut);
  write_block(heading, {Channel::Log});
  for (int s = 1; s <= sites; ++s) {
    // Starting from N.a keeps the fixed entries; only the free entries are replaced by site s.
    std::vector<double> full(N.a.data(), N.a.data() + N.a.size());
    copy_site_values(s, nfit, full);
    const std::string text = site_text(s, nfit);
    // Row s of finalparameterset receives the whole vector, fixed entries included.
    for (size_t j = 0; j < full.size(); ++j) finalparameterset(s, static_cast<long>(j) + 1) = full[j];
    const std::string line = fmt("(13x,\"Site number: \",I4,\", chi^2 = \",ES25.15,\",  Parameterset = \",A)",
                                 {static_cast<long long>(s), variables.bestsitesparamset(s, 1), text});
    if (variables.printflag) write_block({line}, kOut);
    write_block({line}, {Channel::Log});
  }
  clear_progress_line();
}

// Site s once more through the model layer, so that the layer fills its
// model values.
void reevaluate_site(int s, int nfit) {
  const std::vector<double> values = site_free_values(s, nfit);
  Array<double, 2> vector(1, nfit);
  for (int k = 1; k <= nfit; ++k) vector(1, k) = values[static_cast<size_t>(k - 1)];
  // The returned chi-square is not used.
  evaluate_batch(1, nfit, vector);
}

// One record per file and point of site s: its y columns from `table`.
void write_site_records(std::ostream& out, const Array<double, 4>& table, int s) {
  const Variables& V = variables;
  for (int f = 1; f <= V.numberexpfiles; ++f)
    for (int p = 1; p <= V.maxexplength; ++p) {
      std::string record;
      // Each record holds maxcoly columns, so each site gives numberexpfiles × maxexplength
      // records.
      for (int c = 1; c <= V.maxcoly; ++c) record += list_item(table(s, f, p, c));
      out << record << '\n';
    }
}

// Closes the file; a file that could not be written whole is removed, and
// the text says so.
std::string finish_file(WholeFile& file) {
  return file.finish() ? std::string() : incomplete_file_removed_text(file.path());
}

}  // namespace

std::string write_nested_result_files(int sites, int nfit) {
  const Variables& V = variables;
  fs::path dir;
  try {
    dir = job_directory(V.tempdirectory, V.jobid);
  } catch (const InputError& e) {
    // A directory that cannot be resolved becomes message text, and no file is created.
    return std::string("The result files cannot be written: ") + e.what() + ".";
  }
  const fs::path fitname = dir / kFitFunctionFile, chi2name = dir / kChi2ValuesFile;
  // Both are created before anything is written; a file left unfinished (a
  // return or a failure on the way) is removed.
  WholeFile fitout(fitname);
  if (!fitout.is_open()) return cannot_create_text(fitname);
  WholeFile chi2out(chi2name);
  if (!chi2out.is_open()) return cannot_create_text(chi2name);
  // The fit file opens with four integers, one per line: sites, files, points per file and y
  // columns.
  for (int v : {sites, V.numberexpfiles, V.maxexplength, V.maxcoly}) fitout.out() << list_item(v) << '\n';
  // A site is evaluated again only when the live-plot flag is clear and the layer is set not to
  // store model values.
  const bool again = !V.plotiterationflag && V.dontstoremodelfuncvaluesflag;
  for (int s = 1; s <= sites; ++s) {
    if (again) reevaluate_site(s, nfit);
    write_site_records(fitout.out(), V.bestsitesmodelvalues, s);
    write_site_records(chi2out.out(), V.bestsiteschi2values, s);
  }
  // Both files are finished even if the first one fails, so each can be removed on its own.
  const std::string fit_error = finish_file(fitout);
  const std::string chi2_error = finish_file(chi2out);
  // With one message empty the other one comes back alone; only two failures are joined by a
  // space.
  if (fit_error.empty() || chi2_error.empty()) return fit_error + chi2_error;
  return fit_error + " " + chi2_error;
}

std::string callnestedsampling(const NestedRunInput& in, Array<double, 2>& finalparameterset) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  seed_generator();
  // This sets the starting ln Z of the loop to -1e300.
  N.dbl_max = 1e300;
  build_prior_box(in.nfit);
  const NestResult r = ndim_nest(in.objects, in.nfit, in.plotiteration, in.xaxislabel, in.yaxislabel, in.zaxislabel);
  show_evidence(r);
  const int sites = filled_sites(variables.qualitylimit);
  // qualitylimit now holds the number of filled sites rather than the requested number, and the
  // driver copies it back into the job.
  variables.qualitylimit = sites;
  list_best_sites(sites, in.nfit, finalparameterset);
  return write_nested_result_files(sites, in.nfit);
}

}  // namespace velor
