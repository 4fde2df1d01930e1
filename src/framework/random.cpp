/*
 * Implements the generator behind ran1 and randomwithlimits with one process-wide state. Two
 * linear congruential generators fill a 97-entry table with combined values, and a third chooses
 * which entry to return and then refill. While a ScriptedDeviates object is alive, ran1_corrected
 * returns its deviates instead and leaves the state untouched. Nested scripts form a chain through
 * g_script.
 */
#include "framework/random.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr int32_t m1 = 259200, ia1 = 7141, ic1 = 54773;
constexpr int32_t m2 = 134456, ia2 = 8121, ic2 = 28411;
constexpr int32_t m3 = 243000, ia3 = 4561, ic3 = 51349;
constexpr double rm1 = 1.0 / m1;
constexpr double rm2 = 1.0 / m2;

// One generator state per process, kept between calls.
struct State {
  // iff stays 0 until the first seeding. Entries r[1..97] are used and r[0] is not.
  int iff = 0;
  int32_t ix1 = 0, ix2 = 0, ix3 = 0;
  double r[98] = {};
  int j = 0;
} g;

// The innermost live script, or null when draws come from the generator.
ScriptedDeviates* g_script = nullptr;

// (a*x + c) mod m with the remainder taking the dividend's sign; 64-bit
// intermediate so a large seed cannot overflow.
int32_t step(int32_t x, int32_t a, int32_t c, int32_t m) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * x + c) % m);
}

// Computes (ix1 + ix2/m2)/m1, so ix2 refines the value between two steps of ix1.
double table_value() { return (static_cast<double>(g.ix1) + static_cast<double>(g.ix2) * rm2) * rm1; }

[[noreturn]] void index_failure(int j) {
  const std::string jtext = "j = " + fmt_i(j, 5);
  write_block({"", indent(11, "Error in subroutine ran1_corrected:"), indent(13, "An error occurred!"), "",
               indent(11, jtext), "", indent(11, "Program aborted!")},
              {Channel::Log});
  fatal({" ", indent(11, "Error in subroutine ran1_corrected:"), indent(13, "An error occurred!"), " ",
         indent(13, "j = " + std::to_string(j)), " "},
        {Channel::StdOut}, indent(11, "Program aborted!"));
}

}  // namespace

void ran1_corrected(double& ran, int& seed) {
  if (g_script) {
    // Script mode keeps the reseed contract on the seed but never touches the generator state.
    if (seed < 0) seed = 1;
    ran = g_script->next();
    return;
  }
  if (seed < 0 || g.iff == 0) {
    g.iff = 1;
    // Example: seed = -1 gives ix1 = (54773 + 1) % 259200 = 54774 before the first step.
    g.ix1 = static_cast<int32_t>((static_cast<int64_t>(ic1) - seed) % m1);
    g.ix1 = step(g.ix1, ia1, ic1, m1);
    g.ix2 = g.ix1 % m2;
    g.ix1 = step(g.ix1, ia1, ic1, m1);
    g.ix3 = g.ix1 % m3;
    for (int k = 1; k <= 97; ++k) {
      g.ix1 = step(g.ix1, ia1, ic1, m1);
      g.ix2 = step(g.ix2, ia2, ic2, m2);
      g.r[k] = table_value();
    }
    // Setting the seed to 1 stops later calls that pass the same variable from reseeding.
    seed = 1;
  }
  g.ix1 = step(g.ix1, ia1, ic1, m1);
  g.ix2 = step(g.ix2, ia2, ic2, m2);
  g.ix3 = step(g.ix3, ia3, ic3, m3);
  g.j = static_cast<int>(1 + (static_cast<int64_t>(97) * g.ix3) / m3);
  // Because ix3 < m3, j is at most 97. j falls below 1 only when ix3 is negative.
  if (g.j < 1 || g.j > 97) index_failure(g.j);
  ran = g.r[g.j];
  // The returned entry is replaced with a fresh value, so each draw changes the table.
  g.r[g.j] = table_value();
}

void ran1(double& ran, int& seed) { ran1_corrected(ran, seed); }

double randomwithlimits(double lower, double upper) {
  const double diff = lower - upper;
  if ((diff < 0 ? -diff : diff) < 2.2250738585072014e-308) return lower;
  double u = 0;
  // With seed 0, a reseed happens only if this is the process's first draw. Later calls continue
  // the shared sequence.
  int seed = 0;
  ran1(u, seed);
  // Example: lower = 5, upper = 2 and u = 0.5 give 2 + 3 * 0.5 = 3.5.
  if (lower <= upper) return lower + (upper - lower) * u;
  return upper + (lower - upper) * u;
}

ScriptedDeviates::ScriptedDeviates(std::vector<double> deviates, bool repeat_last)
    : deviates_(std::move(deviates)), repeat_last_(repeat_last), previous_(g_script) {
  g_script = this;
}

ScriptedDeviates::~ScriptedDeviates() { g_script = previous_; }

double ScriptedDeviates::next() {
  if (next_ < deviates_.size()) return deviates_[next_++];
  if (repeat_last_ && !deviates_.empty()) {
    // Repeated draws still advance next_, so used() counts them too.
    ++next_;
    return deviates_.back();
  }
  throw std::logic_error("scripted deviates exhausted after " + std::to_string(next_) + " draws");
}

}  // namespace velor
