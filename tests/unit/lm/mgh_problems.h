// Least-squares test problems of Moré, Garbow and Hillstrom (1981) with their
// standard start points and the published minima of the sum of squares.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velor::lm::testing {

struct MghProblem {
  std::string name;
  int m = 0;
  int n = 0;
  std::vector<double> x0;
  double fmin = 0.0;  // published minimum of sum(f_i^2) reached from x0
  // Residuals f(1..m) at x(1..n), both 0-based vectors.
  std::function<void(const std::vector<double>& x, std::vector<double>& f)> residuals;
  // Jacobian: jac[i][j] = d f_i / d x_j.
  std::function<void(const std::vector<double>& x, std::vector<std::vector<double>>& jac)> jacobian;
};

const std::vector<MghProblem>& mgh_problems();
const MghProblem& mgh_problem(const std::string& name);

}  // namespace velor::lm::testing
