#include "model/gradient.h"

#include <omp.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "framework/functioncalling.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/numbers.h"
#include "support/text.h"

namespace velor {

namespace {

const char* const kHeader = "Error in subroutine ModelCalcChiFunctionLM:";

// Where free parameter k is registered, resolved on the master thread before
// the parallel region, so that an unregistered parameter stops the run there
// and not inside a thread.
struct FreeParameter {
  int index = 0;  // full index i
  RegisteredPlace place;
  std::string format;
  std::string name;
};

FreeParameter describe_free_parameter(int k) {
  FreeParameter p;
  p.index = variables.converterinfit(k);
  p.place = indexformat(p.index);
  const auto& fc = functioncalling;
  const auto& pf = fc.parameterformat;
  if (pf.allocated() && pf.contains(p.place.file, p.place.line, p.place.position))
    p.format = pf(p.place.file, p.place.line, p.place.position);
  const auto& pn = fc.parametername;
  if (p.place.file >= 1 && pn.allocated() && pn.contains(p.place.file, p.place.line, p.place.position))
    p.name = trim(pn(p.place.file, p.place.line, p.place.position));
  else if (variables.fitparametername.allocated())
    // An output-shift parameter has no registered name; its own name stands in.
    p.name = trim(variables.fitparametername(p.index));
  return p;
}

std::string es25(double x) { return fmt_es(x, 25, 15); }

// A message block goes to the log first, then to standard output.
void write_log_and_out(const Block& log_lines, const Block& out_lines) {
  write_block(log_lines, {Channel::Log});
  write_block(out_lines, {Channel::StdOut});
}

// Block A: the trial value lies outside its limits.
void report_out_of_limits(const FreeParameter& p, double v) {
  const auto& ps = variables.paramset;
  const std::vector<std::string> body{
      "The parameter " + p.name + " is out of limits.",
      "Upper limit = " + es25(ps(4, p.index)),
      "Lower limit = " + es25(ps(3, p.index)),
      "Value of parameter = " + es25(v),
  };
  Block log{"", kHeader};
  Block out{" ", " ", " ", indent(11, kHeader)};
  for (const auto& l : body) {
    log.push_back(indent(2, l));
    out.push_back(indent(13, l));
  }
  log.insert(log.end(), {" ", "Program aborted!"});
  out.insert(out.end(), {" ", indent(13, "Program aborted!")});
  write_log_and_out(log, out);
}

// Block B: no step in either direction stays within the limits.
void report_no_admissible_step(const FreeParameter& p, double v) {
  const auto& ps = variables.paramset;
  const std::string name_line =
      "  The gradient for parameter " + p.name + " cannot be calculated.";
  const std::string tail[] = {
      "  Upper limit = " + es25(ps(4, p.index)),
      "  Lower limit = " + es25(ps(3, p.index)),
      "  value of variation = " + es25(functioncalling.gradientvariationvalue),
      "  Value of parameter = " + es25(v),
  };
  const std::string advice =
      "  Please increase upper and lower limits for this parameter or reduce value of variation.";
  Block log{"", kHeader, name_line, "  The variation runs out of limits.", "", advice, "", ""};
  Block out{" ", " ", " ", kHeader, name_line, "  The variation runs out of limits.", " ", advice,
            " ", " "};
  for (const auto& l : tail) {
    log.push_back(l);
    out.push_back(l);
  }
  log.insert(log.end(), {" ", "Program aborted!"});
  out.insert(out.end(), {" ", "Program aborted!"});
  write_log_and_out(log, out);
}

// A step of 0 (a variation of 0, or one that underflows) would divide 0 by 0.
void report_zero_step(const FreeParameter& p, double v) {
  Block lines{"", kHeader, "  The gradient for parameter " + p.name + " cannot be calculated.",
              "  The step of the variation is 0.",
              "  value of variation = " + es25(functioncalling.gradientvariationvalue),
              "  Value of parameter = " + es25(v), " "};
  Block log = lines;
  log.push_back("Program aborted!");
  write_log_and_out(log, lines);
}

// Block C: the registered format shows the varied and the unvaried value alike.
void report_format_hides_step(const FreeParameter& p) {
  const std::string body1 = "The format specification of the parameter " + p.name;
  const std::string body2 = "prevents the variation of the current parameter.";
  const std::string body3 = "The gradient entry for this parameter is set to zero. Therefore";
  const std::string body4 = "no variation of this parameter in the current iteration is done";
  Block log{"", kHeader, indent(2, body1), indent(2, body2), "   ", indent(2, body3),
            indent(2, body4), " "};
  Block out{" ", " ", " ", indent(11, kHeader), indent(13, body1), indent(13, body2), " ",
            indent(13, body3), indent(13, body4), " "};
  write_log_and_out(log, out);
}

// The value as the registered format writes it, left-adjusted and trimmed;
// nullopt when the format cannot be used (then the step is not judged).
std::optional<std::string> displayed(double x, const FreeParameter& p) {
  try {
    const Format f = Format::parse(p.format);
    const std::string text = p.place.intformat
                                 ? f.write({static_cast<long long>(trunc_clamped<int>(x))})
                                 : f.write({x});
    return trim(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

enum class Outcome { Done, Stop };

// Steps of one free parameter k; returns Stop after writing a stopping block.
Outcome vary_parameter(int k, const FreeParameter& p, const Array<double, 1>& fitparam,
                       const Array<double, 1>& modelparamcopy, Array<double, 2>& pvs,
                       Array<double, 1>& steph, Array<int, 1>& changesign_flag) {
  const int nfit = static_cast<int>(fitparam.size());
  for (int j = 1; j <= nfit; ++j) pvs(k + 1, j) = fitparam(j);
  const int i = p.index;
  const auto& ps = variables.paramset;
  const double lo = ps(3, i), hi = ps(4, i);
  const double v = modelparamcopy(i);
  if (std::isnan(v) || v < lo || v > hi) {
#pragma omp critical(velor_gradient_messages)
    report_out_of_limits(p, v);
    return Outcome::Stop;
  }
  const double g = functioncalling.gradientvariationvalue;
  double h = std::fabs(v * g);
  if (v == 0.0)
    h = p.place.intformat ? 1.0 : g;
  else if (p.place.intformat && h < 1.0)
    h = 1.0;
  if (h == 0.0 || !std::isfinite(h)) {
#pragma omp critical(velor_gradient_messages)
    report_zero_step(p, v);
    return Outcome::Stop;
  }
  steph(i) = h;
  double vh = v + h;
  if (vh > hi) {
    vh = v - h;
    if (lo > vh) {
      if (std::fabs(v - hi) < 1e-12) {
#pragma omp critical(velor_gradient_messages)
        report_no_admissible_step(p, v);
        return Outcome::Stop;
      }
      // Onto the upper limit: the derivative divides by the step actually
      // taken, upwards.
      vh = hi;
      steph(i) = hi - v;
    } else {
      changesign_flag(i) = 1;
    }
  }
  const auto shown_varied = displayed(vh, p);
  const auto shown_value = displayed(v, p);
  if (shown_varied && shown_value && *shown_varied == *shown_value) {
#pragma omp critical(velor_gradient_messages)
    report_format_hides_step(p);
    vh = v;
  }
  pvs(k + 1, k) = vh;
  return Outcome::Done;
}

}  // namespace

void build_gradient_vectors(int nfit, const Array<double, 1>& fitparam,
                            const Array<double, 1>& modelparamcopy,
                            Array<double, 2>& parametervectorset, Array<double, 1>& steph,
                            Array<int, 1>& changesign_flag) {
  if (nfit < 1) return;
  std::vector<FreeParameter> params;
  params.reserve(nfit);
  for (int k = 1; k <= nfit; ++k) params.push_back(describe_free_parameter(k));

  int stop = 0;
#pragma omp parallel shared(stop)
  {
    // Contiguous blocks in order; the first nfit mod T blocks one longer.
    const int nthreads = omp_get_num_threads();
    const int t = omp_get_thread_num();
    const int base = nfit / nthreads, extra = nfit % nthreads;
    const int first = t * base + std::min(t, extra) + 1;
    const int count = base + (t < extra ? 1 : 0);
    for (int k = first; k < first + count; ++k) {
      const Outcome o = vary_parameter(k, params[k - 1], fitparam, modelparamcopy,
                                       parametervectorset, steph, changesign_flag);
      if (o == Outcome::Stop) {
#pragma omp atomic write
        stop = 1;
        break;
      }
    }
#pragma omp barrier
  }
  // The run ends here, on the master thread, once every thread has left the
  // region.
  if (stop) stop_run(1);
}

}  // namespace velor
