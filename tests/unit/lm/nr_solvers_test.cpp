/*
 * Unit tests for the Numerical-Recipes-style routines pythag, svdcmp, gaussjmod and covsrtmod,
 * using 1-based Array matrices that may be larger than the block in use. A fixture sends the fit
 * log and the standard output streams into strings for each test, so the exact text a routine
 * prints can be compared. gaussjmod is checked on a regular system, an empty one, one with tied
 * pivots and singular ones. For the singular systems it is expected to fall back to an SVD
 * pseudo-inverse, set flag to 1 and list the undetermined unknowns.
 */
#include "algorithms/lm/nr_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "support/messages.h"

namespace velor::lm {
namespace {

using Mat = Array<double, 2>;

Mat square(const std::vector<std::vector<double>>& rows, int np = 0) {
  const int n = static_cast<int>(rows.size());
  // np sets a larger stored size, with the rows placed in the top-left block.
  Mat a(std::max(n, np), std::max(n, np));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a(i, j) = rows[i - 1][j - 1];
  return a;
}

// Captures the fit log and the screen while a test runs.
class Captured : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&log);
    set_std_streams(&out, &err);
  }
  void TearDown() override {
    // Passing nullptr detaches the streams before the fixture's ostringstreams are destroyed.
    set_log_stream(nullptr);
    set_std_streams(nullptr, nullptr);
  }
  std::ostringstream log, out, err;
};

TEST(Pythag, Table) {
  struct Case {
    double a, b, expected;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {3, 4, 5}, {-3, 4, 5}, {4, -3, 5}, {0, -7, 7},
                                         {1e200, 1e200, 1e200 * std::sqrt(2.0)}, {1e-200, 1e-200, 1e-200 * std::sqrt(2.0)}}) {
    EXPECT_DOUBLE_EQ(pythag(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
}

TEST_F(Captured, SvdcmpReconstructsTheMatrix) {
  const std::vector<std::vector<double>> rows{{4, 1, -2, 0.5}, {1, 3, 0, 1}, {-2, 0, 5, 2}, {0.5, 1, 2, 0}};
  const int n = 4, np = 6;
  Mat a = square(rows, np), v(np, np);
  Array<double, 1> w(np);
  // svdcmp overwrites a with U, so A(i,j) = sum over k of U(i,k) w(k) V(j,k). vtv and utu check
  // that V and U have orthonormal columns.
  svdcmp(a, n, n, w, v);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0, vtv = 0, utu = 0;
      for (int k = 1; k <= n; ++k) {
        s += a(i, k) * w(k) * v(j, k);
        vtv += v(k, i) * v(k, j);
        utu += a(k, i) * a(k, j);
      }
      EXPECT_NEAR(s, rows[i - 1][j - 1], 1e-12);
      EXPECT_NEAR(vtv, i == j ? 1.0 : 0.0, 1e-12);
      EXPECT_NEAR(utu, i == j ? 1.0 : 0.0, 1e-12);
    }
  for (int k = 1; k <= n; ++k) EXPECT_GE(w(k), 0.0);
  EXPECT_TRUE(log.str().empty());
}

TEST_F(Captured, SvdcmpReportsNonConvergenceOnceAndReturns) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN entry keeps the iteration from converging.
  Mat a = square({{nan, 1}, {1, 2}}), v(2, 2);
  Array<double, 1> w(2);
  svdcmp(a, 2, 2, w, v);
  // The message goes once, unchanged, to both the log and the screen.
  const std::string block = " \nError in subroutine svdcmp:\n  Can not achieve convergence.\n \n";
  EXPECT_EQ(log.str(), block);
  EXPECT_EQ(out.str(), block);
}

