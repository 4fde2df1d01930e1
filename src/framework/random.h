// The random-number generator of the stochastic optimisers: three linear
// congruential generators with a 97-entry shuffle table. Every algorithm seeds
// it with -1, so runs of a job repeat exactly.
#pragma once

#include <cstddef>
#include <vector>

namespace velor {

// Draws a deviate in [0, 1). A negative seed, or any seed on the very first
// call, reseeds the generator and sets the seed to 1.
void ran1_corrected(double& ran, int& seed);
void ran1(double& ran, int& seed);
// A deviate between the two limits (in either order); equal limits return the
// lower one without drawing.
double randomwithlimits(double lower, double upper);

// Tests only: while an object lives, ran1 hands out the given deviates in
// order instead of drawing, so an operator can be pinned draw by draw. The
// generator's own state is left alone (a reseed still sets the seed to 1).
// When the script runs out, the last deviate repeats if `repeat_last` is
// set; otherwise the next draw throws std::logic_error. Programs never use
// this.
class ScriptedDeviates {
 public:
  explicit ScriptedDeviates(std::vector<double> deviates, bool repeat_last = false);
  ~ScriptedDeviates();
  ScriptedDeviates(const ScriptedDeviates&) = delete;
  ScriptedDeviates& operator=(const ScriptedDeviates&) = delete;

  // Deviates handed out so far.
  size_t used() const { return next_; }
  // Called by ran1 while the script is active.
  double next();

 private:
  std::vector<double> deviates_;
  bool repeat_last_;
  size_t next_ = 0;
  ScriptedDeviates* previous_;
};

}  // namespace velor
