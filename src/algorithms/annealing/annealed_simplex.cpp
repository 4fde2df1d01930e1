#include "algorithms/annealing/annealed_simplex.h"

#include <cmath>
#include <span>
#include <utility>

#include "algorithms/annealing/annealing_variables.h"
#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

double lower_limit(int i) { return variables.paramset(3, i); }
double upper_limit(int i) { return variables.paramset(4, i); }

// A value outside the limits of parameter i goes back to `fallback` when
// that lies within them, else to the violated limit.
double repair_toward(double v, double fallback, int i) {
  const double lo = lower_limit(i), hi = upper_limit(i);
  const bool fallback_within = fallback >= lo && fallback <= hi;
  if (v < lo) return fallback_within ? fallback : lo;
  if (v > hi) return fallback_within ? fallback : hi;
  return v;
}

// One step of the simplex in progress.
class SimplexStep {
 public:
  SimplexStep(AnnealedSimplex& s, double temptr, const AnnealingRun& run, Array<double, 1>& a)
      : s_(s), tt_(-temptr), run_(run), a_(a), ndim_(run.nfit), table_(conversion_table(*run.ia)) {}

  void get_psum() {
    psum_.assign(static_cast<size_t>(ndim_), 0.0);
    for (int k = 1; k <= ndim_; ++k)
      for (int m = 1; m <= ndim_ + 1; ++m) psum_[k - 1] += s_.p(m, k);
  }

  // The fluctuated ranking of the vertices.
  void rank() {
    ihi_ = 2;
    ilo_ = 1;
    ylo_ = s_.y(1) + tt_ * std::log(draw());
    yhi_ = s_.y(2) + tt_ * std::log(draw());
    if (ylo_ > yhi_) {
      std::swap(ylo_, yhi_);
      ilo_ = 2;
      ihi_ = 1;
    }
    ynhi_ = ylo_;
    for (int i = 3; i <= ndim_ + 1; ++i) {
      const double yt = s_.y(i) + tt_ * std::log(draw());
      if (yt <= ylo_) {
        ilo_ = i;
        ylo_ = yt;
      }
      if (yt > yhi_) {
        ynhi_ = yhi_;
        ihi_ = i;
        yhi_ = yt;
      } else if (yt > ynhi_) {
        ynhi_ = yt;
      }
    }
  }

  // True (with the lowest vertex moved first) when the spread is below ftol
  // or the budget is spent. A zero spread sum gives no valid spread.
  bool converged(double ftol, int iter) {
    const double rtol = 2.0 * std::fabs(yhi_ - ylo_) / (std::fabs(yhi_) + std::fabs(ylo_));
    if (!(ftol > rtol) && iter >= 0) return false;
    std::swap(s_.y(1), s_.y(ilo_));
    for (int k = 1; k <= ndim_; ++k) std::swap(s_.p(1, k), s_.p(ilo_, k));
    return true;
  }

  // One reflection with its follow-up; true when the simplex shrank.
  bool move(int& iter) {
    iter -= 2;
    double ytry = amotsa(-1.0);
    if (ytry <= ylo_) {
      amotsa(2.0);
    } else if (ytry >= ynhi_) {
      const double ysave = yhi_;
      ytry = amotsa(0.5);
      if (ytry >= ysave) {
        shrink();
        iter -= ndim_;
        return true;
      }
    } else {
      ++iter;
    }
    return false;
  }

 private:
  double amotsa(double fac) {
    const double fac1 = (1.0 - fac) / ndim_, fac2 = fac1 - fac;
    Array<double, 2> ptry(1, ndim_);
    for (int k = 1; k <= ndim_; ++k) {
      const double v = psum_[k - 1] * fac1 - s_.p(ihi_, k) * fac2;
      ptry(1, k) = repair_toward(v, psum_[k - 1], table_[k - 1]);
    }
    Array<double, 1> chi2(1);
    evaluate_batch(run_, a_, 1, ptry, chi2);
    const double ytry = chi2(1);
    if (ytry <= s_.yb) {
      for (int k = 1; k <= ndim_; ++k) s_.pb[k - 1] = ptry(1, k);
      s_.yb = ytry;
    }
    const double yflu = ytry - tt_ * std::log(draw());
    if (yflu < yhi_) {
      s_.y(ihi_) = ytry;
      yhi_ = yflu;
      for (int k = 1; k <= ndim_; ++k) {
        psum_[k - 1] += ptry(1, k) - s_.p(ihi_, k);
        s_.p(ihi_, k) = ptry(1, k);
      }
    }
    return yflu;
  }