TEST_F(Captured, GaussjmodInvertsAndSolves) {
  const std::vector<std::vector<double>> rows{{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}};
  Mat a = square(rows, 5), b(5, 1);
  b(1, 1) = 11;
  b(2, 1) = -16;
  b(3, 1) = 17;
  int flag = -1;
  // The solution 1, -2, 3 checks out: 4*1 - 2*(-2) + 1*3 = 11. The inverse replaces a and the
  // solution replaces b.
  gaussjmod(a, 3, b, 1, flag, true);
  EXPECT_EQ(flag, 0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0;
      for (int k = 1; k <= 3; ++k) s += rows[i - 1][k - 1] * a(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  EXPECT_NEAR(b(1, 1), 1.0, 1e-14);
  EXPECT_NEAR(b(2, 1), -2.0, 1e-14);
  EXPECT_NEAR(b(3, 1), 3.0, 1e-14);
  EXPECT_EQ(a(4, 4), 0.0);  // outside the block in use
  EXPECT_TRUE(log.str().empty());
}

TEST_F(Captured, GaussjmodWithNoUnknownsLeavesEverythingAlone) {
  Mat a = square({{2}}), b(1, 1);
  b(1, 1) = 5;
  int flag = -1;
  gaussjmod(a, 0, b, 1, flag, true);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(a(1, 1), 2.0);
  EXPECT_EQ(b(1, 1), 5.0);
}

TEST_F(Captured, GaussjmodEqualPivotCandidatesStillGiveTheInverse) {
  // Both entries of column 1 have magnitude 1, so the first pivot is a tie. The inverse is half
  // the matrix itself.
  Mat a = square({{1, 1}, {1, -1}}), b(2, 1);
  int flag = -1;
  gaussjmod(a, 2, b, 1, flag, false);
  EXPECT_EQ(flag, 0);
  EXPECT_NEAR(a(1, 1), 0.5, 1e-15);
  EXPECT_NEAR(a(1, 2), 0.5, 1e-15);
  EXPECT_NEAR(a(2, 1), 0.5, 1e-15);
  EXPECT_NEAR(a(2, 2), -0.5, 1e-15);
}

// A singular matrix never comes back partly eliminated: the result is the
// pseudo-inverse of the matrix as passed in, the solution the least-squares
// one, and the unknowns the matrix does not fix are named.
TEST_F(Captured, GaussjmodSingularGivesPseudoInverseAndNamesUndetermined) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
    std::vector<double> pinv_solution;
    std::vector<int> undetermined;
  };
  // For the zero row and column case, the remaining block [[4,2],[2,3]] has determinant 8. It
  // gives x1 = (8*3 - 2*7)/8 = 1.25 and x3 = (4*7 - 2*8)/8 = 1.5, while unknown 2 gets 0.
  const std::vector<Case> cases{
      {"all zero", {{0, 0}, {0, 0}}, {1, 1}, {0, 0}, {1, 2}},
      {"zero row and column", {{4, 0, 2}, {0, 0, 0}, {2, 0, 3}}, {8, 5, 7}, {1.25, 0, 1.5}, {2}},
      // two parameters that always act together, on very different scales
      {"collinear pair", {{std::ldexp(1.0, -60), std::ldexp(1.0, -30)}, {std::ldexp(1.0, -30), 1.0}},
       {std::ldexp(1.0, -30), 1.0}, {}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.str("");
    out.str("");
    const int n = static_cast<int>(c.rows.size());
    Mat a = square(c.rows, n + 1), b(n + 1, 1);
    for (int i = 1; i <= n; ++i) b(i, 1) = c.rhs[i - 1];
    int flag = 0;
    // Seeding the list with 99 shows it is replaced rather than appended to.
    std::vector<int> undetermined{99};
    gaussjmod(a, n, b, 1, flag, true, &undetermined);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(undetermined, c.undetermined);
    EXPECT_EQ(log.str(), " \n Using Singular Value Decomposition!\n \n");
    EXPECT_EQ(out.str(), "           Using Singular Value Decomposition!\n");
    for (size_t i = 0; i < c.pinv_solution.size(); ++i) EXPECT_NEAR(b(i + 1, 1), c.pinv_solution[i], 1e-12);
    // Moore-Penrose: A A+ A = A
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double s = 0;
        for (int k = 1; k <= n; ++k)
          for (int l = 1; l <= n; ++l) s += c.rows[i - 1][k - 1] * a(k, l) * c.rows[l - 1][j - 1];
        // Entries as small as 2^-60 need the absolute 1e-14 term added to the relative tolerance.
        EXPECT_NEAR(s, c.rows[i - 1][j - 1], 1e-9 * (1e-30 + std::fabs(c.rows[i - 1][j - 1])) + 1e-14);
      }
  }
}

TEST_F(Captured, GaussjmodSingularIsSilentOnScreenWithoutPrint) {
  Mat a = square({{0}}), b(1, 1);
  int flag = 0;
  // With print false nothing reaches the screen, but the log still gets the message.
  gaussjmod(a, 1, b, 1, flag, false);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(out.str().empty());
  EXPECT_FALSE(log.str().empty());
}

TEST(Covsrtmod, SpreadsIntoParameterOrder) {
  struct Case {
    const char* what;
    std::vector<int> ia;
    int mfit;
    std::vector<std::vector<double>> in, expected;
  };
  // covsrtmod spreads the leading mfit by mfit block into the rows and columns whose ia is nonzero
  // and zeroes the rest. In the first and third free case, [[1,2],[2,4]] lands on (1,1), (1,3),
  // (3,1) and (3,3), and the 9s are ignored filler.
  const std::vector<Case> cases{
      {"all free", {1, 1, 1}, 3, {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}, {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}},
      {"none free", {0, 0, 0}, 0, {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"first and third free", {1, 0, 1}, 2, {{1, 2, 9}, {2, 4, 9}, {9, 9, 9}}, {{1, 0, 2}, {0, 0, 0}, {2, 0, 4}}},
      {"middle free", {0, 1, 0}, 1, {{7, 9, 9}, {9, 9, 9}, {9, 9, 9}}, {{0, 0, 0}, {0, 7, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat a = square(c.in, 4);
    Array<int, 1> ia(3);
    for (int i = 1; i <= 3; ++i) ia(i) = c.ia[i - 1];
    covsrtmod(a, 3, c.mfit, ia);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(a(i, j), c.expected[i - 1][j - 1]) << i << "," << j;
  }
}

}  // namespace
}  // namespace velor::lm
