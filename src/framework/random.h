// The random-number generator of the stochastic optimisers: three linear
// congruential generators with a 97-entry shuffle table. Every algorithm seeds
// it with -1, so runs of a job repeat exactly.
#pragma once

namespace velor {

// Draws a deviate in [0, 1). A negative seed, or any seed on the very first
// call, reseeds the generator and sets the seed to 1.
void ran1_corrected(double& ran, int& seed);
void ran1(double& ran, int& seed);
// A deviate between the two limits (in either order); equal limits return the
// lower one without drawing.
double randomwithlimits(double lower, double upper);

}  // namespace velor