  // Every vertex but the lowest halfway toward it, evaluated as one batch.
  void shrink() {
    Array<double, 2> pp(ndim_, ndim_);
    std::vector<int> moved;
    for (int v = 1; v <= ndim_ + 1; ++v) {
      if (v == ilo_) continue;
      moved.push_back(v);
      const int n = static_cast<int>(moved.size());
      for (int k = 1; k <= ndim_; ++k) {
        const double m = 0.5 * (s_.p(v, k) + s_.p(ilo_, k));
        s_.p(v, k) = repair_toward(m, s_.p(v, k), table_[k - 1]);
        pp(n, k) = s_.p(v, k);
      }
    }
    Array<double, 1> chi2(ndim_);
    evaluate_batch(run_, a_, ndim_, pp, chi2);
    for (int n = 1; n <= ndim_; ++n) s_.y(moved[n - 1]) = chi2(n);
  }

  AnnealedSimplex& s_;
  double tt_;
  const AnnealingRun& run_;
  Array<double, 1>& a_;
  int ndim_;
  std::vector<int> table_;
  std::vector<double> psum_;
  int ihi_ = 2, ilo_ = 1;
  double ylo_ = 0.0, yhi_ = 0.0, ynhi_ = 0.0;
};

}  // namespace

Array<double, 2> initial_simplex(const std::vector<double>& x, double t, const std::vector<int>& table) {
  const int nfit = static_cast<int>(x.size());
  Array<double, 2> p(nfit + 1, nfit);
  for (int m = 1; m <= nfit + 1; ++m)
    for (int k = 1; k <= nfit; ++k) p(m, k) = x[k - 1];
  for (int k = 1; k <= nfit; ++k) {
    const double s = draw() <= 0.5 ? t : -t;
    const double xk = x[k - 1];
    const double v = xk != 0.0 ? xk + s * xk : s;
    const int i = table[k - 1];
    p(k + 1, k) = (v < lower_limit(i) || v > upper_limit(i)) ? xk : v;
  }
  return p;
}

void amebsa(AnnealedSimplex& s, double ftol, int& iter, double temptr, const AnnealingRun& run,
            Array<double, 1>& a) {
  SimplexStep step(s, temptr, run, a);
  step.get_psum();
  for (;;) {
    step.rank();
    if (step.converged(ftol, iter)) return;
    if (step.move(iter)) step.get_psum();
  }
}

}  // namespace velor

namespace velor {

namespace {

// Row 1 of the best-sites tables with its model values and per-point
// chi-square, kept across the reheatings that clear it.
struct SiteOne {
  Array<double, 1> params;
  Array<double, 3> model, chi2;

  void save() {
    const Variables& V = variables;
    const int n = static_cast<int>(V.bestsitesparamset.extent(2));
    const int nf = V.numberexpfiles, nl = V.maxexplength, ny = V.maxcoly;
    params.allocate(n);
    for (int k = 1; k <= n; ++k) params(k) = V.bestsitesparamset(1, k);
    model.allocate(nf, nl, ny);
    chi2.allocate(nf, nl, ny);
    for (int c = 1; c <= ny; ++c)
      for (int p = 1; p <= nl; ++p)
        for (int f = 1; f <= nf; ++f) {
          model(f, p, c) = V.bestsitesmodelvalues(1, f, p, c);
          chi2(f, p, c) = V.bestsiteschi2values(1, f, p, c);
        }
  }

  void restore() const {
    Variables& V = variables;
    for (int k = 1; k <= static_cast<int>(params.size()); ++k) V.bestsitesparamset(1, k) = params(k);
    for (int c = 1; c <= static_cast<int>(model.extent(3)); ++c)
      for (int p = 1; p <= static_cast<int>(model.extent(2)); ++p)
        for (int f = 1; f <= static_cast<int>(model.extent(1)); ++f) {
          V.bestsitesmodelvalues(1, f, p, c) = model(f, p, c);
          V.bestsiteschi2values(1, f, p, c) = chi2(f, p, c);
        }
  }
};

// The best point of all phases and where it was found.
struct AllPhasesBest {
  std::vector<double> values;
  double chi2 = kEmptyChi2;
  int counter = 0;  // iteration count when recorded
  int phase = 0;    // phase that found it (0: none)
  SiteOne site;
};

std::span<const double> whole(const Array<double, 1>& a) { return {a.data(), a.size()}; }

void write_phase_start() {
  clear_progress_line();
  if (variables.printflag)
    out_stream() << std::string(11, ' ') << "Initialize model function .." << std::string(20, ' ') << '\r'
                 << std::flush;
}

// The stop tests after a step (or, without steps, after the simplex is
// evaluated); true when the run stops.
bool stop_tests(const AnnealingRun& run, double bestchi2, int counter) {
  if (run.limit > bestchi2) {
    writestopnotice(StopKind::Chi2, bestchi2, run.limit);
    return true;
  }
  if (counter >= run.maxiterations) {
    writestopnotice(StopKind::Iterations, run.maxiterations);
    return true;
  }
  return false;
}

class SimplexRun {
 public:
  SimplexRun(const AnnealingRun& run, Array<double, 1>& a)
      : run_(run), a_(a), table_(conversion_table(*run.ia)) {
    best_.values.assign(static_cast<size_t>(run.nfit), 0.0);
  }

