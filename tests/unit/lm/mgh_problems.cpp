/*
 * Builds a fixed catalogue of nonlinear least-squares test problems, each with a residual count m,
 * a parameter count n, a start point x0, a stored reference value fmin, and callbacks for the
 * residual vector and its Jacobian. build assembles the list once; mgh_problems keeps it in a
 * function-local static so every caller shares the same instances, and mgh_problem looks one up by
 * name. The residual callbacks write f[0..m−1] by index and never resize, so callers must size f
 * to m first, while the Jacobian callbacks reassign or resize j themselves to m rows of n entries.
 */
#include "mgh_problems.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace velor::lm::testing {

namespace {

using Vec = std::vector<double>;
using Jac = std::vector<std::vector<double>>;

// Moves the name and callbacks into a new problem; m and n are stored as given and are not checked
// against what the callbacks write.
MghProblem make(std::string name, int m, int n, Vec x0, double fmin,
                std::function<void(const Vec&, Vec&)> f, std::function<void(const Vec&, Jac&)> j) {
  MghProblem p;
  p.name = std::move(name);
  p.m = m;
  p.n = n;
  p.x0 = std::move(x0);
  p.fmin = fmin;
  p.residuals = std::move(f);
  p.jacobian = std::move(j);
  return p;
}

// Observed values used by the bard problem, one per residual (15).
const Vec kBardY{0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39, 0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
// Observed values for the gaussian problem, symmetric around the eighth entry.
const Vec kGaussY{0.0009, 0.0044, 0.0175, 0.0540, 0.1295, 0.2420, 0.3521, 0.3989,
                  0.3521, 0.2420, 0.1295, 0.0540, 0.0175, 0.0044, 0.0009};
// Observed values for the meyer problem, one per t = 50, 55, …, 125.
const Vec kMeyerY{34780, 28610, 23650, 19630, 16370, 13720, 11540, 9744,
                  8261,  7030,  6005,  5147,  4427,  3820,  3307,  2872};
// The kowalik_osborne data: y values and matching u values, 11 of each, indexed from 0 in the
// callbacks.
const Vec kKowY{.1957, .1947, .1735, .1600, .0844, .0627, .0456, .0342, .0323, .0235, .0246};
const Vec kKowU{4, 2, 1, .5, .25, .167, .125, .1, .0833, .0714, .0625};
// Observed values for osborne1, one per t = 0, 10, …, 320.
const Vec kOsb1Y{.844, .908, .932, .936, .925, .908, .881, .850, .818, .784, .751, .718, .685, .658, .628, .603, .580,
                 .558, .538, .522, .506, .490, .478, .467, .457, .448, .438, .431, .424, .420, .414, .411, .406};

std::vector<MghProblem> build() {
  std::vector<MghProblem> ps;
  ps.push_back(make(
      "rosenbrock", 2, 2, {-1.2, 1.0}, 0.0,
      [](const Vec& x, Vec& f) {
        // At x0 = (−1.2, 1) this gives f = (10·(1 − 1.44), 2.2) = (−4.4, 2.2); both residuals
        // vanish at (1, 1).
        f[0] = 10 * (x[1] - x[0] * x[0]);
        f[1] = 1 - x[0];
      },
      [](const Vec& x, Jac& j) { j = {{-20 * x[0], 10}, {-1, 0}}; }));
  ps.push_back(make(
      "freudenstein_roth", 2, 2, {0.5, -2.0}, 48.9842536792400,
      [](const Vec& x, Vec& f) {
        f[0] = -13 + x[0] + ((5 - x[1]) * x[1] - 2) * x[1];
        f[1] = -29 + x[0] + ((x[1] + 1) * x[1] - 14) * x[1];
      },
      [](const Vec& x, Jac& j) {
        j = {{1, 10 * x[1] - 3 * x[1] * x[1] - 2}, {1, 3 * x[1] * x[1] + 2 * x[1] - 14}};
      }));
  ps.push_back(make(
      "powell_badly_scaled", 2, 2, {0.0, 1.0}, 0.0,
      [](const Vec& x, Vec& f) {
        // The 1e4 factor makes the two residuals differ in scale by orders of magnitude.
        f[0] = 1e4 * x[0] * x[1] - 1;
        f[1] = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
      },
      [](const Vec& x, Jac& j) { j = {{1e4 * x[1], 1e4 * x[0]}, {-std::exp(-x[0]), -std::exp(-x[1])}}; }));
  ps.push_back(make(
      "brown_badly_scaled", 3, 2, {1.0, 1.0}, 0.0,
      [](const Vec& x, Vec& f) {
        f[0] = x[0] - 1e6;
        f[1] = x[1] - 2e-6;
        f[2] = x[0] * x[1] - 2;
      },
      [](const Vec& x, Jac& j) { j = {{1, 0}, {0, 1}, {x[1], x[0]}}; }));
  ps.push_back(make(
      "beale", 3, 2, {1.0, 1.0}, 0.0,
      [](const Vec& x, Vec& f) {
        const double y[3] = {1.5, 2.25, 2.625};
        // y uses i − 1 because i runs from 1 to 3 for the powers of x1.
        for (int i = 1; i <= 3; ++i) f[i - 1] = y[i - 1] - x[0] * (1 - std::pow(x[1], i));
      },
      [](const Vec& x, Jac& j) {
        j.assign(3, Vec(2));
        for (int i = 1; i <= 3; ++i) {
          j[i - 1][0] = -(1 - std::pow(x[1], i));
          j[i - 1][1] = x[0] * i * std::pow(x[1], i - 1);
        }
      }));
  ps.push_back(make(
      "jennrich_sampson", 10, 2, {0.3, 0.4}, 124.362182355,
      [](const Vec& x, Vec& f) {
        // At x = (0.3, 0.4) and i = 1 this is 4 − (e^0.3 + e^0.4).
        for (int i = 1; i <= 10; ++i) f[i - 1] = 2 + 2 * i - (std::exp(i * x[0]) + std::exp(i * x[1]));
      },
      [](const Vec& x, Jac& j) {
        j.assign(10, Vec(2));
        for (int i = 1; i <= 10; ++i) j[i - 1] = {-i * std::exp(i * x[0]), -i * std::exp(i * x[1])};
      }));
  ps.push_back(make(
      "helical_valley", 3, 3, {-1.0, 0.0, 0.0}, 0.0,
      [](const Vec& x, Vec& f) {
        const double tpi = 2 * std::numbers::pi;
        // Angle as a fraction of a full turn, with x0 = 0 mapped to ±0.25 following the sign of
        // x1; for x0 < 0 half a turn is added. At x0 = (−1, 0): th = 0 + 0.5, so f = (10·(0 − 5),
        // 10·(1 − 1), 0) = (−50, 0, 0).
        double th = x[0] == 0 ? std::copysign(0.25, x[1]) : std::atan(x[1] / x[0]) / tpi;
        if (x[0] < 0) th += 0.5;
        f[0] = 10 * (x[2] - 10 * th);
        f[1] = 10 * (std::sqrt(x[0] * x[0] + x[1] * x[1]) - 1);
        f[2] = x[2];
      },
      [](const Vec& x, Jac& j) {
        const double tpi = 2 * std::numbers::pi;
        const double r2 = x[0] * x[0] + x[1] * x[1], r = std::sqrt(r2);
        // Uses r² = x0² + x1² in the angle derivative and r in the radius derivative.
        j = {{100 * x[1] / (tpi * r2), -100 * x[0] / (tpi * r2), 10}, {10 * x[0] / r, 10 * x[1] / r, 0}, {0, 0, 1}};
      }));
  ps.push_back(make(
      "bard", 15, 3, {1.0, 1.0, 1.0}, 8.21487730657e-3,
      [](const Vec& x, Vec& f) {
        for (int i = 1; i <= 15; ++i) {
          // w = min(i, 16 − i); at i = 1 this gives u = 1, v = 15, w = 1, so at (1, 1, 1) f0 =
          // 0.14 − (1 + 1/16) = −0.9225.
          const double u = i, v = 16 - i, w = std::min(u, v);
          f[i - 1] = kBardY[i - 1] - (x[0] + u / (v * x[1] + w * x[2]));
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(15, Vec(3));
        for (int i = 1; i <= 15; ++i) {
          const double u = i, v = 16 - i, w = std::min(u, v), d = v * x[1] + w * x[2];
          j[i - 1] = {-1, u * v / (d * d), u * w / (d * d)};
        }
      }));
  ps.push_back(make(
      "gaussian", 15, 3, {0.4, 1.0, 0.0}, 1.12793276961e-8,
      [](const Vec& x, Vec& f) {
        for (int i = 1; i <= 15; ++i) {
          // d = (8 − i)/2 − x2, so at x2 = 0 the eighth residual sits at the peak of the
          // exponential.
          const double d = (8.0 - i) / 2 - x[2];
          f[i - 1] = x[0] * std::exp(-x[1] * d * d / 2) - kGaussY[i - 1];
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(15, Vec(3));
        for (int i = 1; i <= 15; ++i) {
          const double d = (8.0 - i) / 2 - x[2], e = std::exp(-x[1] * d * d / 2);
          j[i - 1] = {e, -x[0] * e * d * d / 2, x[0] * e * x[1] * d};
        }
      }));
  ps.push_back(make(
      "box_3d", 10, 3, {0.0, 10.0, 20.0}, 0.0,
      [](const Vec& x, Vec& f) {
        for (int i = 1; i <= 10; ++i) {
          const double t = 0.1 * i;
          // x2 multiplies the fixed difference e^−t − e^−10t, so its Jacobian column is constant.
          f[i - 1] = std::exp(-t * x[0]) - std::exp(-t * x[1]) - x[2] * (std::exp(-t) - std::exp(-10 * t));
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(10, Vec(3));
        for (int i = 1; i <= 10; ++i) {
          const double t = 0.1 * i;
          j[i - 1] = {-t * std::exp(-t * x[0]), t * std::exp(-t * x[1]), -(std::exp(-t) - std::exp(-10 * t))};
        }
      }));
  ps.push_back(make(
      "powell_singular", 4, 4, {3.0, -1.0, 0.0, 1.0}, 0.0,
      [](const Vec& x, Vec& f) {
        f[0] = x[0] + 10 * x[1];
        f[1] = std::sqrt(5.0) * (x[2] - x[3]);
        f[2] = (x[1] - 2 * x[2]) * (x[1] - 2 * x[2]);
        // The last two residuals are squares, so their Jacobian rows vanish wherever x1 = 2x2 or
        // x0 = x3.
        f[3] = std::sqrt(10.0) * (x[0] - x[3]) * (x[0] - x[3]);
      },
      [](const Vec& x, Jac& j) {
        const double a = x[1] - 2 * x[2], b = x[0] - x[3], s5 = std::sqrt(5.0), s10 = std::sqrt(10.0);
        j = {{1, 10, 0, 0}, {0, 0, s5, -s5}, {0, 2 * a, -4 * a, 0}, {2 * s10 * b, 0, 0, -2 * s10 * b}};
      }));
  ps.push_back(make(
      "wood", 6, 4, {-3.0, -1.0, -3.0, -1.0}, 0.0,
      [](const Vec& x, Vec& f) {
        f[0] = 10 * (x[1] - x[0] * x[0]);
        f[1] = 1 - x[0];
        f[2] = std::sqrt(90.0) * (x[3] - x[2] * x[2]);
        f[3] = 1 - x[2];
        f[4] = std::sqrt(10.0) * (x[1] + x[3] - 2);
        f[5] = (x[1] - x[3]) / std::sqrt(10.0);
      },
      [](const Vec& x, Jac& j) {
        const double s90 = std::sqrt(90.0), s10 = std::sqrt(10.0);
        j = {{-20 * x[0], 10, 0, 0}, {-1, 0, 0, 0},     {0, 0, -2 * s90 * x[2], s90},
             {0, 0, -1, 0},          {0, s10, 0, s10}, {0, 1 / s10, 0, -1 / s10}};
      }));
  ps.push_back(make(
      "kowalik_osborne", 11, 4, {0.25, 0.39, 0.415, 0.39}, 3.07505603849e-4,
      [](const Vec& x, Vec& f) {
        for (int i = 0; i < 11; ++i) {
          const double u = kKowU[i];
          // The same rational term is rebuilt in the Jacobian as num/den, with den² for the x2 and
          // x3 derivatives.
          f[i] = kKowY[i] - x[0] * (u * u + u * x[1]) / (u * u + u * x[2] + x[3]);
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(11, Vec(4));
        for (int i = 0; i < 11; ++i) {
          const double u = kKowU[i], num = u * u + u * x[1], den = u * u + u * x[2] + x[3];
          j[i] = {-num / den, -x[0] * u / den, x[0] * num * u / (den * den), x[0] * num / (den * den)};
        }
      }));
  ps.push_back(make(
      "brown_dennis", 20, 4, {25.0, 5.0, -5.0, -1.0}, 85822.2016263563,
      [](const Vec& x, Vec& f) {
        for (int i = 1; i <= 20; ++i) {
          const double t = i / 5.0;
          const double a = x[0] + t * x[1] - std::exp(t), b = x[2] + x[3] * std::sin(t) - std::cos(t);
          // Each residual is a sum of two squares, a² + b², so the Jacobian row is 2a and 2b times
          // the inner derivatives.
          f[i - 1] = a * a + b * b;
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(20, Vec(4));
        for (int i = 1; i <= 20; ++i) {
          const double t = i / 5.0;
          const double a = x[0] + t * x[1] - std::exp(t), b = x[2] + x[3] * std::sin(t) - std::cos(t);
          j[i - 1] = {2 * a, 2 * a * t, 2 * b, 2 * b * std::sin(t)};
        }
      }));
  ps.push_back(make(
      "osborne1", 33, 5, {0.5, 1.5, -1.0, 0.01, 0.02}, 5.46489469748e-5,
      [](const Vec& x, Vec& f) {
        for (int i = 1; i <= 33; ++i) {
          // t starts at 0, so the first residual is kOsb1Y[0] − (x0 + x1 + x2) whatever the decay
          // rates are.
          const double t = 10.0 * (i - 1);
          f[i - 1] = kOsb1Y[i - 1] - (x[0] + x[1] * std::exp(-t * x[3]) + x[2] * std::exp(-t * x[4]));
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(33, Vec(5));
        for (int i = 1; i <= 33; ++i) {
          const double t = 10.0 * (i - 1), e4 = std::exp(-t * x[3]), e5 = std::exp(-t * x[4]);
          j[i - 1] = {-1, -e4, -e5, x[1] * t * e4, x[2] * t * e5};
        }
      }));
  ps.push_back(make(
      "linear_full_rank", 10, 5, {1, 1, 1, 1, 1}, 5.0,
      [](const Vec& x, Vec& f) {
        double s = 0;
        for (double v : x) s += v;
        // The first five residuals include their own x; all ten subtract 0.2 times the sum of x
        // and then 1. At x0 = (1, …, 1) the sum is 5, so f = (−1, …, −1, −2, …, −2).
        for (int i = 0; i < 10; ++i) f[i] = (i < 5 ? x[i] : 0.0) - 2.0 / 10 * s - 1;
      },
      [](const Vec&, Jac& j) {
        // Constant Jacobian: −0.2 everywhere plus 1 on the diagonal of the first five rows; x is
        // not used.
        j.assign(10, Vec(5, -0.2));
        for (int i = 0; i < 5; ++i) j[i][i] += 1.0;
      }));
  ps.push_back(make(
      "meyer", 16, 3, {0.02, 4000.0, 250.0}, 87.9458551,
      [](const Vec& x, Vec& f) {
        for (int i = 1; i <= 16; ++i) {
          // t = 45 + 5i, so the times run from 50 to 125.
          const double t = 45.0 + 5 * i;
          f[i - 1] = x[0] * std::exp(x[1] / (t + x[2])) - kMeyerY[i - 1];
        }
      },
      [](const Vec& x, Jac& j) {
        j.assign(16, Vec(3));
        for (int i = 1; i <= 16; ++i) {
          const double t = 45.0 + 5 * i, d = t + x[2], e = std::exp(x[1] / d);
          j[i - 1] = {e, x[0] * e / d, -x[0] * e * x[1] / (d * d)};
        }
      }));
  return ps;
}

}  // namespace

const std::vector<MghProblem>& mgh_problems() {
  // Built once on first use, and every later call returns the same vector.
  static const std::vector<MghProblem> ps = build();
  return ps;
}

const MghProblem& mgh_problem(const std::string& name) {
  // Linear search returning the first problem with this name; an unknown name throws
  // std::invalid_argument.
  for (const auto& p : mgh_problems())
    if (p.name == name) return p;
  throw std::invalid_argument("no test problem " + name);
}

}  // namespace velor::lm::testing