  void run() {
    const SimulatedAnnealingVariables& V = simulatedannealing_variables;
    double t = V.temperature;
    int phases = 0;
    for (int phase = 1;; ++phase) {
      last_phase_ = phase;
      bool stop = run_phase(t);
      record_best(phase);
      if (!stop) {
        ++phases;
        if (phases == V.maxnumberofreheatingphases) {
          writestopnotice(StopKind::Reheating, V.maxnumberofreheatingphases);
          stop = true;
        } else {
          t = V.temperature;
          clear_best_site();
          write_reheating_line();
        }
      }
      if (stop || counter_ >= run_.maxiterations) break;
    }
    finish();
  }

 private:
  // Builds and evaluates the phase's simplex and makes its steps; true when
  // a stop was written. The next phase is built around the free entries of
  // `a`: after steps the phase's best point, without steps the last vertex
  // of the batch, which the model layer leaves in `a`.
  bool run_phase(double& t) {
    const SimulatedAnnealingVariables& V = simulatedannealing_variables;
    build_simplex(free_values(), t);
    if (V.numberofreductions < 1) return stop_tests(run_, simplex_.yb, counter_);
    for (int j = 1; j <= V.numberofreductions; ++j) {
      step(t);
      t *= V.temperaturereductionkoeff;
      if (stop_tests(run_, simplex_.yb, counter_)) return true;
    }
    return false;
  }

  // The free entries of `a` in free-parameter order.
  std::vector<double> free_values() const {
    std::vector<double> x(table_.size());
    for (size_t k = 0; k < table_.size(); ++k) x[k] = a_(table_[k]);
    return x;
  }

  // The phase's simplex around x, evaluated as one batch.
  void build_simplex(const std::vector<double>& x, double t) {
    const int nfit = run_.nfit;
    write_phase_start();
    simplex_.p = initial_simplex(x, t, table_);
    clear_progress_line();
    write_progress_line("Initialize model function for parameter-set .." + std::string(20, ' '));
    simplex_.y.allocate(nfit + 1);
    evaluate_batch(run_, a_, nfit + 1, simplex_.p, simplex_.y);
    take_phase_best();
  }

  // One simplex step at temperature t and its report.
  void step(double t) {
    int iter = 1;
    amebsa(simplex_, run_.limit, iter, t, run_, a_);
    take_phase_best();
    ++counter_;
    set_free_entries(a_, *run_.ia, simplex_.pb);
    int outflag = 0;
    parameterlimitcheck(outflag, variables.parameternumber, std::span<double>(a_.data(), a_.size()));
    writeiterationreport(counter_, simplex_.yb, t, ReportLabel::Temptr, buildparametertext(free_values(), *run_.ia),
                         whole(a_));
    plot_after_iteration(run_, counter_);
  }

  void take_phase_best() {
    simplex_.yb = best_site_chi2();
    simplex_.pb = best_site_values(run_.nfit);
  }

  // The phase's best becomes the best of all phases when it is lower; the
  // site is kept with its model values, since a reheating clears it.
  void record_best(int phase) {
    if (!(simplex_.yb < best_.chi2)) return;
    best_.values = simplex_.pb;
    best_.chi2 = simplex_.yb;
    best_.counter = counter_;
    best_.phase = phase;
    best_.site.save();
  }

  // The result is the best point of all phases: row 1 and `a` are set back
  // to it when an earlier phase found it. The block reports it whenever it
  // was not recorded at the end, also the empty point of a run that never
  // met a valid one (the run then ends as a failure).
  void finish() {
    const bool earlier = best_.phase != 0 && best_.phase != last_phase_;
    if (earlier) best_.site.restore();
    if (earlier || best_.counter != counter_) {
      const std::string text = buildparametertext(best_.values, *run_.ia);
      const Block block{" ", " ", indent(11, "Best results:"),
                        fmt("(13x,\"counter = \",I4,\", chi**2 = \",ES20.10,\",  Parameterset = \",A)",
                            {static_cast<long long>(best_.counter), best_.chi2, text})};
      if (variables.printflag) write_block(block, kOut);
      write_block(block, {Channel::Log});
    }
    if (site_filled_chi2(best_site_chi2())) set_free_entries(a_, *run_.ia, best_site_values(run_.nfit));
    clear_progress_line();
  }

  const AnnealingRun& run_;
  Array<double, 1>& a_;
  std::vector<int> table_;
  AnnealedSimplex simplex_;
  AllPhasesBest best_;
  int counter_ = 0;
  int last_phase_ = 0;
};

}  // namespace

void call_amebsa(const AnnealingRun& run, Array<double, 1>& a) {
  seed_generator();
  write_using_line(indent(11, "Using Numerical Recepies (NR) version!"));
  write_column_header();
  SimplexRun(run, a).run();
}

}  // namespace velor
